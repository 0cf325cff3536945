/*
 * Registers global key combinations through keybinder under ids the caller picks. Each id owns a
 * heap Binding whose address is the callback data, so OnKey can recover the owner and id and pass
 * the press to the host's HotKeyPressed. Accelerator turns a modifier mask and virtual key into
 * the text keybinder parses.
 */
#include "platform/gtk/hot_keys.h"

#include "platform/gtk/key_codes.h"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace platform {

HotKeys::HotKeys(BackendHost* host) : host_(host) {
    keybinder_init();
    // Checked once here; Register refuses every combination while this is false.
    supported_ = keybinder_supported();
}

HotKeys::~HotKeys() {
    // Unregister erases the first entry on each pass, so the loop ends, and every grab is released
    // before its Binding record is freed.
    while (!bindings_.empty())
        Unregister(bindings_.begin()->first);
}

std::string HotKeys::Accelerator(UINT modifiers, UINT key) {
    unsigned keyval = KeyvalFromVirtualKey(static_cast<int>(key));
    const char* name = keyval ? gdk_keyval_name(keyval) : nullptr;
    if (!name)
        return {};
    // Modifiers always come in the order Ctrl, Alt, Shift, Super. For example,
    // MOD_CONTROL|MOD_SHIFT with 'A' gives "<Ctrl><Shift>a", because the key maps to the
    // lower-case keyval.
    std::string text;
    if (modifiers & MOD_CONTROL)
        text += "<Ctrl>";
    if (modifiers & MOD_ALT)
        text += "<Alt>";
    if (modifiers & MOD_SHIFT)
        text += "<Shift>";
    if (modifiers & MOD_WIN)
        text += "<Super>";
    return text + name;
}

bool HotKeys::Register(int id, UINT modifiers, UINT key) {
    std::string accelerator = Accelerator(modifiers, key);
    // A duplicate id is refused rather than rebound.
    if (!supported_ || accelerator.empty() || bindings_.count(id))
        return false;
    // The record lives on the heap so keybinder's pointer to it stays valid while the map changes;
    // if the bind fails, the unique_ptr frees it.
    auto binding = std::make_unique<Binding>(Binding{this, id, accelerator});
    if (!keybinder_bind_full(accelerator.c_str(), OnKey, binding.get(), nullptr))
        return false;
    bindings_[id] = std::move(binding);
    return true;
}

void HotKeys::Unregister(int id) {
    auto it = bindings_.find(id);
    if (it == bindings_.end())
        return;
    // The grab is released before the record is erased, so no callback can reach a freed Binding.
    keybinder_unbind(it->second->accelerator.c_str(), OnKey);
    bindings_.erase(it);
}

void HotKeys::OnKey(const char*, void* data) {
    auto* binding = static_cast<Binding*>(data);
    // With no host, the press is dropped.
    if (binding->owner->host_)
        binding->owner->host_->HotKeyPressed(binding->id);
}

} // namespace platform
