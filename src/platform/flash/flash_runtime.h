#pragma once

// What a real desktop's Flash control needs from whoever starts the
// program: the files of the Flash runtime's web build (Ruffle: ruffle.js,
// its scripts and WebAssembly), which the launcher's package carries under
// player/, and the names of the container functions its movies call through
// ExternalInterface. A web page has to define a function before a movie can
// call it, so the control can only raise FlashCall for names it was told.
//
// Set on the user-interface thread before the control is made; read by it.

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Reads one file of the runtime by its name ("ruffle.js"); false when there is none.
using FlashRuntimeReader = std::function<bool(const std::string& name, std::string* bytes)>;

// Null: there is no runtime, and the desktop's Flash control is the stand-in.
void SetFlashRuntimeFiles(FlashRuntimeReader reader);
// Whether a runtime was given (its ruffle.js can be read).
bool HasFlashRuntime();
bool ReadFlashRuntimeFile(const std::string& name, std::string* bytes);

void AddFlashContainerFunction(const std::string& name);
std::vector<std::string> FlashContainerFunctions();

} // namespace platform
