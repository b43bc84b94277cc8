/*
 * Holds a menu tree read from a GtkBuilder menu model, and shows it as GTK accelerators and a
 * popup menu. MenuGtk::load walks the model with the id "mainMenu", flattens sections into items
 * divided by empty-titled items, and nests submenus as child MenuGtk objects that share the root's
 * change callback. MenuPresenter reads the same tree: rebuild() gives every attached window a
 * fresh accelerator group for items that have both an accel and an action, plus F10 for the popup.
 * popup() builds a new GtkMenu from the tree on each call.
 */
#include "platform/gtk/MenuGtk.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

namespace ov::platform::gtk {

namespace {

std::string stringAttribute(GMenuModel* model, int index, const char* name) {
    gchar* value = nullptr;
    // Reads the attribute as a string (GVariant format "s"); a missing attribute, or one of
    // another type, gives an empty string.
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return {};
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

}  // namespace

MenuGtk::MenuGtk(std::function<void()> changed) : changed_(std::move(changed)) {}

bool MenuGtk::load(MenuGtk& root, const std::string& path, std::string& error) {
    GtkBuilder* builder = gtk_builder_new();
    GError* failure = nullptr;
    if (!gtk_builder_add_from_file(builder, path.c_str(), &failure)) {
        // GTK's message is copied into error before the GError is freed, and the builder is
        // released on every return.
        error = failure ? failure->message : "unreadable";
        if (failure) g_error_free(failure);
        g_object_unref(builder);
        return false;
    }
    // The object belongs to the builder, so the tree is read before the builder is released below.
    GObject* object = gtk_builder_get_object(builder, "mainMenu");
    if (!object || !G_IS_MENU_MODEL(object)) {
        error = "no menu with the id \"mainMenu\"";
        g_object_unref(builder);
        return false;
    }
    struct Reader {
        static void read(MenuGtk& menu, GMenuModel* model) {
            // Example: A, section {B, C}, D reads as A, separator, B, C, separator, D; a menu that
            // starts with a section gets no leading separator.
            bool afterSection = false;
            int count = g_menu_model_get_n_items(model);
            for (int i = 0; i < count; ++i) {
                if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
                    // Sections are separated, as a menu shows them.
                    if (!menu.items_.empty()) menu.append({});
                    // A section directly after another section gets one separator from the check
                    // above, since items are then already present.
                    read(menu, section);
                    g_object_unref(section);
                    afterSection = true;
                    continue;
                }
                // The flag is set after a section, so the next plain item starts with a separator.
                if (afterSection) menu.append({});
                afterSection = false;
                Item item;
                item.title = stringAttribute(model, i, G_MENU_ATTRIBUTE_LABEL);
                item.action = stringAttribute(model, i, G_MENU_ATTRIBUTE_ACTION);
                item.accel = stringAttribute(model, i, "accel");
                if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
                    // Submenus share the parent's change callback, so edits at any depth notify
                    // the same place.
                    item.submenu = std::make_unique<MenuGtk>(menu.changed_);
                    read(*item.submenu, submenu);
                    g_object_unref(submenu);
                }
                menu.append(std::move(item));
            }
        }
    };
    // Appends to whatever root already holds; root is not cleared first.
    Reader::read(root, G_MENU_MODEL(object));
    g_object_unref(builder);
    return true;
}

// An index out of range gives an empty title here, a null submenu, and no change from setItemTitle
// or removeItem.
std::string MenuGtk::itemTitle(std::size_t index) const { return index < items_.size() ? items_[index].title : ""; }

void MenuGtk::setItemTitle(std::size_t index, const std::string& title) {
    if (index >= items_.size()) return;
    items_[index].title = title;
    // Edits notify through changed_; append, which load uses, does not.
    if (changed_) changed_();
}

Menu* MenuGtk::submenu(std::size_t index) { return index < items_.size() ? items_[index].submenu.get() : nullptr; }

void MenuGtk::removeItem(std::size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    if (changed_) changed_();
}

void MenuGtk::append(Item item) { items_.push_back(std::move(item)); }

// What an accelerator or a menu entry runs: an action, or the popup when empty.
struct MenuPresenter::Binding {
    MenuPresenter* presenter;
    std::string action;

    // Each Binding is allocated for one closure or signal handler, and GLib deletes it through
    // this destroy notify when that closure or handler is released.
    static void destroy(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }
    static gboolean onAccelerator(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        // An empty action marks the F10 binding; returning FALSE there leaves the key unhandled,
        // so GTK passes it on to the window's other handlers.
        if (binding->action.empty()) {
            // F10 is the menu key of bordered windows only: a borderless
            // window (a kiosk, a full-screen visual) gives it to its view.
            if (!GTK_IS_WINDOW(acceleratable) || !gtk_window_get_decorated(GTK_WINDOW(acceleratable))) return FALSE;
            binding->presenter->popup(GTK_WINDOW(acceleratable));
        } else {
            binding->presenter->choose_(binding->action);
        }
        // TRUE stops further handling of the accelerator.
        return TRUE;
    }
    static void onActivate(GtkMenuItem*, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        binding->presenter->choose_(binding->action);
    }
};

