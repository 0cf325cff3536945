#pragma once

// Text conversions used across the launcher. They live at the bottom of the
// tree, in the platform layer, and are named here for the product's code.
// Each returns an owned string, so no two threads ever share a conversion
// buffer. The "ANSI" and "OEM" code pages are both the locale's character
// set (a plain C locale is taken as UTF-8); characters that cannot be
// converted become '?' in narrow text and U+FFFD in wide text.

#include "platform/text.h"

namespace zolib::string {

using platform::text::AnsiToWide;
using platform::text::LocaleCharset;
using platform::text::OemToWide;
using platform::text::PathToWide;
using platform::text::Utf8ToWide;
using platform::text::WideToAnsi;
using platform::text::WideToOem;
using platform::text::WideToPath;
using platform::text::WideToUtf8;

} // namespace zolib::string
