#pragma once

#include <string>
#include <string_view>

namespace ov::foundation {

// Names the process in log lines. Call once, before other threads start;
// until then the program's file name is used.
void setLogName(std::string name);

// One line to syslog under the log name and the same line to stderr. No
// levels. Any thread; lines from different threads never interleave.
void log(std::string_view message);

}  // namespace ov::foundation
