// One start of a program under measure, on $DISPLAY: from exec to the first
// frame on screen (the middle of the screen polled every 2 ms for the bench's
// colour, red 255 with no green), from exec to its first swap, its peak
// resident memory, and over SECONDS of playing its CPU time per frame and
// its frames per second, counted by the swap counter it is started with.
// Prints one line of figures: first-frame-ms first-swap-ms peak-rss-kB
// cpu-ms-per-frame fps. With OV_FIRST_FRAME=swap, for pictures that are
// not the bench's colour, the first frame is the first swap.
//
//   ov_bench_first_frame SWAP_COUNTER.so SECONDS PROGRAM [ARGS...]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/RootPixel.h"

using Clock = std::chrono::steady_clock;

namespace {

bool redAt(Display* display, int x, int y) {
    unsigned long p = rootPixel(display, x, y);
    return ((p >> 16) & 255) >= 250 && ((p >> 8) & 255) <= 5;
}

// utime + stime of every thread, in milliseconds.
double cpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    std::vector<std::string> all;
    while (fields >> f) all.push_back(f);
    // Fields 14 and 15 of the whole line; 3 is the first after the name.
    if (all.size() < 13) return 0;
    double ticks = std::stod(all[11]) + std::stod(all[12]);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long statusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

// "COUNT FIRST_NS"
std::pair<long long, long long> swaps(const std::string& file) {
    std::ifstream in(file);
    long long count = 0, first = 0;
    in >> count >> first;
    return {count, first};
}

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ov_bench_first_frame SWAP_COUNTER.so SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string counter = argv[1];
    double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "ov_bench_first_frame: no display\n");
        return 1;
    }
    int x = DisplayWidth(display, DefaultScreen(display)) / 2, y = DisplayHeight(display, DefaultScreen(display)) / 2;
    const char* mode = std::getenv("OV_FIRST_FRAME");
    bool bySwap = mode && std::string(mode) == "swap";
    if (!bySwap && redAt(display, x, y)) {
        std::fprintf(stderr, "ov_bench_first_frame: the screen is red before the start\n");
        return 1;
    }
    char countFile[] = "/tmp/ov-swaps-XXXXXX";
    int fd = mkstemp(countFile);
    if (fd >= 0) close(fd);

    long long execNs = monotonicNs();
    auto begin = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", counter.c_str(), 1);
        setenv("OV_SWAP_COUNT_FILE", countFile, 1);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    double firstFrame = -1;
    while (Clock::now() - begin < std::chrono::seconds(10)) {
        if (bySwap ? swaps(countFile).second > 0 : redAt(display, x, y)) {
            firstFrame = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Settled before the CPU is counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto [swaps0, firstNs] = swaps(countFile);
    double cpu0 = cpuMs(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto [swaps1, unused] = swaps(countFile);
    double cpu1 = cpuMs(pid);
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    long peak = statusKb(pid, "VmHWM");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unlink(countFile);
    XCloseDisplay(display);
    (void)unused;
    long long frames = swaps1 - swaps0;
    double firstSwap = firstNs > 0 ? static_cast<double>(firstNs - execNs) / 1e6 : -1;
    std::printf("%.1f %.1f %ld %.3f %.2f\n", firstFrame, firstSwap, peak, frames > 0 ? (cpu1 - cpu0) / static_cast<double>(frames) : -1.0,
                static_cast<double>(frames) / elapsed);
    return firstFrame < 0 ? 1 : 0;
}
