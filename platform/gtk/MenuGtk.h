#pragma once

// The main menu: a tree read from a GtkBuilder file, edited by position, and
// presented as a popup menu (F10, in bordered windows only) plus the file's
// keyboard accelerators on every window of the application. Plain keys and
// clicks stay with the views: the file gives its entries accelerators with a
// modifier, and a borderless window's F10 reaches its view too.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"

namespace ov::platform::gtk {

class MenuGtk final : public Menu {
public:
    struct Item {
        std::string title;   // empty: a separator
        std::string action;  // "app.quit"
        std::string accel;   // in gtk_accelerator_parse's form: "<Primary>q"
        std::unique_ptr<MenuGtk> submenu;
    };

    // `changed` runs after every edit of this menu or of one of its submenus.
    explicit MenuGtk(std::function<void()> changed);

    // Reads the menu with the id "mainMenu" from a GtkBuilder file; sections
    // become separators. False, with `error` set, when the file cannot be read.
    static bool load(MenuGtk& root, const std::string& path, std::string& error);

    std::size_t itemCount() const override { return items_.size(); }
    std::string itemTitle(std::size_t index) const override;
    void setItemTitle(std::size_t index, const std::string& title) override;
    Menu* submenu(std::size_t index) override;
    void removeItem(std::size_t index) override;

    const std::vector<Item>& items() const { return items_; }
    void append(Item item);

private:
    std::vector<Item> items_;
    std::function<void()> changed_;
};

// Shows a menu tree on a set of windows: an accelerator group holding the
// items' accelerators and F10 for the popup. Rebuilt after every edit.
class MenuPresenter {
public:
    // `choose` runs on the main thread with an item's action.
    MenuPresenter(const MenuGtk& root, std::function<void(const std::string&)> choose);
    ~MenuPresenter();
    MenuPresenter(const MenuPresenter&) = delete;
    MenuPresenter& operator=(const MenuPresenter&) = delete;

    void attach(GtkWindow* window);
    void detach(GtkWindow* window);
    void rebuild();
    // Pops the menu up at the top-left of `window`'s content.
    void popup(GtkWindow* window);
    // The last popup, kept until the next one or a detach (tests).
    GtkWidget* popupMenu() const { return popup_; }

private:
    struct Binding;
    GtkWidget* buildMenu(const MenuGtk& menu);
    void connectAccelerators(const MenuGtk& menu);

    const MenuGtk& root_;
    std::function<void(const std::string&)> choose_;
    GtkAccelGroup* accelerators_ = nullptr;
    std::vector<GtkWindow*> windows_;
    GtkWidget* popup_ = nullptr;  // a reference of our own
};

}  // namespace ov::platform::gtk
