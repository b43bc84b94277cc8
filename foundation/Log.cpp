#include "foundation/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace ov::foundation {

namespace {

std::string& logName() {
    static std::string name = program_invocation_short_name;
    return name;
}

}  // namespace

void setLogName(std::string name) {
    logName() = std::move(name);
    // openlog keeps the pointer, so it must stay valid for the process.
    ::openlog(logName().c_str(), LOG_PID, LOG_USER);
}

void log(std::string_view message) {
    // Without openlog, syslog names the line after the program itself.
    ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
    std::string line;
    line.reserve(logName().size() + message.size() + 3);
    line.append(logName()).append(": ").append(message).push_back('\n');
    // One write keeps the line whole when several threads log at once.
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace ov::foundation
