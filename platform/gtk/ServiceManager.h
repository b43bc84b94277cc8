#pragma once

// systemd's notification protocol, spoken directly: one datagram of
// "KEY=value" lines to the socket named by $NOTIFY_SOCKET. The protocol is
// documented as stable and meant to be reimplemented; doing so keeps bundles
// from needing libsystemd (and the compression and crypto libraries it
// brings), which systems without systemd lack. Nothing happens unless the
// process was started with a notification socket.

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/Application.h"

namespace ov::platform::gtk {

class SystemdServiceManager final : public ServiceManager {
public:
    SystemdServiceManager();
    ~SystemdServiceManager() override;
    SystemdServiceManager(const SystemdServiceManager&) = delete;
    SystemdServiceManager& operator=(const SystemdServiceManager&) = delete;

    // One send on a socket made at construction: no allocation, never blocks.
    void notify(const char* state) override;
    double watchdogPeriod() const override { return watchdogSeconds_; }

private:
    int socket_ = -1;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    double watchdogSeconds_ = 0;
};

}  // namespace ov::platform::gtk
