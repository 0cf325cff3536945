#pragma once

// Composes top-level windows into one picture of the screen, as a
// compositing window manager would: bottom to top, minimised and hidden
// windows left out, colour-key pixels and regions see-through, per-pixel
// alpha and constant opacity blended over what lies below. The headless
// desktop's screenshots are made with it.

#include <memory>
#include <vector>

#include "platform/bitmap.h"

namespace platform {

class Window;

std::unique_ptr<Bitmap> ComposeScreen(const std::vector<Window*>& bottomToTop, SIZE screen,
                                      COLORREF background);

} // namespace platform
