#pragma once

// A tooltip: a small popup that shows a tool's text when the cursor rests
// on the tool. The owner relays its mouse messages to it.

#include <map>

#include "platform/window.h"

namespace platform {

class ToolTipCtrl : public Window {
public:
    static constexpr UINT kShowDelayMs = 500;

    BOOL Create(Window* owner, DWORD style = 0);
    BOOL AddTool(Window* tool, const std::wstring& text);
    void UpdateTipText(const std::wstring& text, Window* tool);
    void Activate(BOOL active) { active_ = active != FALSE; }
    void RelayEvent(MSG* msg);
    // The text of a tool, or empty.
    std::wstring GetText(Window* tool) const;
    bool IsActive() const { return active_; }

    void OnTimer(UINT id) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(Canvas& dc) override;

private:
    std::map<Window*, std::wstring> tools_;
    bool active_ = false;
    Window* pending_ = nullptr;
    WindowHandle pendingHandle_;
};

} // namespace platform
