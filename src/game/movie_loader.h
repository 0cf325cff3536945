#pragma once

// Putting a movie into the Flash control: from a stream, from the package
// (the intro movie), and from the cache directory (the enciphered game
// movie).

#include <string>

#include "platform/com.h"

namespace app {
class ConfigPackage;
}

namespace platform {
class Window;
}

namespace game {

class CShockwaveFlash;

// InitNew, Load with the stream, Play, show; with the flag, DisableLocalSecurity
// too. False when there is no control or stream; the results of InitNew and
// Load are not examined.
bool LoadMovieFromStream(CShockwaveFlash* flash, platform::IStream* stream,
                         bool disableLocalSecurity);

// The intro movie from the package ("读取图片失败" / "启动失败" when it is missing).
bool LoadPackageMovie(CShockwaveFlash* flash, app::ConfigPackage& package,
                      const std::string& entry);

// The game movie: cacheDir + swf, deciphered with the key. Silently false when
// the file is missing, empty, short or changes size while read; "load game
// main engineer error" (owned by `owner`) when deciphering yields nothing.
bool LoadGameMovie(CShockwaveFlash* flash, const std::wstring& path, const std::string& key,
                   platform::Window* owner);

} // namespace game
