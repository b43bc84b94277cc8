// The exit leak check of an AddressSanitizer build, run as a program of its
// own because it happens after main returns.
//   leak-check leak         leaks on purpose: the check must report it.
//   leak-check tls LIBRARY  first parks a thread whose dynamic TLS block
//                           starts 16 bytes into a page (the layout the
//                           sanitizer runtime misreads), then leaks: the check
//                           must still run to its report.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using TlsBlock = char* (*)();
TlsBlock gTlsBlock = nullptr;
std::mutex gMutex;
bool gParked = false;

void* leakOnPurpose() {
    auto* lost = new int[16];
    lost[0] = 1;
    return lost;
}

void* threadMain(void*) {
    auto address = reinterpret_cast<std::uintptr_t>(gTlsBlock());
    if (address % 4096 != 16) return nullptr;
    {
        std::lock_guard lock(gMutex);
        gParked = true;
    }
    for (;;) ::pause();  // alive, with its block, while the process exits
}

bool parkThreadWithMisreadTls(const char* library) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    gTlsBlock = reinterpret_cast<TlsBlock>(::dlsym(handle, "ovTlsBlock"));
    if (!gTlsBlock) return false;
    // Each new thread gets a fresh block (freed ones wait in quarantine), so
    // one lands on the offset within a few hundred threads.
    for (int i = 0; i < 4000; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, threadMain, nullptr) != 0) return false;
        ::usleep(500);
        for (int wait = 0; wait < 200; ++wait) {
            {
                std::lock_guard lock(gMutex);
                if (gParked) return true;
            }
            if (::pthread_tryjoin_np(thread, nullptr) == 0) break;
            ::usleep(500);
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "tls") == 0) {
        if (!parkThreadWithMisreadTls(argv[2])) {
            std::fprintf(stderr, "no dynamic TLS block landed 16 bytes into a page\n");
            return 1;
        }
        std::fprintf(stderr, "a thread holds a dynamic TLS block 16 bytes into a page\n");
    } else if (argc != 2 || std::strcmp(argv[1], "leak") != 0) {
        std::fprintf(stderr, "usage: %s leak | tls LIBRARY\n", argv[0]);
        return 2;
    }
    std::fprintf(stderr, "leaked %p on purpose\n", leakOnPurpose());
    return 0;
}
