#pragma once

// Global hot keys: key grabs on the X11 root window through keybinder,
// which grabs every lock-key variant (Caps Lock, Num Lock, Scroll Lock) of
// the combination and watches the root window through a GDK event filter.
// A press is handed to the BackendHost; nothing else runs in the filter.

#include <map>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

class HotKeys {
public:
    explicit HotKeys(BackendHost* host);
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    // False when grabs are impossible here (not X11), the key has no name,
    // or another program holds the combination.
    bool Register(int id, UINT modifiers, UINT key);
    void Unregister(int id);

    // The accelerator text of a combination ("<Ctrl><Alt>Home"), or empty.
    static std::string Accelerator(UINT modifiers, UINT key);

private:
    struct Binding {
        HotKeys* owner;
        int id;
        std::string accelerator;
    };
    static void OnKey(const char* keystring, void* data);

    BackendHost* host_;
    bool supported_ = false;
    std::map<int, std::unique_ptr<Binding>> bindings_;
};

} // namespace platform
