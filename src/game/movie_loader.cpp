/*
 * Puts a movie into the Flash control through an in-memory stream, from either a package entry or
 * a file on disk that is deciphered with the movie cipher. Both paths end in LoadMovieFromStream,
 * which needs a created control that exposes its persistence interface, and only the deciphered
 * game movie has local security disabled. A failed package read shows a message box, while a
 * failed disk read returns false without one.
 */
#include "game/movie_loader.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "app/config_package.h"
#include "game/flash_memory_stream.h"
#include "game/movie_cipher.h"
#include "game/shockwave_flash.h"
#include "platform/desktop.h"
#include "platform/text.h"

namespace game {

using namespace platform;

bool LoadMovieFromStream(CShockwaveFlash* flash, IStream* stream, bool disableLocalSecurity) {
    if (!flash || !stream || !flash->GetControlUnknown())
        return false;
    IPersistStreamInit* persist = flash->Persistence();
    if (!flash->Flash() || !persist)
        return false;
    // The control is reset to a new state, and only then given the stream and started.
    persist->InitNew();
    persist->Load(stream);
    flash->Play();
    flash->ShowWindow(SW_SHOW);
    if (disableLocalSecurity)
        flash->DisableLocalSecurity();
    return true;
}

bool LoadPackageMovie(CShockwaveFlash* flash, app::ConfigPackage& package,
                      const std::string& entry) {
    if (!flash || !flash->Persistence())
        return false;
    std::vector<char> bytes;
    // ReadEntry is given app::MemoryZip::kMaxMovieBytes as its limit; any failure shows the
    // startup-failed box.
    if (!package.ReadEntry(entry, &bytes, app::MemoryZip::kMaxMovieBytes)) {
        MessageBox(nullptr, L"读取图片失败", app::kStartupFailedCaption, MB_OK);
        return false;
    }
    // The stream reads from bytes, which stays alive until LoadMovieFromStream has returned.
    FlashMemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
    return LoadMovieFromStream(flash, &stream, false);
}

namespace {

// The whole file in one read of its size; a file that is empty, shorter, or
// longer than it was a moment ago is refused.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* out) {
    // The wide path is converted with WideToPath, and the unique_ptr closes the file on every
    // return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(text::WideToPath(path).c_str(), "rb"),
                                               std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    long length = std::ftell(file.get());
    // ftell gives -1 on error and 0 for an empty file, and both are refused, as is a file above
    // kMaxMovieBytes.
    if (length <= 0 || static_cast<unsigned long>(length) > kMaxMovieBytes ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    out->resize(static_cast<size_t>(length));
    if (std::fread(out->data(), 1, out->size(), file.get()) != out->size())
        return false;
    // A one-byte read after the expected length returns 0 only at end of file, so the file must
    // end exactly at length.
    uint8_t extra;
    return std::fread(&extra, 1, 1, file.get()) == 0;
}

} // namespace

bool LoadGameMovie(CShockwaveFlash* flash, const std::wstring& path, const std::string& key,
                   Window* owner) {
    std::vector<uint8_t> input;
    if (!ReadWholeFile(path, &input))
        return false;
    // DecipherGameMovie writes n bytes into out, so the buffer must hold at least input.size().
    std::vector<uint8_t> output(input.size() + 200);
    long produced = DecipherGameMovie(input.data(), input.size(), key, output.data());
    // Frees the enciphered copy before the control loads, so both buffers are not held at once.
    input = {};
    // produced is n or -1, and n is never 0 here because ReadWholeFile refuses empty files, so
    // only -1 reaches the box.
    if (produced <= 0) {
        MessageBox(owner, L"load game main engineer error", L"", MB_OK);
        return false;
    }
    // The stream covers only the first produced bytes of output.
    FlashMemoryStream stream(output.data(), static_cast<uint32_t>(produced));
    return LoadMovieFromStream(flash, &stream, true);
}

} // namespace game
