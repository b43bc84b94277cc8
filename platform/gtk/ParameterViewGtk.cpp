/*
 * Builds an editing panel of labelled controls, one grid row for each parameter the delegate
 * accepts, inside a scrolled window that a GTK window can take as its content. Each Row holds its
 * widgets and a pointer back to the view; GTK signals carry the Row as user data, and Row::send
 * writes the new value to the source and then tells the delegate. showValue sets the row's
 * `showing` flag around filling controls from the source, so values it shows do not come back as
 * edits. The destructor disconnects handlers by Row before destroying the widgets, and
 * whitenLabels recolours plain labels through a widget tree.
 */
#include "platform/gtk/ParameterViewGtk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gtk/EventTranslation.h"
#include "platform/gtk/WindowGtk.h"

namespace ov::platform::gtk {

namespace {

using foundation::Value;

// Thumbnail side in pixels, both for the scaled image and the widget's size request.
constexpr int kThumbnailSide = 48;
// Stands in for a missing min or max bound.
constexpr double kUnbounded = 1e9;

// A missing key or a value that is not a string gives an empty string.
std::string text(const foundation::Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    return v && v->string() ? *v->string() : std::string();
}

// NaN and infinities count as absent, so they never reach an adjustment.
std::optional<double> number(const foundation::Dictionary& d, std::string_view key) {
    const Value* v = d.find(key);
    auto n = v ? v->number() : std::nullopt;
    return n && std::isfinite(*n) ? n : std::nullopt;
}

}  // namespace

// Rows live behind unique_ptr in rows_, so a Row's address stays fixed as the vector grows; every
// signal handler holds that raw pointer.
struct ParameterViewGtk::Row {
    ParameterViewGtk* owner = nullptr;
    std::string key, type;
    GtkWidget* label = nullptr;
    GtkWidget* control = nullptr;    // what the user edits
    GtkAdjustment* adjustment = nullptr;  // numbers and plain indexes
    GtkWidget* thumbnail = nullptr;  // images
    std::string committed;           // strings: the text last sent
    bool showing = false;            // set while a value is shown, not edited

    void send(const Value& value) {
        // Values set by showValue would otherwise be written back to the source and reported as
        // changes.
        if (showing) return;
        owner->source_.setParameterValue(key, value);
        owner->delegate_.parameterViewDidChangeParameter(key);
    }
    void commitText() {
        std::string now = gtk_entry_get_text(GTK_ENTRY(control));
        // Enter followed by a focus-out sends the text once, not twice.
        if (now == committed) return;
        committed = now;
        send(Value(now));
    }
    void chooseImage(const std::string& path) {
        // The thumbnail changes only if the file loads (scaled to fit 48×48, keeping its aspect
        // ratio), but the path is sent either way.
        if (GdkPixbuf* small = gdk_pixbuf_new_from_file_at_scale(path.c_str(), kThumbnailSide, kThumbnailSide, TRUE, nullptr)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(thumbnail), small);
            g_object_unref(small);
        }
        send(Value(foundation::Url::fileURLWithPath(path)));
    }
};

