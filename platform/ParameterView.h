#pragma once

// The parameter view: controls for a composition's published inputs, built
// from their attributes, for the user to edit while the composition plays.
// Main thread only.

#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::platform {

class Window;

// What the view edits. The runner stands behind it; edits reach the
// renderer at the start of the next frame.
class ParameterSource {
public:
    virtual ~ParameterSource() = default;
    virtual std::vector<std::string> parameterKeys() const = 0;
    // The input's attributes: type, name, min, max, default, menu items.
    virtual foundation::Dictionary parameterAttributes(const std::string& key) const = 0;
    // The value the input has now (as last set), or null.
    virtual foundation::Value parameterValue(const std::string& key) const = 0;
    // Images come as file URLs.
    virtual void setParameterValue(const std::string& key, const foundation::Value& value) = 0;
};

class ParameterViewDelegate {
public:
    virtual ~ParameterViewDelegate() = default;
    // Asked once per input when the view is built.
    virtual bool parameterViewShouldDisplayParameter(const std::string& key, const foundation::Dictionary& attributes) = 0;
    // After the user changed an input (the source already has the value).
    virtual void parameterViewDidChangeParameter(const std::string& key) = 0;
};

// Built with its rows, asking the delegate which inputs to show. One row
// per displayed input: boolean → check button; index → combo box
// with menu items, else a spin button; number → slider with a spin button
// within min and max (a spin button alone when unbounded); string → entry,
// committed on Enter and when it loses the focus; colour → colour button with
// alpha; image → a button opening a file chooser, a thumbnail, and file
// drops on the row. Structures are never shown. Many rows scroll.
class ParameterView {
public:
    virtual ~ParameterView() = default;
    // Whether any input passes the delegate's filter.
    virtual bool hasParameters() = 0;
    // The heads-up look: no background of its own.
    virtual void setDrawsBackground(bool draws) = 0;
    // Static labels (exactly the plain label kind, not its relatives) white,
    // in one walk over what the view holds now.
    virtual void whitenStaticText() = 0;
    // Fills `window`'s content area.
    virtual void placeIn(Window& window) = 0;
    // Rebuilds the controls' values from the source.
    virtual void reloadValues() = 0;
};

}  // namespace ov::platform
