#pragma once

// A window region: a union of rectangles, in the coordinates of the window
// it is given to (its window rectangle's top-left corner is 0, 0).

#include <vector>

#include "platform/types.h"

namespace platform {

class Region {
public:
    Region() = default;
    explicit Region(const RECT& r) { AddRect(r); }

    // RGN_OR with one rectangle; empty rectangles add nothing.
    void AddRect(const RECT& r) {
        if (!r.IsEmpty())
            rects_.push_back(r);
    }
    bool Contains(POINT p) const {
        for (const auto& r : rects_)
            if (r.Contains(p))
                return true;
        return false;
    }
    bool IsEmpty() const { return rects_.empty(); }
    const std::vector<RECT>& Rects() const { return rects_; }
    RECT Bounds() const {
        if (rects_.empty())
            return RECT{};
        RECT b = rects_[0];
        for (const auto& r : rects_) {
            b.left = r.left < b.left ? r.left : b.left;
            b.top = r.top < b.top ? r.top : b.top;
            b.right = r.right > b.right ? r.right : b.right;
            b.bottom = r.bottom > b.bottom ? r.bottom : b.bottom;
        }
        return b;
    }

private:
    std::vector<RECT> rects_;
};

} // namespace platform
