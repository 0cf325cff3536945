// demo-art OUT: draws the demo operator's images, so the repository keeps
// their recipe rather than their pixels.
//
//   OUT/package/config/update.png   the loading window (white is see-through)
//   OUT/package/config/style.png    the sprite sheet: game-window frame pieces,
//                                   button strips, the progress bar's tile
//   OUT/package/config/logo.png     the game window's logo
//   OUT/package/config/9_n.png, 9_d.png   the loading window's close button
//   OUT/resources/images/*.png      what the demo game movie loads through
//                                   the local resource server

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/bitmap.h"
#include "platform/canvas.h"

using namespace platform;

namespace {

uint32_t Argb(int a, int r, int g, int b) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// A vertical blend from `top` to `bottom` over a rectangle.
void Gradient(Bitmap& image, RECT r, COLORREF top, COLORREF bottom) {
    for (int y = r.top; y < r.bottom; ++y) {
        double t = r.Height() > 1 ? double(y - r.top) / (r.Height() - 1) : 0;
        auto mix = [&](int a, int b) { return static_cast<int>(a + (b - a) * t); };
        uint32_t c =
            Argb(255, mix(GetRValue(top), GetRValue(bottom)),
                 mix(GetGValue(top), GetGValue(bottom)), mix(GetBValue(top), GetBValue(bottom)));
        for (int x = r.left; x < r.right; ++x)
            image.SetPixel(x, y, c);
    }
}

void Text(Bitmap& image, int x, int y, const std::wstring& text, COLORREF color,
          bool bold = false) {
    Canvas dc(image);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(color);
    dc.SelectFont(bold ? BoldGuiFont() : DefaultGuiFont());
    dc.TextOut(x, y, text);
}

bool Save(const Bitmap& image, const std::string& path) {
    if (image.SavePng(path))
        return true;
    std::fprintf(stderr, "demo-art: cannot write %s\n", path.c_str());
    return false;
}

// The loading window: a rounded panel on white, which the window shows as
// see-through.
Bitmap UpdateImage() {
    const int w = 400, h = 170, radius = 18;
    Bitmap image(w, h, 0xFFFFFFFFu);
    Gradient(image, RECT{0, 0, w, h}, RGB(28, 40, 78), RGB(12, 18, 40));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int dx = std::max({radius - x, 0, x - (w - 1 - radius)});
            int dy = std::max({radius - y, 0, y - (h - 1 - radius)});
            if (dx * dx + dy * dy > radius * radius)
                image.SetPixel(x, y, 0xFFFFFFFFu);
        }
    Text(image, 24, 18, L"Demo Game", RGB(230, 236, 255), true);
    return image;
}

