// Holds a fade reservation with the displays faded to black, then ends as
// told, so the test can see the displays come back whatever the way out:
//
//   FadeHelper exit    returns from main without releasing
//   FadeHelper abort   dies of SIGABRT
//   FadeHelper wait    waits to be killed (SIGTERM)

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gtk/DisplayServicesX11.h"
#include "platform/gtk/X11.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ov::platform::gtk::x11::initializeThreads();
    static ov::platform::gtk::DisplayServicesX11 services;  // never destroyed: exit must not rely on it
    auto reservation = services.acquireFadeReservation(10);
    if (!reservation || !services.fade(reservation, 0, 0, 1, 0, 0, 0, true)) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("faded\n");
    std::fflush(stdout);
    if (std::strcmp(argv[1], "exit") == 0) std::exit(0);
    if (std::strcmp(argv[1], "abort") == 0) std::abort();
    for (;;) ::pause();
}
