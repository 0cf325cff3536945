#pragma once

// The wrapper of the Flash control: a window that hosts the control and
// passes the dispatch members through. The owner hears the control's events
// (FSCommand, FlashCall) through its event sink, by the control's id.

#include <string>

#include "platform/flash/flash_player.h"
#include "platform/window.h"

namespace game {

class CShockwaveFlash : public platform::Window {
public:
    // Creates the control window (CreateControl with the Flash class id).
    bool Create(const std::wstring& name, platform::DWORD style, const platform::RECT& rect,
                platform::Window* parent, platform::UINT id);

    // The control's interfaces; null when the control was never created.
    platform::IShockwaveFlash* Flash() const;
    platform::IPersistStreamInit* Persistence() const;

    void Play();
    void Stop();
    bool IsPlaying() const;
    // The movie function's answer; a failure is returned, never raised.
    platform::HRESULT CallFunction(const std::wstring& request, std::wstring* answer = nullptr);
    void DisableLocalSecurity();
};

} // namespace game
