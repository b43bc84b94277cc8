// The GTK parameter view: a control per input kind, edits reaching the
// source and the delegate, the heads-up whitening, scrolling, the panel.

#include "platform/gtk/ParameterViewGtk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/gtk/ListParameterView.h"
#include "platform/gtk/WindowGtk.h"
#include "platform/PlatformTestSupport.h"

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using foundation::Dictionary;
using foundation::Value;
using platform::gtk::ParameterViewGtk;

// Inputs by key, with the edits and change reports the view made.
struct Inputs : platform::ParameterSource, platform::ParameterViewDelegate {
    // Ordered key and attribute pairs; this order is the order of parameterKeys and of the view's
    // keys.
    std::vector<std::pair<std::string, Dictionary>> inputs;
    // Keys with no entry read back as a default Value.
    std::map<std::string, Value> values;
    // Every change report from the view, in the order received.
    std::vector<std::string> changed;

    // Returns every key, hidden ones included; the delegate below decides what is shown.
    std::vector<std::string> parameterKeys() const override {
        std::vector<std::string> keys;
        for (const auto& [k, a] : inputs) keys.push_back(k);
        return keys;
    }
    // Linear search; an unknown key gives an empty dictionary.
    Dictionary parameterAttributes(const std::string& key) const override {
        for (const auto& [k, a] : inputs)
            if (k == key) return a;
        return {};
    }
    Value parameterValue(const std::string& key) const override {
        auto it = values.find(key);
        return it == values.end() ? Value() : it->second;
    }
    void setParameterValue(const std::string& key, const Value& value) override { values[key] = value; }
    // Hides keys that start with an underscore, inputs with no type, and structure inputs. For
    // example, "_private" is a number but stays hidden.
    bool parameterViewShouldDisplayParameter(const std::string& key, const Dictionary& attributes) override {
        const Value* type = attributes.find("type");
        return key.front() != '_' && type && *type != Value("structure");
    }
    void parameterViewDidChangeParameter(const std::string& key) override { changed.push_back(key); }
};

class ParameterViewTest : public PlatformTest {};

// Depth-first search that returns the widget itself if it matches, or else the first match in
// child order. Only the list is freed, because the container owns the children.
GtkWidget* childOfType(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = childOfType(static_cast<GtkWidget*>(c->data), type);
    g_list_free(children);
    return found;
}

