/*
 * Puts the calling thread under real-time scheduling. It first sets the RLIMIT_RTTIME limit and a
 * SIGXCPU handler, then records the thread's id. It then tries SCHED_FIFO directly, asks
 * RealtimeKit on the system bus if that fails, and otherwise leaves the thread normal. The atomic
 * realtimeThread is the state shared by the entry points and the signal handler. The handler swaps
 * it to zero and demotes the recorded thread, which stillRealtime then reports.
 */
#include "platform/gtk/Realtime.h"

#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace ov::platform::gtk {

namespace {

// Asked for directly with SCHED_FIFO, and the most that is ever asked of RealtimeKit.
constexpr int kPriority = 10;
// RealtimeKit's own default ceiling is 200 ms.
constexpr rlim_t kSoftLimitUs = 100'000, kHardLimitUs = 200'000;
// Each bus call gives up after this long, so a missing service stalls the caller for at most about
// a second per call.
constexpr int kBusTimeoutMs = 1000;

// Zero means no thread is known to be real-time. The make functions write it and the signal
// handler swaps it.
std::atomic<pid_t> realtimeThread{0};

// Demotes the recorded thread by its id rather than whichever thread is running the handler.
void onCpuLimit(int) {
    // Only a system call here: the handler may interrupt anything.
    pid_t tid = realtimeThread.exchange(0);
    // Zero when the thread was already demoted by an earlier signal or by makeCallingThreadNormal,
    // so a repeated signal does nothing.
    if (tid == 0) return;
    sched_param normal{};
    normal.sched_priority = 0;
    ::syscall(SYS_sched_setscheduler, tid, SCHED_OTHER, &normal);
}

// The limit RealtimeKit insists on, and the guard against a runaway frame.
void limitRealtimeCpu() {
    // The current hard limit is read so a lower ceiling set from outside is kept, since the hard
    // limit cannot be raised without privilege.
    rlimit now{};
    ::getrlimit(RLIMIT_RTTIME, &now);
    // Worked example: with a current hard limit of 150000 µs the result is {100000, 150000}. With
    // 50000 it is {50000, 50000}. An unlimited hard limit keeps {100000, 200000}.
    rlimit limit{kSoftLimitUs, kHardLimitUs};
    if (now.rlim_max != RLIM_INFINITY) {
        limit.rlim_max = std::min(limit.rlim_max, now.rlim_max);
        limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    }
    ::setrlimit(RLIMIT_RTTIME, &limit);
    // SA_RESTART lets a system call that the signal interrupts resume instead of failing with
    // EINTR.
    struct sigaction action {};
    action.sa_handler = onCpuLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXCPU, &action, nullptr);
}

// Integer property of RealtimeKit, or `fallback`.
std::int64_t rtkitProperty(GDBusConnection* bus, const char* name, std::int64_t fallback) {
    // Reads the property through the standard Properties.Get call, whose reply is a variant inside
    // a tuple. Only int32 and int64 values are used; any other type, or a failed call, yields
    // `fallback`.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.RealtimeKit1", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return fallback;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::int64_t out = fallback;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

// The thread is passed by its kernel id, since RealtimeKit works on ids rather than on the calling
// thread. `why` gets the bus error when the result is false.
bool viaRealtimeKit(pid_t tid, std::string* why) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (why) *why = std::string("no system bus: ") + error->message;
        g_clear_error(&error);
        return false;
    }
    // Worked example: a reported maximum of 99 gives 10, 5 gives 5, 0 gives 1, and a failed read
    // falls back to 10.
    auto priority = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rtkitProperty(bus, "MaxRealtimePriority", kPriority), 1, kPriority));
    std::int64_t ceiling = rtkitProperty(bus, "RTTimeUSecMax", static_cast<std::int64_t>(kHardLimitUs));
    rlimit limit{};
    ::getrlimit(RLIMIT_RTTIME, &limit);
    // Only lowers the hard limit. For example, an unlimited or 300000 µs hard limit against a
    // ceiling of 200000 becomes 200000, and the soft limit is pulled down with it.
    if (ceiling > 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(ceiling))) {
        limit.rlim_max = static_cast<rlim_t>(ceiling);
        limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
        "MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(tid), priority), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    // The connection is dropped before the reply is checked; `error` keeps its own copy of the
    // message.
    g_object_unref(bus);
    if (!reply) {
        if (why) *why = std::string("RealtimeKit: ") + error->message;
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

// The limit and the recorded id are set before the scheduling change, so the thread is guarded
// from its first real-time moment.
LinkScheduling makeCallingThreadRealtime(std::string* why) {
    pid_t tid = ::gettid();
    limitRealtimeCpu();
    realtimeThread.store(tid);
    sched_param param{};
    param.sched_priority = kPriority;
    // Children (a helper the runner forks) start with normal scheduling.
    if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return LinkScheduling::Fifo;
    // errno is saved before the bus attempt can overwrite it.
    std::string direct = std::strerror(errno);
    std::string bus;
    if (viaRealtimeKit(tid, &bus)) return LinkScheduling::RealtimeKit;
    // Cleared so that stillRealtime reports false when both ways fail.
    realtimeThread.store(0);
    if (why) *why = "SCHED_FIFO: " + direct + "; " + bus;
    return LinkScheduling::Normal;
}

// Cleared first, so a late SIGXCPU finds nothing to demote.
void makeCallingThreadNormal() {
    realtimeThread.store(0);
    sched_param normal{};
    normal.sched_priority = 0;
    ::sched_setscheduler(0, SCHED_OTHER, &normal);
}

bool stillRealtime() { return realtimeThread.load(std::memory_order_relaxed) != 0; }

const char* describe(LinkScheduling scheduling) {
    switch (scheduling) {
    case LinkScheduling::Fifo: return "real-time (SCHED_FIFO)";
    case LinkScheduling::RealtimeKit: return "real-time (through RealtimeKit)";
    case LinkScheduling::Normal: return "normal";
    }
    // Reached only for a value outside the enum's three cases.
    return "normal";
}

}  // namespace ov::platform::gtk