MenuPresenter::MenuPresenter(const MenuGtk& root, std::function<void(const std::string&)> choose)
    : root_(root), choose_(std::move(choose)) {}

MenuPresenter::~MenuPresenter() {
    // popup_ holds its own reference from g_object_ref_sink, so destroy is followed by unref.
    if (popup_) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    for (GtkWindow* window : windows_) {
        if (accelerators_) gtk_window_remove_accel_group(window, accelerators_);
    }
    if (accelerators_) g_object_unref(accelerators_);
}

void MenuPresenter::attach(GtkWindow* window) {
    windows_.push_back(window);
    // Before the first rebuild there is no group yet; rebuild adds its group to every window
    // attached by then.
    if (accelerators_) gtk_window_add_accel_group(window, accelerators_);
}

void MenuPresenter::detach(GtkWindow* window) {
    // A window that was never attached is ignored.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) return;
    std::erase(windows_, window);
    if (accelerators_) gtk_window_remove_accel_group(window, accelerators_);
    // A popup attached to this window is destroyed so it does not outlive its attach widget.
    if (popup_ && gtk_menu_get_attach_widget(GTK_MENU(popup_)) == GTK_WIDGET(window)) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
        popup_ = nullptr;
    }
}

void MenuPresenter::rebuild() {
    // A fresh group replaces the old one on every attached window; dropping the last reference to
    // the old group lets its closures, and with them their Bindings, be freed.
    GtkAccelGroup* fresh = gtk_accel_group_new();
    for (GtkWindow* window : windows_) {
        if (accelerators_) gtk_window_remove_accel_group(window, accelerators_);
        gtk_window_add_accel_group(window, fresh);
    }
    if (accelerators_) g_object_unref(accelerators_);
    accelerators_ = fresh;
    connectAccelerators(root_);
    // F10 is connected with an empty action, which onAccelerator takes as the popup request.
    gtk_accel_group_connect(accelerators_, GDK_KEY_F10, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(Binding::onAccelerator), new Binding{this, ""},
                                           Binding::destroy));
}

void MenuPresenter::connectAccelerators(const MenuGtk& menu) {
    for (const MenuGtk::Item& item : menu.items()) {
        if (item.submenu) connectAccelerators(*item.submenu);
        // Submenus are connected first; items need both an accel string and an action, and a
        // string gtk_accelerator_parse cannot read (key 0) is skipped.
        if (item.accel.empty() || item.action.empty()) continue;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(item.accel.c_str(), &key, &modifiers);
        if (!key) continue;
        gtk_accel_group_connect(accelerators_, key, modifiers, GTK_ACCEL_VISIBLE,
                                g_cclosure_new(G_CALLBACK(Binding::onAccelerator), new Binding{this, item.action},
                                               Binding::destroy));
    }
}

GtkWidget* MenuPresenter::buildMenu(const MenuGtk& menu) {
    GtkWidget* shell = gtk_menu_new();
    for (const MenuGtk::Item& item : menu.items()) {
        GtkWidget* entry;
        // Empty titles, which load creates for section breaks, become separators.
        if (item.title.empty()) {
            entry = gtk_separator_menu_item_new();
        } else {
            entry = gtk_menu_item_new_with_label(item.title.c_str());
            guint key = 0;
            GdkModifierType modifiers{};
            if (!item.accel.empty()) gtk_accelerator_parse(item.accel.c_str(), &key, &modifiers);
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
            // The accel label only shows the shortcut; the key itself works through the group
            // connected in rebuild.
            if (key && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
            if (item.submenu) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), buildMenu(*item.submenu));
            } else if (!item.action.empty()) {
                g_signal_connect_data(entry, "activate", G_CALLBACK(Binding::onActivate), new Binding{this, item.action},
                                      Binding::destroy, static_cast<GConnectFlags>(0));
            } else {
                // An entry with neither a submenu nor an action is shown greyed out.
                gtk_widget_set_sensitive(entry, FALSE);
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
    }
    return shell;
}

void MenuPresenter::popup(GtkWindow* window) {
    if (popup_) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    // Rebuilt from the tree on every call, so title changes and removals show here without a
    // rebuild, though accelerators only change with rebuild().
    popup_ = buildMenu(root_);
    // Sinks the menu's floating reference, so popup_ holds one until it is replaced, detached or
    // the presenter is destroyed.
    g_object_ref_sink(popup_);
    // Attaching lets detach find a window's popup through gtk_menu_get_attach_widget.
    gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(window), nullptr);
    gtk_widget_show_all(popup_);
    gtk_menu_popup_at_widget(GTK_MENU(popup_), GTK_WIDGET(window), GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
    // Selects the first entry so keyboard navigation can start at once, since F10 opens the menu
    // from the keyboard.
    gtk_menu_shell_select_first(GTK_MENU_SHELL(popup_), FALSE);
}

}  // namespace ov::platform::gtk