TEST_F(ParameterViewTest, EachKindGetsItsControlAndEditsReachTheSource) {
    TempDir dir;
    std::string png = dir.file("two.png");
    // A 2 × 1 picture written to disk for the image input to choose.
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    gdk_pixbuf_fill(pixels, 0xff0000ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixels, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
    Inputs in;
    in.inputs = {
        {"on", {{"type", "boolean"}, {"name", "On"}}},
        {"scene", {{"type", "index"}, {"menuItems", foundation::Array{"dawn", "dusk"}}}},
        {"count", {{"type", "index"}, {"min", 0}, {"max", 9}}},
        {"speed", {{"type", "number"}, {"min", 0.0}, {"max", 10.0}}},
        {"gain", {{"type", "number"}}},
        {"caption", {{"type", "string"}}},
        {"tint", {{"type", "color"}}},
        {"picture", {{"type", "image"}}},
        {"data", {{"type", "structure"}}},
        {"_private", {{"type", "number"}}},
    };
    in.values["speed"] = 2.0;
    in.values["caption"] = "before";
    // The same object serves as both source and delegate, so edits and reports land in one place.
    ParameterViewGtk view(in, in);
    // "data" and "_private" are missing, and the rest keep their declared order.
    EXPECT_EQ(view.keys(), (std::vector<std::string>{"on", "scene", "count", "speed", "gain", "caption", "tint", "picture"}));
    EXPECT_TRUE(in.changed.empty()) << "showing values is no edit";

    struct Edit {
        const char* key;
        std::function<void(GtkWidget*)> act;
        Value expected;
    };
    const Edit edits[] = {
        {"on", [](GtkWidget* w) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), TRUE); }, Value(true)},
        {"scene", [](GtkWidget* w) { gtk_combo_box_set_active(GTK_COMBO_BOX(w), 1); }, Value(1)},
        {"count", [](GtkWidget* w) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), 4); }, Value(4)},
        {"speed",
         [](GtkWidget* w) {
             // A bounded number gets a compound control with a slider somewhere inside it.
             ASSERT_TRUE(childOfType(w, GTK_TYPE_SCALE)) << "a slider within min and max";
             gtk_range_set_value(GTK_RANGE(childOfType(w, GTK_TYPE_SCALE)), 7.5);
         },
         Value(7.5)},
        {"gain",
         [](GtkWidget* w) {
             // An unbounded number gets a bare spin button, set here to a negative value.
             ASSERT_TRUE(GTK_IS_SPIN_BUTTON(w)) << "unbounded: a spin button alone";
             gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), -3.25);
         },
         Value(-3.25)},
        {"caption",
         [](GtkWidget* w) {
             gtk_entry_set_text(GTK_ENTRY(w), "after");
             // Setting the text alone sends nothing; activate commits it.
             g_signal_emit_by_name(w, "activate");
         },
         Value("after")},
        {"tint",
         [](GtkWidget* w) {
             GdkRGBA c{0.25, 0.5, 0.75, 0.5};
             gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(w), &c);
             // Setting the colour from code does not count as a user choice, so color-set is
             // emitted by hand.
             g_signal_emit_by_name(w, "color-set");
         },
         Value(foundation::Color{0.25, 0.5, 0.75, 0.5})},
        {"picture",
         [&](GtkWidget* w) {
             // The image control holds a button that opens a file chooser.
             GtkWidget* button = childOfType(w, GTK_TYPE_BUTTON);
             ASSERT_TRUE(button);
             gtk_button_clicked(GTK_BUTTON(button));
             // The chooser it opened, answered as a user would.
             GtkWidget* dialog = nullptr;
             // The chooser is found among all toplevels; if there are several, the last one wins.
             GList* tops = gtk_window_list_toplevels();
             for (GList* t = tops; t; t = t->next)
                 if (GTK_IS_FILE_CHOOSER_DIALOG(t->data)) dialog = GTK_WIDGET(t->data);
             g_list_free(tops);
             ASSERT_TRUE(dialog);
             gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), png.c_str());
             // The chooser selects it once it has read the folder.
             ASSERT_TRUE(waitUntil([&] {
                 gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                 bool same = chosen && png == chosen;
                 g_free(chosen);
                 return same;
             }));
             // Accepting delivers the file as a file URL, which is the value expected below.
             gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
         },
         Value(foundation::Url::fileURLWithPath(png))},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.key);
        // Cleared for each edit, so each one must produce exactly one report for its own key.
        in.changed.clear();
        GtkWidget* control = view.control(e.key);
        ASSERT_TRUE(control);
        e.act(control);
        EXPECT_EQ(in.values[e.key], e.expected);
        EXPECT_EQ(in.changed, std::vector<std::string>{e.key});
    }
    // A string is sent once, on Enter or focus-out, not per keystroke.
    in.changed.clear();
    // Activating again with the text still "after" must not report a change.
    g_signal_emit_by_name(view.control("caption"), "activate");
    EXPECT_TRUE(in.changed.empty()) << "unchanged text is not sent again";
}

