#pragma once

// Real-time scheduling for the display link's thread, so a busy machine
// (updaters, loggers, a second program) does not delay frames: SCHED_FIFO
// directly when the process may, else through RealtimeKit on the system bus
// as audio servers ask for it, else normal scheduling.
//
// A real-time thread that runs 100 ms without pausing is put back to normal
// scheduling by the SIGXCPU that limit raises (before the kernel's kill at
// 200 ms), so a runaway frame cannot take a core from the rest of the system.

#include <string>

namespace ov::platform::gtk {

enum class LinkScheduling { Normal, Fifo, RealtimeKit };

// Asks for the calling thread; `why` says why not when it stays Normal.
LinkScheduling makeCallingThreadRealtime(std::string* why);
// Back to normal scheduling, for a thread that cannot keep its deadlines.
void makeCallingThreadNormal();
// False once the CPU limit has put the real-time thread back to normal.
bool stillRealtime();

const char* describe(LinkScheduling scheduling);

}  // namespace ov::platform::gtk