ParameterViewGtk::ParameterViewGtk(ParameterSource& source, ParameterViewDelegate& delegate)
    : source_(source), delegate_(delegate), scroller_(gtk_scrolled_window_new(nullptr, nullptr)),
      grid_(gtk_grid_new()), css_(gtk_css_provider_new()) {
    // The view holds its own reference to the scroller, so it outlives being removed from a
    // parent; the destructor drops it.
    g_object_ref_sink(scroller_);
    // Vertical scrolling only; the grid gets the full width.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_grid_set_row_spacing(GTK_GRID(grid_), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid_), 8);
    g_object_set(grid_, "margin", 8, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller_), grid_);
    gtk_style_context_add_provider(gtk_widget_get_style_context(scroller_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Rows follow the source's key order, and values are loaded once after every row exists.
    for (const auto& key : source.parameterKeys()) {
        foundation::Dictionary attributes = source.parameterAttributes(key);
        if (delegate.parameterViewShouldDisplayParameter(key, attributes)) addRow(key, attributes);
    }
    reloadValues();
    gtk_widget_show_all(scroller_);
}

ParameterViewGtk::~ParameterViewGtk() {
    for (auto& row : rows_) {
        // Handlers whose data is the Row are cut before the widgets are torn down, so teardown
        // cannot call into a Row.
        if (row->control) g_signal_handlers_disconnect_by_data(row->control, row.get());
        if (row->adjustment) g_signal_handlers_disconnect_by_data(row->adjustment, row.get());
    }
    // Removed from its parent first, then destroyed; the reference taken at construction is
    // released last.
    if (GtkWidget* parent = gtk_widget_get_parent(scroller_)) gtk_container_remove(GTK_CONTAINER(parent), scroller_);
    gtk_widget_destroy(scroller_);
    g_object_unref(scroller_);
    g_object_unref(css_);
}

void ParameterViewGtk::addRow(const std::string& key, const foundation::Dictionary& attributes) {
    auto row = std::make_unique<Row>();
    Row* r = row.get();
    r->owner = this;
    r->key = key;
    r->type = text(attributes, "type");
    std::string name = text(attributes, "name");
    // The label falls back to the key when "name" is missing or empty.
    r->label = gtk_label_new(name.empty() ? key.c_str() : name.c_str());
    gtk_label_set_xalign(GTK_LABEL(r->label), 1.0);
    auto min = number(attributes, "min"), max = number(attributes, "max");
    GtkWidget* control = nullptr;
    if (r->type == "boolean") {
        control = gtk_check_button_new();
        g_signal_connect(control, "toggled", G_CALLBACK(+[](GtkToggleButton* b, Row* row) {
                             row->send(Value(bool(gtk_toggle_button_get_active(b))));
                         }), r);
    } else if (r->type == "index" && attributes.find("menuItems") && attributes.find("menuItems")->array()) {
        control = gtk_combo_box_text_new();
        for (const auto& item : *attributes.find("menuItems")->array())
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control), item.string() ? item.string()->c_str() : "");
        g_signal_connect(control, "changed", G_CALLBACK(+[](GtkComboBox* c, Row* row) {
                             int active = gtk_combo_box_get_active(c);
                             // -1 means nothing selected and is not sent.
                             if (active >= 0) row->send(Value(std::int64_t(active)));
                         }), r);
    } else if (r->type == "index" || r->type == "number") {
        bool whole = r->type == "index";
        // An index defaults to 0..1e9, a number to -1e9..1e9, and reversed bounds are swapped.
        // With min 0 and max 1 a number steps by 0.01 and pages by 0.1; without both bounds it
        // steps by 0.1; an index always steps by 1.
        double low = min.value_or(whole ? 0 : -kUnbounded), high = max.value_or(kUnbounded);
        if (high < low) std::swap(low, high);
        double step = whole ? 1 : (min && max ? std::max((high - low) / 100, 1e-6) : 0.1);
        r->adjustment = GTK_ADJUSTMENT(gtk_adjustment_new(low, low, high, step, step * 10, 0));
        // Index spins show no decimals, number spins show three.
        GtkWidget* spin = gtk_spin_button_new(r->adjustment, step, whole ? 0 : 3);
        if (!whole && min && max) {
            // A slider where there is a range, with the exact value beside it.
            control = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, r->adjustment);
            gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
            gtk_widget_set_hexpand(scale, TRUE);
            gtk_box_pack_start(GTK_BOX(control), scale, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(control), spin, FALSE, FALSE, 0);
        } else {
            control = spin;
        }
        g_signal_connect(r->adjustment, "value-changed", G_CALLBACK(+[](GtkAdjustment* a, Row* row) {
                             double v = gtk_adjustment_get_value(a);
                             // Index values are rounded to the nearest integer; e.g. 2.6 sends 3.
                             row->send(row->type == "index" ? Value(std::int64_t(std::llround(v))) : Value(v));
                         }), r);
    } else if (r->type == "string") {
        control = gtk_entry_new();
        g_signal_connect(control, "activate", G_CALLBACK(+[](GtkEntry*, Row* row) { row->commitText(); }), r);
        g_signal_connect(control, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Row* row) -> gboolean {
                             row->commitText();
                             // FALSE lets GTK's own focus-out handling go on.
                             return FALSE;
                         }), r);
    } else if (r->type == "color") {
        control = gtk_color_button_new();
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(control), TRUE);
        g_signal_connect(control, "color-set", G_CALLBACK(+[](GtkColorButton* b, Row* row) {
                             GdkRGBA c;
                             gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &c);
                             row->send(Value(foundation::Color{c.red, c.green, c.blue, c.alpha}));
                         }), r);
    } else if (r->type == "image") {
        control = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        r->thumbnail = gtk_image_new();
        gtk_widget_set_size_request(r->thumbnail, kThumbnailSide, kThumbnailSide);
        // A plain button: a file chooser made up front for every image row
        // would cost a panel of many inputs most of its opening time.
        GtkWidget* choose = gtk_button_new_with_label("Choose…");
        gtk_box_pack_start(GTK_BOX(control), r->thumbnail, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(control), choose, TRUE, TRUE, 0);
        g_signal_connect(choose, "clicked", G_CALLBACK(+[](GtkButton* button, Row* row) {
                             // Before the panel is in a window the toplevel is not a GtkWindow,
                             // and the dialog then opens without a parent.
                             auto* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
                             GtkWidget* dialog = gtk_file_chooser_dialog_new(
                                 "Choose an image", GTK_IS_WINDOW(top) ? top : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                 "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
                             GtkFileFilter* images = gtk_file_filter_new();
                             gtk_file_filter_add_pixbuf_formats(images);
                             gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), images);
                             g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, Row* row) {
                                                  if (response == GTK_RESPONSE_ACCEPT) {
                                                      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                                          row->chooseImage(path);
                                                          g_free(path);
                                                      }
                                                  }
                                                  // The dialog is destroyed on any response, accepted
                                                  // or not.
                                                  gtk_widget_destroy(GTK_WIDGET(d));
                                              }), row);
                             gtk_widget_show(dialog);
                         }), r);
        // A file dropped on the row sets it too.
        gtk_drag_dest_set(control, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets(control);
        g_signal_connect(control, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                        Row* row) {
                             gchar** uris = gtk_selection_data_get_uris(data);
                             auto paths = localPathsOf(uris);
                             g_strfreev(uris);
                             if (!paths.empty()) row->chooseImage(paths.front());
                         }), r);
    } else {
        // Kinds without a control of their own are listed, not edited.
        control = gtk_label_new("");
    }
    r->control = control;
    gtk_widget_set_hexpand(control, TRUE);
    // The row index is the count before this row is added; label in column 0, control in column 1.
    int index = static_cast<int>(rows_.size());
    gtk_grid_attach(GTK_GRID(grid_), r->label, 0, index, 1, 1);
    gtk_grid_attach(GTK_GRID(grid_), control, 1, index, 1, 1);
    rows_.push_back(std::move(row));
}