TEST_F(ParameterViewTest, WhiteningTouchesOnlyPlainLabels) {
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes ownership of the floating box so it can be destroyed and released at the end.
    g_object_ref_sink(top);
    GtkWidget* nested = gtk_label_new("deep");
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* middle = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(inner), nested);
    gtk_container_add(GTK_CONTAINER(middle), inner);
    GtkWidget* plain = gtk_label_new("plain");
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* subtype = gtk_accel_label_new("subtype");
    // The tree holds a plain label, a label nested in a frame and a box, an entry and an accel
    // label.
    for (GtkWidget* w : {plain, middle, entry, subtype}) gtk_container_add(GTK_CONTAINER(top), w);
    auto colour = [](GtkWidget* w) {
        GdkRGBA c;
        gtk_style_context_get_color(gtk_widget_get_style_context(w), GTK_STATE_FLAG_NORMAL, &c);
        return c;
    };
    GdkRGBA before = colour(subtype);
    GdkRGBA entryBefore = colour(entry);
    // Plain labels are whitened at any depth, while the entry and the label subtype keep their
    // colours.
    platform::gtk::whitenLabels(top);
    for (GtkWidget* w : {plain, nested}) {
        GdkRGBA c = colour(w);
        EXPECT_TRUE(c.red == 1 && c.green == 1 && c.blue == 1) << gtk_label_get_text(GTK_LABEL(w));
    }
    GdkRGBA subtypeAfter = colour(subtype), entryAfter = colour(entry);
    EXPECT_TRUE(gdk_rgba_equal(&before, &subtypeAfter)) << "a subtype of the label keeps its colour";
    EXPECT_TRUE(gdk_rgba_equal(&entryBefore, &entryAfter)) << "an editable field keeps its colour";
    gtk_widget_destroy(top);
    g_object_unref(top);
}

TEST_F(ParameterViewTest, SixtyInputsScrollInsideThePanel) {
    Inputs in;
    // Sixty unbounded number inputs, far more than the 400-pixel panel can show.
    for (int i = 0; i < 60; ++i) in.inputs.push_back({"n" + std::to_string(i), {{"type", "number"}}});
    ParameterViewGtk view(in, in);
    auto panel = app().createWindow({{100, 100}, {300, 400}},
                                    platform::kTitledWindowMask | platform::kClosableWindowMask | platform::kHUDWindowMask,
                                    true);
    view.placeIn(*panel);
    panel->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(view.widget()); }));
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.widget()));
    // An upper bound above the page size means the content is taller than the visible area, so it
    // scrolls.
    ASSERT_TRUE(waitUntil([&] { return gtk_adjustment_get_upper(vertical) > gtk_adjustment_get_page_size(vertical); }));
    EXPECT_LE(gtk_adjustment_get_page_size(vertical), 400);
    auto* gtkPanel = dynamic_cast<platform::gtk::WindowGtk*>(panel.get());
    // A panel with the heads-up mask gets the "osd" style class.
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(gtkPanel->gtkWindow())), "osd"))
        << "the heads-up look";
}

TEST_F(ParameterViewTest, AlphaFadesToItsTargetInAQuarterSecond) {
    auto window = app().createWindow({{100, 100}, {300, 200}}, platform::kTitledWindowMask, true);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntil([&] { return xidOf(*window) != 0 && window->isVisible(); }));
    // The window manager's opacity, 0 to 0xFFFFFFFF; none means opaque.
    auto opacity = [&] {
        Atom type;
        int format;
        unsigned long count = 0, remaining;
        unsigned char* data = nullptr;
        XGetWindowProperty(x(), xidOf(*window), XInternAtom(x(), "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data);
        // The property is a 32-bit value that Xlib returns in a long, masked and scaled to 0..1;
        // for example 0x7FFFFFFF gives about 0.5. When the property is missing the window counts
        // as opaque, 1.0.
        double value = count ? double(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul) / 0xFFFFFFFFu : 1.0;
        if (data) XFree(data);
        return value;
    };
    window->animateAlphaValue(0.0);
    // alphaValue reports the target at once, while the window's real opacity moves more slowly.
    EXPECT_EQ(window->alphaValue(), 0.0) << "the target at once";
    // A fade, not a jump: values between on the way.
    bool between = false;
    EXPECT_TRUE(waitUntil([&] {
        double now = opacity();
        // Records any sample taken strictly between 0.05 and 0.95.
        between |= now > 0.05 && now < 0.95;
        return now == 0.0;
    }, 2s)) << opacity();
    EXPECT_TRUE(between);
}

}  // namespace
}  // namespace ov::test

