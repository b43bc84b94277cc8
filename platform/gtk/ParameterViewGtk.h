#pragma once

// The parameter view on GTK: a scrolled grid, one row per input, a label and
// a control. Controls write to the source as the user edits and then tell the
// delegate.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ParameterView.h"

namespace ov::platform::gtk {

class ParameterViewGtk final : public ParameterView {
public:
    ParameterViewGtk(ParameterSource& source, ParameterViewDelegate& delegate);
    ~ParameterViewGtk() override;
    ParameterViewGtk(const ParameterViewGtk&) = delete;
    ParameterViewGtk& operator=(const ParameterViewGtk&) = delete;

    bool hasParameters() override { return !rows_.empty(); }
    void setDrawsBackground(bool draws) override;
    void whitenStaticText() override;
    void placeIn(Window& window) override;
    void reloadValues() override;

    GtkWidget* widget() const { return scroller_; }
    // The rows' keys, in order (tests).
    std::vector<std::string> keys() const;
    // The control of a row (tests drive it as a user would); null for none.
    GtkWidget* control(const std::string& key) const;

    struct Row;

private:
    void addRow(const std::string& key, const foundation::Dictionary& attributes);
    void showValue(Row& row);

    ParameterSource& source_;
    ParameterViewDelegate& delegate_;
    GtkWidget* scroller_;  // a reference of our own
    GtkWidget* grid_;
    GtkCssProvider* css_;
    std::vector<std::unique_ptr<Row>> rows_;
};

// Turns every label of exactly the plain label type under `widget` white
// (subtypes, and editable fields, keep their colour): depth first, each
// widget before what it holds.
void whitenLabels(GtkWidget* widget);

}  // namespace ov::platform::gtk
