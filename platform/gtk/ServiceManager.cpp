#include "platform/gtk/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace ov::platform::gtk {

SystemdServiceManager::SystemdServiceManager() {
    std::uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) > 0) watchdogSeconds_ = static_cast<double>(microseconds) / 1e6;
}

void SystemdServiceManager::notify(const char* state) { sd_notify(0, state); }

}  // namespace ov::platform::gtk
