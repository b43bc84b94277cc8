/*
 * Turns an ICC byte string into a ColorProfile by opening it with LittleCMS, keeping a copy of the
 * bytes, mapping the profile's colour space to a model (anything but RGB, gray, CMYK or Lab
 * becomes Other) and reading its English description.
 */
#include "platform/gtk/ColorProfile.h"

#include <lcms2.h>

namespace ov::platform::gtk {

std::optional<ColorProfile> colorProfileFromICC(std::span<const std::uint8_t> icc) {
    if (icc.empty()) return std::nullopt;
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile) return std::nullopt;
    ColorProfile result;
    result.icc.assign(icc.begin(), icc.end());
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: result.model = ColorProfile::Model::RGB; break;
    case cmsSigGrayData: result.model = ColorProfile::Model::Gray; break;
    case cmsSigCmykData: result.model = ColorProfile::Model::CMYK; break;
    case cmsSigLabData: result.model = ColorProfile::Model::Lab; break;
    default: result.model = ColorProfile::Model::Other; break;
    }
    char description[256] = {};
    // A profile without a readable description leaves the field empty.
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description) > 0) {
        result.description = description;
    }
    cmsCloseProfile(profile);
    return result;
}

}  // namespace ov::platform::gtk
