/*
 * Tests SystemdServiceManager against the NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID variables.
 * A Listener binds a datagram socket where notifications should arrive. An Environment sets the
 * variables for one scope, and each manager is built inside that scope. The cases cover path and
 * abstract socket names, unreachable or malformed addresses, and parsing of the watchdog period.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gtk/ServiceManager.h"

using ov::platform::gtk::SystemdServiceManager;

namespace {

// A datagram socket as a service manager binds it; abstract when the name
// starts with '@'.
struct Listener {
    // Created as a member initializer, before the constructor body binds it.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string name;

    // The address length counts only the name's bytes, with no terminating NUL, so an abstract
    // name is exactly its characters with the leading '@' turned into NUL. A path name is unlinked
    // first, so a socket file left by an earlier run does not make bind fail.
    explicit Listener(std::string n) : name(std::move(n)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        else ::unlink(name.c_str());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    }
    ~Listener() {
        ::close(fd);
        if (name[0] != '@') ::unlink(name.c_str());
    }
    // A receive that does not block, giving an empty string when nothing is queued, so a missing
    // notification shows as a mismatch instead of a hang.
    std::string next() {
        char buffer[128];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, std::size_t(n)) : "";
    }
};

// A null value unsets its variable. The destructor unsets all three whatever they held before, so
// no case leaks into the next.
struct Environment {
    Environment(const char* socket, const char* usec, const char* pid) {
        set("NOTIFY_SOCKET", socket), set("WATCHDOG_USEC", usec), set("WATCHDOG_PID", pid);
    }
    ~Environment() {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    }
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
};

}  // namespace

// The pid in both names keeps concurrent runs of this program from binding the same socket. Two
// datagrams sent in turn must arrive whole and in order.
TEST(ServiceManager, SendsToPathAndAbstractSockets) {
    for (std::string name : {"/tmp/ov-notify-test-" + std::to_string(::getpid()),
                             "@ov-notify-test-" + std::to_string(::getpid())}) {
        Listener listener(name);
        Environment environment(name.c_str(), nullptr, nullptr);
        SystemdServiceManager manager;
        manager.notify("READY=1");
        manager.notify("WATCHDOG=1");
        EXPECT_EQ(listener.next(), "READY=1") << name;
        EXPECT_EQ(listener.next(), "WATCHDOG=1") << name;
    }
}

// Only that notify returns is checked; the cases are unset, empty, relative, a "vsock:" form and a
// path whose directory does not exist.
TEST(ServiceManager, WithoutAReachableSocketNotifyingNeitherFailsNorBlocks) {
    for (const char* socket : {static_cast<const char*>(nullptr), "", "relative/name", "vsock:2:1234",
                               "/nonexistent/ov/notify"}) {
        Environment environment(socket, nullptr, nullptr);
        SystemdServiceManager manager;
        manager.notify("READY=1");
    }
}

// The period is WATCHDOG_USEC in seconds, for example 400000 gives 0.4. It is 0 when WATCHDOG_PID
// names another process, when the value is 0 or not a whole number, or when only the pid is set.
TEST(ServiceManager, TheWatchdogIsOnlyThisProcesssOwn) {
    std::string self = std::to_string(::getpid()), other = std::to_string(::getpid() + 1);
    struct Case {
        const char* usec;
        const char* pid;
        double period;
    } cases[] = {
        {"400000", nullptr, 0.4}, {"400000", self.c_str(), 0.4}, {"400000", other.c_str(), 0.0},
        {"0", nullptr, 0.0},      {"12abc", nullptr, 0.0},       {nullptr, self.c_str(), 0.0},
    };
    for (const auto& c : cases) {
        Environment environment(nullptr, c.usec, c.pid);
        // A fresh manager per case, built after the variables are set.
        EXPECT_DOUBLE_EQ(SystemdServiceManager().watchdogPeriod(), c.period)
            << (c.usec ? c.usec : "unset") << " " << (c.pid ? c.pid : "unset");
    }
}
