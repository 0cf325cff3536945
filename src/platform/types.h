#pragma once

// Plain value types of the platform layer, shaped after what the product's
// window classes expect: rectangles and points in pixels, 0x00BBGGRR colours,
// message parameters.

#include <cstdint>

namespace platform {

using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int;
using COLORREF = uint32_t; // 0x00BBGGRR
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr int GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr int GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}

struct POINT {
    int x = 0, y = 0;
    bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
    bool operator!=(const POINT& o) const { return !(*this == o); }
};

struct SIZE {
    int cx = 0, cy = 0;
};

struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    void Offset(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void Inflate(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    RECT Intersect(const RECT& o) const;
    bool operator==(const RECT& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const RECT& o) const { return !(*this == o); }
};

inline RECT RECT::Intersect(const RECT& o) const {
    RECT r{left > o.left ? left : o.left, top > o.top ? top : o.top,
           right < o.right ? right : o.right, bottom < o.bottom ? bottom : o.bottom};
    if (r.IsEmpty())
        return RECT{};
    return r;
}

constexpr LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int low, int high) {
    return static_cast<WPARAM>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr int LOWORD(uintptr_t v) {
    return static_cast<int>(v & 0xFFFF);
}
constexpr int HIWORD(uintptr_t v) {
    return static_cast<int>((v >> 16) & 0xFFFF);
}
// Signed coordinates packed into an LPARAM.
constexpr int GET_X_LPARAM(LPARAM v) {
    return static_cast<int16_t>(v & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM v) {
    return static_cast<int16_t>((v >> 16) & 0xFFFF);
}

class Window;

// How other threads and queued messages name a window: a slot of the window
// table and the generation of that slot. A slot is reused by later windows,
// its generation never: a handle of a destroyed window names nothing, even
// when a new window lives at the same address.
struct WindowHandle {
    uint32_t slot = 0; // 0: no window
    uint32_t generation = 0;

    explicit operator bool() const { return slot != 0; }
    bool operator==(const WindowHandle& o) const {
        return slot == o.slot && generation == o.generation;
    }
    bool operator!=(const WindowHandle& o) const { return !(*this == o); }
    uint64_t Packed() const { return (static_cast<uint64_t>(generation) << 32) | slot; }
    static WindowHandle Unpack(uint64_t v) {
        return WindowHandle{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
    }
};

struct MSG {
    Window* hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint64_t time = 0;
    POINT pt; // cursor position in screen coordinates when posted
};

struct WINDOWPOS {
    Window* hwnd = nullptr;
    Window* hwndInsertAfter = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

struct WINDOWPLACEMENT {
    UINT showCmd = 0;
    RECT rcNormalPosition;
};

struct CREATESTRUCT {
    Window* parent = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0, exStyle = 0;
    const wchar_t* name = L"";
};

struct BLENDFUNCTION {
    BYTE BlendOp = 0;
    BYTE BlendFlags = 0;
    BYTE SourceConstantAlpha = 255;
    BYTE AlphaFormat = 0;
};

class Canvas;

struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    Window* hwndItem = nullptr;
    Canvas* hDC = nullptr;
    RECT rcItem;
};

struct TRACKMOUSEEVENT {
    DWORD dwFlags = 0;
    Window* hwndTrack = nullptr;
};

} // namespace platform
