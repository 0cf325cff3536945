#pragma once

#include <string>

namespace platform {

// A font description (what a LOGFONT says): face, character height in
// pixels, weight (400 normal, 700 bold).
struct Font {
    std::wstring face = L"WenQuanYi Micro Hei";
    int height = 12;
    int weight = 400;
    bool operator==(const Font& o) const {
        return face == o.face && height == o.height && weight == o.weight;
    }
};

// The default GUI font and its bold variant.
inline Font DefaultGuiFont() {
    return Font{};
}
inline Font BoldGuiFont() {
    Font f;
    f.weight = 700;
    return f;
}

} // namespace platform
