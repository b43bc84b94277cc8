/*
 * Lays out a column of input labels and hosts it in a GtkFixed subclass. layoutInputList turns
 * measured names into a total size and row frames in y-up coordinates.
 * ov_parameter_view_set_source measures each name with the view's Pango settings, calls
 * layoutInputList, and places a box holding one right-aligned label per row. The view keeps each
 * row's y-up frame, and on every size allocation moves the rows so they keep their distance from
 * its bottom edge.
 */
#include "platform/gtk/ListParameterView.h"

#include <cmath>
#include <cstdint>

namespace ov::platform::gtk {

namespace {

constexpr float kImageRowHeight = 64;
constexpr double kRowWidth = 320;
constexpr float kWidthPerName = 2.5f;

// Prefix test: rfind from position 0 can only match at the start.
bool isProtocolInput(const std::string& key) { return key.rfind("_protocolInput", 0) == 0; }

}  // namespace

ListLayout layoutInputList(const std::vector<ListInput>& inputs) {
    // Measured in single precision, as the sizes are summed.
    float widest = 0, total = 0;
    // Protocol inputs add nothing, but structures still add width and height even though they get
    // no row below.
    for (const auto& input : inputs) {
        if (isProtocolInput(input.key)) continue;
        auto width = static_cast<float>(input.nameSize.width);
        if (width > widest) widest = width;
        total += input.type == "image" ? kImageRowHeight : static_cast<float>(input.nameSize.height);
    }
    ListLayout layout;
    // Width is the widest name times 2.5: a widest name of 60 gives 150.
    layout.size = {static_cast<double>(widest * kWidthPerName), static_cast<double>(total)};
    // Rows are handed out from the top down, each at the cursor minus its height. Example: a name
    // 17.6 high, an image and a structure 20 high sum to 101.6; the cursor starts at 101, the name
    // row gets y 84 and height 17, the image y 20 and height 64, and the structure's 20 stay empty
    // at the bottom.
    auto cursor = static_cast<std::uint32_t>(std::trunc(layout.size.height));
    for (const auto& input : inputs) {
        if (isProtocolInput(input.key) || input.type == "structure") continue;
        auto height = input.type == "image" ? static_cast<std::uint32_t>(kImageRowHeight)
                                            : static_cast<std::uint32_t>(std::trunc(input.nameSize.height));
        // Clamped so the unsigned cursor cannot wrap below zero; a row that no longer fits gets
        // whatever height is left.
        height = std::min(height, cursor);
        layout.rows.push_back({input.key, input.name, {{0, double(cursor - height)}, {kRowWidth, double(height)}}});
        cursor -= height;
    }
    return layout;
}

}  // namespace ov::platform::gtk

namespace {
constexpr int kListLabelWidth = 160;
}  // namespace

using ov::platform::gtk::ListInput;
using ov::platform::gtk::ListRow;

// Instance data of the GObject type; rows is a heap vector owned by the view, created in init and
// deleted in finalize.
struct _OvParameterView {
    GtkFixed parent;
    ov::platform::ParameterSource* source;
    // Rows and where they sit, y up: they keep their distance from the bottom.
    std::vector<std::pair<GtkWidget*, ov::foundation::Rect>>* rows;
};

G_DEFINE_TYPE(OvParameterView, ov_parameter_view, GTK_TYPE_FIXED)

static void ov_parameter_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    auto* self = OV_PARAMETER_VIEW(widget);
    for (auto& [row, frame] : *self->rows) {
        // Converts the y-up frame to GtkFixed's y-down place: with an allocation 200 high, a frame
        // at y 84 and 17 high puts the row at y 99.
        int y = allocation->height - static_cast<int>(frame.origin.y + frame.size.height);
        gtk_fixed_move(GTK_FIXED(widget), row, 0, y);
    }
    // The moves come before chaining up, so the parent's allocation already uses the new places.
    GTK_WIDGET_CLASS(ov_parameter_view_parent_class)->size_allocate(widget, allocation);
}

static void ov_parameter_view_finalize(GObject* object) {
    delete OV_PARAMETER_VIEW(object)->rows;
    G_OBJECT_CLASS(ov_parameter_view_parent_class)->finalize(object);
}

static void ov_parameter_view_class_init(OvParameterViewClass* klass) {
    GTK_WIDGET_CLASS(klass)->size_allocate = ov_parameter_view_size_allocate;
    G_OBJECT_CLASS(klass)->finalize = ov_parameter_view_finalize;
}

static void ov_parameter_view_init(OvParameterView* self) {
    self->source = nullptr;
    self->rows = new std::vector<std::pair<GtkWidget*, ov::foundation::Rect>>();
}

// A null source clears the pointer but keeps any rows already placed.
void ov_parameter_view_set_source(OvParameterView* view, ov::platform::ParameterSource* source) {
    view->source = source;
    if (!source) return;
    std::vector<ListInput> inputs;
    for (const auto& key : source->parameterKeys()) {
        ov::foundation::Dictionary attributes = source->parameterAttributes(key);
        auto text = [&](const char* name) {
            const ov::foundation::Value* v = attributes.find(name);
            return v && v->string() ? *v->string() : std::string();
        };
        ListInput input{key, text("type"), text("name"), {}};
        // The label font: the view's own, as a label would draw it.
        PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(view), input.name.c_str());
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // Pango extents are in Pango units and are divided by PANGO_SCALE; the layout comes from
        // the view, so nameSize matches what its labels draw.
        input.nameSize = {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
        g_object_unref(layout);
        inputs.push_back(std::move(input));
    }
    ov::platform::gtk::ListLayout layout = ov::platform::gtk::layoutInputList(inputs);
    // The size request truncates the layout's fractional size.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(layout.size.width),
                                static_cast<int>(layout.size.height));
    for (const ListRow& row : layout.rows) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(box, static_cast<int>(row.frame.size.width), static_cast<int>(row.frame.size.height));
        GtkWidget* label = gtk_label_new(row.name.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 1.0);
        gtk_label_set_selectable(GTK_LABEL(label), FALSE);
        gtk_widget_set_size_request(label, kListLabelWidth, static_cast<int>(row.frame.size.height));
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        // Only the first place; size_allocate recomputes it from the real allocation.
        int y = static_cast<int>(layout.size.height - (row.frame.origin.y + row.frame.size.height));
        gtk_fixed_put(GTK_FIXED(view), box, 0, y);
        gtk_widget_show_all(box);
        view->rows->emplace_back(box, row.frame);
    }
}
