/*
 * Draws a 32×32 icon once into a function-local static that every caller shares: pixels within
 * radius 8 of (16, 16) are gold, those within radius 15 blue, and the rest stay as constructed.
 */
#include "ui/app_icon.h"

namespace ui {

// A gold disc in a blue ring, drawn once.
std::shared_ptr<platform::Bitmap> AppIcon() {
    static std::shared_ptr<platform::Bitmap> icon = [] {
        auto b = std::make_shared<platform::Bitmap>(32, 32, 0);
        b->hasAlpha = true;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                int dx = x - 16, dy = y - 16;
                if (dx * dx + dy * dy <= 15 * 15)
                    b->SetPixel(x, y, dx * dx + dy * dy <= 8 * 8 ? 0xFFF8C040u : 0xFF3050A0u);
            }
        return b;
    }();
    return icon;
}

} // namespace ui