void ParameterViewGtk::showValue(Row& row) {
    Value v = source_.parameterValue(row.key);
    row.showing = true;
    if (row.type == "boolean") {
        // Any nonzero number shows as checked; a missing value shows unchecked.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(row.control), v.number().value_or(0) != 0);
    } else if (row.adjustment) {
        gtk_adjustment_set_value(row.adjustment, v.number().value_or(gtk_adjustment_get_lower(row.adjustment)));
    } else if (GTK_IS_COMBO_BOX(row.control)) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(row.control), static_cast<int>(v.number().value_or(0)));
    } else if (row.type == "string") {
        // committed is set before the text, so a later focus-out sees no change and sends nothing.
        row.committed = v.string() ? *v.string() : std::string();
        gtk_entry_set_text(GTK_ENTRY(row.control), row.committed.c_str());
    } else if (row.type == "color") {
        foundation::Color c = v.color().value_or(foundation::Color{0, 0, 0, 1});
        GdkRGBA rgba{c.red, c.green, c.blue, c.alpha};
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(row.control), &rgba);
    }
    row.showing = false;
}

void ParameterViewGtk::reloadValues() {
    for (auto& row : rows_) showValue(*row);
}

void ParameterViewGtk::setDrawsBackground(bool draws) {
    // An empty stylesheet restores the theme's background; the same provider is reloaded in place.
    const char* css = draws ? "" : "scrolledwindow, viewport, grid { background: transparent; }";
    gtk_css_provider_load_from_data(css_, css, -1, nullptr);
    // The second widget is the viewport the scrolled window put around the grid.
    for (GtkWidget* w : {grid_, gtk_bin_get_child(GTK_BIN(scroller_))}) {
        if (w) gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

void ParameterViewGtk::whitenStaticText() { whitenLabels(scroller_); }

void ParameterViewGtk::placeIn(Window& window) {
    auto* gtkWindow = dynamic_cast<WindowGtk*>(&window);
    // Windows that are not WindowGtk are ignored.
    if (!gtkWindow) return;
    gtkWindow->setContentWidget(scroller_);
}

std::vector<std::string> ParameterViewGtk::keys() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row->key);
    return out;
}

GtkWidget* ParameterViewGtk::control(const std::string& key) const {
    // For a ranged number the control returned is the box holding slider and spin, not the spin
    // itself.
    for (const auto& row : rows_)
        if (row->key == key) return row->control;
    return nullptr;
}

void whitenLabels(GtkWidget* widget) {
    // Depth-first through containers; widgets that are not containers are left alone.
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) {
        auto* child = static_cast<GtkWidget*>(c->data);
        // The exact type: a subtype (an accelerator label, say) keeps its colour.
        if (G_OBJECT_TYPE(child) == GTK_TYPE_LABEL) {
            GdkRGBA white{1, 1, 1, 1};
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_widget_override_color(child, GTK_STATE_FLAG_NORMAL, &white);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        whitenLabels(child);
    }
    g_list_free(children);
}

}  // namespace ov::platform::gtk
