#pragma once

// The branding package: a ZIP archive appended to the launcher's own
// executable, open for the life of the process. Its entries are the
// settings text, the PNG images of every window and the intro movie.
// Also the small text and file helpers the whole program shares.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/memory_zip.h"
#include "platform/bitmap.h"

namespace app {

// The caption of every start-up failure box.
extern const wchar_t kStartupFailedCaption[];

class ConfigPackage {
public:
    ConfigPackage() = default;
    virtual ~ConfigPackage();
    ConfigPackage(const ConfigPackage&) = delete;
    ConfigPackage& operator=(const ConfigPackage&) = delete;

    // Maps the running executable and opens the package appended to it.
    // Failures show their message box (caption "启动失败") where they have one.
    bool OpenPackage();
    // The same for any launcher file (tests and tools).
    bool OpenPackageFile(const std::string& path);
    bool IsOpen() const { return zip_.IsOpen(); }

    // An entry's bytes; false when the archive has no entry of exactly that name.
    // Never more than maxBytes (settings and images are small; the intro
    // movie asks for more).
    bool ReadEntry(const std::string& name, std::vector<char>* out,
                   uint64_t maxBytes = MemoryZip::kMaxEntryBytes);
    // A package PNG; straight alpha is kept. Null after the message
    // "读取图片失败" when the entry is missing, null without one when it
    // does not decode.
    std::unique_ptr<platform::Bitmap> LoadPackageImage(const std::string& name);
    std::unique_ptr<platform::Bitmap> LoadPackageBitmap(const std::string& name) {
        return LoadPackageImage(name);
    }

    // The mapped executable (for its signature).
    const uint8_t* MappedBytes() const { return static_cast<const uint8_t*>(view_); }
    size_t MappedSize() const { return size_; }

private:
    void* view_ = nullptr;
    size_t size_ = 0;
    MemoryZip zip_;
};

// Hands the Flash runtime the package carries (its player/ entries, read
// from the mapped package when the control asks) to the platform, for a
// desktop whose Flash control plays movies in a web view; a package without
// player/ruffle.js hands over none. The package must stay open while the
// platform may read.
void OfferFlashRuntime(ConfigPackage& package);

// --- shared helpers ---
std::wstring Utf8ToWide(const std::string& text);
// 1 after converting into the buffer; 0, writing nothing, when it does not fit.
int WideToOem(const std::wstring& text, char* buffer, size_t size);
bool FileExists(const std::wstring& path);
std::wstring GetDirectoryPart(const std::wstring& path);
bool CreateDirectoryChain(const std::wstring& path);
std::unique_ptr<platform::Bitmap> CropBitmap(const platform::Bitmap& source, int x, int y,
                                             int width, int height);

} // namespace app
