#include "platform/gtk/ServiceManager.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ov::platform::gtk {

SystemdServiceManager::SystemdServiceManager() {
    // WATCHDOG_PID, when set, names the process the watchdog is meant for: a
    // child that inherited the variable is not it.
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (usec && (!pid || std::strtoll(pid, nullptr, 10) == ::getpid())) {
        char* end = nullptr;
        unsigned long long microseconds = std::strtoull(usec, &end, 10);
        if (end && *end == '\0' && end != usec && microseconds > 0)
            watchdogSeconds_ = static_cast<double>(microseconds) / 1e6;
    }

    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@')) return;  // other transports are not ours to reach
    std::size_t length = std::strlen(name);
    if (length < 2 || length > sizeof address_.sun_path) return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name, length);
    if (name[0] == '@') address_.sun_path[0] = '\0';  // an abstract socket
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

SystemdServiceManager::~SystemdServiceManager() {
    if (socket_ >= 0) ::close(socket_);
}

void SystemdServiceManager::notify(const char* state) {
    if (socket_ < 0) return;
    // A full or missing receiver loses the message, as it would with
    // libsystemd: the service manager's watchdog is the judge of that.
    (void)::sendto(socket_, state, std::strlen(state), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&address_), addressLength_);
}

}  // namespace ov::platform::gtk
