// Loaded with LD_PRELOAD into a program under measure: counts its
// eglSwapBuffers calls and writes the count, and the CLOCK_MONOTONIC time of
// the first in nanoseconds, to the file $OV_SWAP_COUNT_FILE after each swap
// ("COUNT FIRST\n", rewritten in place). Programs that call EGL through
// libepoxy go through its dispatch pointer, which is wrapped too.

#include <EGL/egl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using SwapFunction = EGLBoolean (*)(EGLDisplay, EGLSurface);

namespace {

SwapFunction realSwap;
int out = -1;
unsigned long long count, first;

EGLBoolean countedSwap(EGLDisplay display, EGLSurface surface) {
    EGLBoolean ok = realSwap(display, surface);
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (count++ == 0) first = static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
    if (out >= 0) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "%llu %llu\n", count, first);
        if (n > 0) (void)!pwrite(out, line, static_cast<std::size_t>(n), 0);
    }
    return ok;
}

}  // namespace

extern "C" EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) { return countedSwap(display, surface); }

__attribute__((constructor)) static void install() {
    const char* path = std::getenv("OV_SWAP_COUNT_FILE");
    if (path) out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    realSwap = egl ? reinterpret_cast<SwapFunction>(dlsym(egl, "eglSwapBuffers")) : nullptr;
    auto* epoxy = static_cast<SwapFunction*>(dlsym(RTLD_DEFAULT, "epoxy_eglSwapBuffers"));
    if (epoxy) *epoxy = countedSwap;
}