namespace ov::test {
namespace {

using platform::gtk::ListInput;
using platform::gtk::layoutInputList;

TEST(ListLayout, TheWorkedExample) {
    auto layout = layoutInputList({{"speed", "number", "Speed", {40, 17.5}},
                                   {"picture", "image", "Picture", {60, 17.5}},
                                   {"data", "structure", "A long structure name", {100, 17.5}}});
    EXPECT_EQ(layout.size, (foundation::Size{250, 99})) << "the structure's name sets the width";
    ASSERT_EQ(layout.rows.size(), 2u);
    // y counts up from the bottom: the text row covers 82 to 99 and the image row 18 to 82, with
    // 18 left below them.
    EXPECT_EQ(layout.rows[0].frame, (foundation::Rect{{0, 82}, {320, 17}}));
    EXPECT_EQ(layout.rows[1].frame, (foundation::Rect{{0, 18}, {320, 64}}));
}

TEST(ListLayout, ProtocolInputsAndNothingGiveAnEmptyView) {
    // Neither an empty list nor a list holding only a protocol input produces rows or size.
    for (const auto& inputs : {std::vector<ListInput>{}, std::vector<ListInput>{{"_protocolInput_NSWindow", "structure", "", {90, 20}}}}) {
        auto layout = layoutInputList(inputs);
        EXPECT_EQ(layout.size, (foundation::Size{0, 0}));
        EXPECT_TRUE(layout.rows.empty());
    }
    // Two inputs of the same name: two rows with the same label.
    auto twins = layoutInputList({{"a", "number", "Same", {30, 10}}, {"b", "number", "Same", {30, 10}}});
    ASSERT_EQ(twins.rows.size(), 2u);
    // The second of two 10-high rows lies at y 0, below the first; the shared label does not merge
    // them.
    EXPECT_EQ(twins.rows[1].frame, (foundation::Rect{{0, 0}, {320, 10}}));
}

class ListParameterViewTest : public PlatformTest {};

TEST_F(ListParameterViewTest, AUserInterfaceFilePlacesItAndItListsTheInputs) {
    const char* ui = R"(<interface>
      <object class="GtkWindow" id="window">
        <child><object class="OvParameterView" id="list"/></child>
      </object>
    </interface>)";
    // The view is built from UI XML by its type name, as an interface file would place it.
    GtkBuilder* builder = gtk_builder_new_from_string(ui, -1);
    auto* list = OV_PARAMETER_VIEW(gtk_builder_get_object(builder, "list"));
    ASSERT_TRUE(list);
    Inputs in;
    in.inputs = {{"speed", {{"type", "number"}, {"name", "Speed"}}},
                 {"picture", {{"type", "image"}, {"name", "Picture"}}},
                 {"data", {{"type", "structure"}, {"name", "Data"}}},
                 {"_protocolInput_NSApplication", {{"type", "structure"}}}};
    // Only speed and picture become rows; the structure input and the protocol input do not.
    ov_parameter_view_set_source(list, &in);
    GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
    EXPECT_EQ(g_list_length(rows), 2u);
    int width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(list), &width, &height);
    // A 64-high image row plus a text row must be taller than 64.
    EXPECT_GT(height, 64) << "an image row and a text row";
    // The first input at the top: the text row above the image row.
    GtkWidget* top = static_cast<GtkWidget*>(rows->data);
    GList* labels = gtk_container_get_children(GTK_CONTAINER(top));
    // The top row's first child is its label, showing the input's name, right-aligned.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labels->data)), "Speed");
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(labels->data)), 1.0f);
    g_list_free(labels);
    g_list_free(rows);
    // Destroying the window destroys the list inside it; unreffing the builder releases the rest.
    gtk_widget_destroy(GTK_WIDGET(gtk_builder_get_object(builder, "window")));
    g_object_unref(builder);
}

}  // namespace
}  // namespace ov::test