// Three faces (normal, down, over) stacked with a 2-pixel interval.
void ButtonStrip(Bitmap& sheet, int x, int y, int w, int h, COLORREF base,
                 const std::wstring& label) {
    for (int face = 0; face < 3; ++face) {
        int top = y + face * (h + 2);
        COLORREF light = RGB(std::min(255, GetRValue(base) + 50 * (face == 2)),
                             std::min(255, GetGValue(base) + 50 * (face == 2)),
                             std::min(255, GetBValue(base) + 50 * (face == 2)));
        COLORREF dark = RGB(GetRValue(base) / 2, GetGValue(base) / 2, GetBValue(base) / 2);
        Gradient(sheet, RECT{x, top, x + w, top + h}, face == 1 ? dark : light,
                 face == 1 ? light : dark);
        Canvas dc(sheet);
        dc.FrameRect(RECT{x, top, x + w, top + h}, RGB(10, 14, 30));
        if (!label.empty()) {
            dc.SetBkMode(TRANSPARENT);
            dc.SetTextColor(RGB(255, 255, 255));
            dc.DrawText(label, RECT{x, top, x + w, top + h},
                        DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    }
}

// The sprite sheet; the settings name each piece by its rectangle.
Bitmap StyleSheet() {
    Bitmap sheet(256, 256, Argb(255, 255, 0, 255));
    // Frame: corners of different widths, a band 34 high, thin edges.
    Gradient(sheet, RECT{0, 0, 40, 34}, RGB(70, 90, 160), RGB(30, 40, 90));   // 1 top-left
    Gradient(sheet, RECT{40, 0, 56, 34}, RGB(60, 80, 150), RGB(25, 35, 80));  // 2 top band
    Gradient(sheet, RECT{56, 0, 80, 34}, RGB(90, 70, 160), RGB(40, 30, 90));  // 3 top-right
    Gradient(sheet, RECT{0, 40, 6, 56}, RGB(40, 50, 110), RGB(40, 50, 110));  // 4 left
    Gradient(sheet, RECT{8, 40, 14, 56}, RGB(40, 50, 110), RGB(40, 50, 110)); // 5 right
    Gradient(sheet, RECT{16, 40, 26, 48}, RGB(30, 40, 90), RGB(20, 25, 60));  // 6 bottom-left
    Gradient(sheet, RECT{28, 40, 44, 48}, RGB(30, 40, 90), RGB(20, 25, 60));  // 7 bottom
    Gradient(sheet, RECT{46, 40, 56, 48}, RGB(30, 40, 90), RGB(20, 25, 60));  // 8 bottom-right
    // Buttons: 10 link, 11 close, 12 maximise, 13 minimise, 14 hide, 15 restore,
    // 16 settings, 20 changing link, 21 blinking.
    ButtonStrip(sheet, 0, 60, 60, 20, RGB(40, 140, 90), L"");
    ButtonStrip(sheet, 64, 60, 20, 20, RGB(190, 50, 50), L"x");
    ButtonStrip(sheet, 88, 60, 20, 20, RGB(70, 90, 170), L"+");
    ButtonStrip(sheet, 112, 60, 20, 20, RGB(70, 90, 170), L"_");
    ButtonStrip(sheet, 136, 60, 20, 20, RGB(70, 90, 170), L"v");
    ButtonStrip(sheet, 160, 60, 20, 20, RGB(70, 90, 170), L"=");
    ButtonStrip(sheet, 184, 60, 20, 20, RGB(120, 100, 40), L"*");
    ButtonStrip(sheet, 0, 130, 60, 20, RGB(40, 110, 150), L"");
    ButtonStrip(sheet, 64, 130, 60, 20, RGB(200, 120, 30), L"");
    // The progress bar's tile: green with a light stripe.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sheet.SetPixel(208 + x, 60 + y,
                           (x + y) % 8 < 2 ? Argb(255, 120, 230, 140) : Argb(255, 40, 170, 80));
    return sheet;
}

Bitmap Logo() {
    Bitmap logo(90, 26, 0);
    Gradient(logo, RECT{0, 0, 90, 26}, RGB(250, 200, 60), RGB(220, 120, 20));
    Text(logo, 8, 5, L"DEMO", RGB(40, 20, 0), true);
    return logo;
}

Bitmap CloseFace(bool down) {
    Bitmap face(22, 22, Argb(255, 28, 40, 78));
    for (int i = 5; i < 17; ++i)
        for (int t = -1; t <= 1; ++t) {
            COLORREF c = down ? RGB(255, 120, 120) : RGB(230, 236, 255);
            face.SetPixel(i, std::clamp(i + t, 0, 21), ArgbFromColor(c));
            face.SetPixel(i, std::clamp(21 - i + t, 0, 21), ArgbFromColor(c));
        }
    return face;
}

// The game's pictures: a map, a hero and a coin, each distinct at a glance.
Bitmap Map() {
    Bitmap map(240, 160, 0);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            double h = std::sin(x / 17.0) + std::cos(y / 13.0) + std::sin((x + y) / 29.0);
            map.SetPixel(x, y,
                         h > 1.2   ? Argb(255, 120, 110, 100)
                         : h > 0.1 ? Argb(255, 60, 150, 70)
                                   : Argb(255, 40, 90, 190));
        }
    return map;
}

Bitmap Disc(int size, COLORREF inner, COLORREF outer) {
    Bitmap disc(size, size, 0);
    disc.hasAlpha = true;
    double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double d = std::hypot(x + 0.5 - r, y + 0.5 - r) / r;
            if (d > 1)
                continue;
            COLORREF c = d < 0.6 ? inner : outer;
            disc.SetPixel(x, y, ArgbFromColor(c));
        }
    return disc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-art OUT\n");
        return 2;
    }
    std::string out = argv[1];
    for (const char* dir : {"", "/package", "/package/config", "/resources", "/resources/images"})
        mkdir((out + dir).c_str(), 0755);
    std::string config = out + "/package/config/", images = out + "/resources/images/";
    bool ok = Save(UpdateImage(), config + "update.png") &&
              Save(StyleSheet(), config + "style.png") && Save(Logo(), config + "logo.png") &&
              Save(CloseFace(false), config + "9_n.png") &&
              Save(CloseFace(true), config + "9_d.png") && Save(Map(), images + "map.png") &&
              Save(Disc(48, RGB(250, 220, 180), RGB(200, 60, 60)), images + "hero.png") &&
              Save(Disc(24, RGB(255, 230, 90), RGB(200, 150, 20)), images + "coin.png");
    return ok ? 0 : 1;
}
