#include <map>
#include <mutex>

#include "platform/com.h"
#include "platform/desktop.h"
#include "platform/flash/flash_player.h"
#include "platform/web/headless_web_browser.h"

namespace platform {
namespace {

std::mutex g_lock;

std::map<std::wstring, ControlFactory>& Classes() {
    static std::map<std::wstring, ControlFactory> classes = {
        {kShockwaveFlashClsid, [] { return std::make_unique<FlashPlayer>(); }},
        {kWebBrowserClsid, [] { return std::make_unique<HeadlessWebBrowser>(); }},
    };
    return classes;
}

} // namespace

// The backend may bring a control of its own for a class (a real desktop's
// player); otherwise the platform's stand-in serves.
std::unique_ptr<Control> CreateControlObject(const std::wstring& clsid) {
    if (Desktop* desktop = Desktop::Find())
        if (std::unique_ptr<Control> control = desktop->backend().CreateControl(clsid))
            return control;
    ControlFactory factory;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Classes().find(clsid);
        if (it == Classes().end())
            return nullptr;
        factory = it->second;
    }
    return factory();
}

void RegisterControlClass(const std::wstring& clsid, ControlFactory factory) {
    std::lock_guard<std::mutex> guard(g_lock);
    Classes()[clsid] = std::move(factory);
}

} // namespace platform
