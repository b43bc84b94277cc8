#include "platform/gtk/ScreenSaver.h"

#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <cstdlib>

#include "foundation/Log.h"

namespace ov::platform::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kBusTimeoutMs = 2000;

}  // namespace

struct ScreenSaverInhibitor::Bus {
    GDBusConnection* connection = nullptr;
    bool wanted = false;     // inhibited as far as we are concerned
    guint32 cookie = 0;      // the service's, while it holds our inhibition
    bool waiting = false;    // an Inhibit call has not answered yet

    ~Bus() {
        if (connection) g_object_unref(connection);
    }
    void uninhibit() {
        if (!cookie) return;
        g_dbus_connection_call(connection, kService, kPath, kService, "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        cookie = 0;
    }
};

ScreenSaverInhibitor::ScreenSaverInhibitor(Display* display) : display_(display) {
    int event = 0, error = 0, major = 0, minor = 0;
    canSuspend_ = display_ && XScreenSaverQueryExtension(display_, &event, &error) &&
                  XScreenSaverQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 1));
    // Only a bus the session names: GIO would otherwise try to launch one.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        GError* failure = nullptr;
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure)) {
            bus_ = std::make_shared<Bus>();
            bus_->connection = connection;
        } else {
            g_clear_error(&failure);
        }
    }
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() { set(false); }

bool ScreenSaverInhibitor::set(bool inhibited) {
    if (inhibited == inhibited_) return canSuspend_ || bus_;
    inhibited_ = inhibited;
    if (canSuspend_) {
        XScreenSaverSuspend(display_, inhibited ? True : False);
        if (inhibited) {
            // Awake now, not only from now on.
            XResetScreenSaver(display_);
            int event = 0, error = 0;
            if (DPMSQueryExtension(display_, &event, &error) && DPMSCapable(display_)) DPMSForceLevel(display_, DPMSModeOn);
        }
        XFlush(display_);
    }
    if (bus_) {
        bus_->wanted = inhibited;
        if (!inhibited) {
            bus_->uninhibit();
        } else if (!bus_->waiting && !bus_->cookie) {
            bus_->waiting = true;
            // Asynchronous: a slow or absent service never holds up the main thread.
            auto* keep = new std::shared_ptr<Bus>(bus_);
            const char* name = g_get_prgname();
            g_dbus_connection_call(
                bus_->connection, kService, kPath, kService, "Inhibit",
                g_variant_new("(ss)", name ? name : "ovrelia", "playing full screen"), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Bus>> bus(static_cast<std::shared_ptr<Bus>*>(data));
                    Bus& b = **bus;
                    b.waiting = false;
                    GError* failure = nullptr;
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
                    if (!reply) {
                        // No screensaver service in this session: the X server's suspension stands alone.
                        g_clear_error(&failure);
                        return;
                    }
                    g_variant_get(reply, "(u)", &b.cookie);
                    g_variant_unref(reply);
                    if (!b.wanted) b.uninhibit();  // released while the call was on its way
                },
                keep);
        }
    }
    return canSuspend_ || bus_;
}

}  // namespace ov::platform::gtk
