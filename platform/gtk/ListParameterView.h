#pragma once

// The list-style parameter view: a column of right-aligned labels, one per
// input, for user-interface files to place (GtkBuilder class
// "OvParameterView"). Rows hold labels only.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "foundation/Value.h"
#include "platform/ParameterView.h"

namespace ov::platform::gtk {

struct ListInput {
    std::string key, type, name;
    foundation::Size nameSize;  // the name measured in the label font
};
struct ListRow {
    std::string key, name;
    foundation::Rect frame;  // in the view, y up from its bottom edge
};
struct ListLayout {
    foundation::Size size;
    std::vector<ListRow> rows;
};

// Protocol inputs are left out; structures are measured (the widest name
// sets the width) but get no row; image rows are 64 high, the others as high
// as their name, truncated. Rows stack from the top, 320 wide.
ListLayout layoutInputList(const std::vector<ListInput>& inputs);

}  // namespace ov::platform::gtk

G_BEGIN_DECLS
#define OV_TYPE_PARAMETER_VIEW (ov_parameter_view_get_type())
G_DECLARE_FINAL_TYPE(OvParameterView, ov_parameter_view, OV, PARAMETER_VIEW, GtkFixed)
G_END_DECLS

// Lists the source's inputs (adding rows; rows of an earlier call stay). The
// source must outlive the view or be replaced.
void ov_parameter_view_set_source(OvParameterView* view, ov::platform::ParameterSource* source);
