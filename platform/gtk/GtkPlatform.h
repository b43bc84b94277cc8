#pragma once

// The GTK 3 / X11 / EGL platform. Only platform/gtk/ includes GTK, GDK, X11
// or EGL headers; this one includes none of them.

#include <memory>
#include <string>

#include "platform/Application.h"

namespace ov::foundation {
class UserDefaults;
}

namespace ov::platform::gtk {

// Main thread, once per process (GTK initialises once). Opens $DISPLAY with
// GDK's X11 backend (also under Wayland, through XWayland), and reads the
// main menu from `mainMenuFile`, a GtkBuilder file whose menu has the id
// "mainMenu" (a missing or unreadable file leaves the menu empty, logged).
// `name` names the program to the window manager and the desktop. Window
// frames saved under a name go to `defaults`, which must outlive the
// application. Windows, views, contexts and display links it made must go
// before it does. Null, with `error` set, when there is no X display.
std::unique_ptr<Application> createApplication(const std::string& name, const std::string& mainMenuFile,
                                               foundation::UserDefaults& defaults, std::string* error = nullptr);

}  // namespace ov::platform::gtk
