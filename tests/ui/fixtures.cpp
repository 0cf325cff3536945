/*
 * Looks for one exact colour anywhere in a rectangle of a screenshot; right and bottom edges are
 * excluded, and an empty rectangle gives false.
 */
#include "fixtures.h"

namespace ui_fixtures {

bool AnyPixel(const platform::Bitmap& screen, platform::RECT r, platform::COLORREF color) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (screen.PixelColor(x, y) == color)
                return true;
    return false;
}

} // namespace ui_fixtures
