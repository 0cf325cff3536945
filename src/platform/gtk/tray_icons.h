#pragma once

// Tray icons on the GTK desktop. Where a StatusNotifierWatcher is on the
// session bus, an icon is a StatusNotifierItem of its own (a connection,
// a well-known name and the item object at /StatusNotifierItem), which
// the desktop's panel shows: Activate is a left click, ContextMenu and
// SecondaryActivate a right click. Without a watcher, an XEmbed status
// icon stands in when a system tray manager owns its selection; with
// neither, no icon can show.

#include <map>
#include <memory>

#include "platform/backend.h"

namespace platform {

class TrayIcons {
public:
    explicit TrayIcons(BackendHost* host);
    ~TrayIcons();
    TrayIcons(const TrayIcons&) = delete;
    TrayIcons& operator=(const TrayIcons&) = delete;

    bool Apply(DWORD operation, const TrayIconData& data);

    class Icon;

private:
    BackendHost* host_;
    std::map<UINT, std::unique_ptr<Icon>> icons_; // by icon id
    unsigned serial_ = 0;
};

} // namespace platform
