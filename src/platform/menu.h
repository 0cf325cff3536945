#pragma once

#include <string>
#include <vector>

#include "platform/constants.h"

namespace platform {

class Window;

// A popup menu: string items with command ids, check marks and separators.
class Menu {
public:
    struct Item {
        UINT id = 0;
        std::wstring text;
        UINT flags = MF_STRING;
    };

    BOOL AppendMenu(UINT flags, UINT id, const std::wstring& text) {
        items_.push_back(Item{id, text, flags});
        return TRUE;
    }
    const std::vector<Item>& Items() const { return items_; }
    bool IsChecked(UINT id) const {
        for (const auto& i : items_)
            if (i.id == id)
                return (i.flags & MF_CHECKED) != 0;
        return false;
    }

    // Shows the menu at (x, y) in screen coordinates. The chosen command is
    // returned with TPM_RETURNCMD, otherwise posted to the owner as
    // WM_COMMAND; 0 when nothing was chosen.
    UINT TrackPopupMenu(UINT flags, int x, int y, Window* owner) const;

private:
    std::vector<Item> items_;
};

} // namespace platform
