/*
 * Wraps the hosted Flash control and looks up its interface again on every call through
 * GetControlUnknown and Query. Before Create succeeds, or whenever the query yields null, Play,
 * Stop and DisableLocalSecurity do nothing, IsPlaying reports false and CallFunction returns
 * E_FAIL.
 */
#include "game/shockwave_flash.h"

namespace game {

using namespace platform;

bool CShockwaveFlash::Create(const std::wstring& name, DWORD style, const RECT& rect,
                             Window* parent, UINT id) {
    return CreateControl(kShockwaveFlashClsid, name, style, rect, parent, id);
}

IShockwaveFlash* CShockwaveFlash::Flash() const {
    Control* control = GetControlUnknown();
    return control ? control->Query<IShockwaveFlash>() : nullptr;
}

IPersistStreamInit* CShockwaveFlash::Persistence() const {
    Control* control = GetControlUnknown();
    return control ? control->Query<IPersistStreamInit>() : nullptr;
}

void CShockwaveFlash::Play() {
    if (IShockwaveFlash* flash = Flash())
        flash->Play();
}

void CShockwaveFlash::Stop() {
    if (IShockwaveFlash* flash = Flash())
        flash->Stop();
}

bool CShockwaveFlash::IsPlaying() const {
    // playing stays false when there is no control, or when the control does not write it.
    bool playing = false;
    if (IShockwaveFlash* flash = Flash())
        flash->IsPlaying(&playing);
    return playing;
}

HRESULT CShockwaveFlash::CallFunction(const std::wstring& request, std::wstring* answer) {
    IShockwaveFlash* flash = Flash();
    if (!flash)
        return E_FAIL;
    // A null answer is replaced by this local, so the control always has somewhere to put its
    // reply, which is then dropped.
    std::wstring ignored;
    return flash->CallFunction(request, answer ? answer : &ignored);
}

void CShockwaveFlash::DisableLocalSecurity() {
    if (IShockwaveFlash* flash = Flash())
        flash->DisableLocalSecurity();
}

} // namespace game
