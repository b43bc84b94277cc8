#pragma once

// systemd's notification protocol, through libsystemd: nothing happens unless
// the process was started with a notification socket ($NOTIFY_SOCKET).

#include "platform/Application.h"

namespace ov::platform::gtk {

class SystemdServiceManager final : public ServiceManager {
public:
    SystemdServiceManager();
    void notify(const char* state) override;
    double watchdogPeriod() const override { return watchdogSeconds_; }

private:
    double watchdogSeconds_ = 0;
};

}  // namespace ov::platform::gtk
