/*
 * Maps the running executable, or a given file, read-only and opens the zip appended after its
 * executable image. Entries are then read from that mapping, so the mapping stays until the
 * package is destroyed. Every startup failure shows a message box with the startup-failure
 * caption. Thin wrappers over zolib and the Flash runtime hookup are kept here too.
 */
#include "app/config_package.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/executable_image.h"
#include "platform/desktop.h"
#include "platform/flash/flash_runtime.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace app {

const wchar_t kStartupFailedCaption[] = L"启动失败";

namespace {

void StartupFailure(const wchar_t* text) {
    platform::MessageBox(nullptr, text, kStartupFailedCaption, platform::MB_OK);
}

} // namespace

// Unmaps only when a mapping was made, since view_ stays null until OpenPackageFile succeeds.
ConfigPackage::~ConfigPackage() {
    if (view_)
        munmap(view_, size_);
}

// /proc/self/exe names the running executable's own file.
bool ConfigPackage::OpenPackage() {
    return OpenPackageFile("/proc/self/exe");
}

// An empty file is never mapped, so it gets the same mapping-failure message as a failed mmap.
bool ConfigPackage::OpenPackageFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    void* view = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping keeps the file; the descriptor is no longer needed.
    ::close(fd);
    if (view == MAP_FAILED) {
        StartupFailure(L"CreateMapFile fail");
        return false;
    }
    view_ = view;
    size_ = static_cast<size_t>(st.st_size);

    ImageLayout layout = ReadImageLayout(MappedBytes(), size_);
    // The package is the bytes between the image end and the package end; no such bytes means
    // nothing was appended.
    if (layout.packageEnd <= layout.imageEnd) {
        StartupFailure(L"没有附加配置文件,请打包配置文件");
        return false;
    }
    // The zip reads straight from the mapping, so view_ has to stay mapped for as long as zip_ is
    // used.
    if (!zip_.Open(MappedBytes() + layout.imageEnd, layout.packageEnd - layout.imageEnd)) {
        StartupFailure(L"OpenZip失败");
        return false;
    }
    return true;
}

bool ConfigPackage::ReadEntry(const std::string& name, std::vector<char>* out, uint64_t maxBytes) {
    return zip_.ReadEntry(name, out, false, maxBytes);
}

// A missing entry shows a message; bytes that are not a valid PNG give null without one.
std::unique_ptr<platform::Bitmap> ConfigPackage::LoadPackageImage(const std::string& name) {
    std::vector<char> bytes;
    if (!ReadEntry(name, &bytes)) {
        StartupFailure(L"读取图片失败");
        return nullptr;
    }
    return platform::Bitmap::FromPng(bytes.data(), bytes.size());
}

std::wstring Utf8ToWide(const std::string& text) {
    return zolib::string::Utf8ToWide(text);
}

// Copies the text with its terminator and returns 1, or returns 0 and writes nothing when it does
// not fit: 5 bytes of text need a size of at least 6.
int WideToOem(const std::wstring& text, char* buffer, size_t size) {
    std::string oem = zolib::string::WideToOem(text);
    if (oem.size() + 1 > size)
        return 0;
    std::memcpy(buffer, oem.c_str(), oem.size() + 1);
    return 1;
}

bool FileExists(const std::wstring& path) {
    return zolib::FileExists(path);
}
std::wstring GetDirectoryPart(const std::wstring& path) {
    return zolib::GetDirectoryPart(path);
}
bool CreateDirectoryChain(const std::wstring& path) {
    return zolib::CreateDirectoryChain(path);
}

std::unique_ptr<platform::Bitmap> CropBitmap(const platform::Bitmap& source, int x, int y,
                                             int width, int height) {
    return source.Crop(x, y, width, height);
}

// Probes for ruffle.js and clears any runtime file source when it is missing. Otherwise the source
// reads each name under "player/", up to the movie size limit. It holds package by reference, so
// the package must outlive the registration.
void OfferFlashRuntime(ConfigPackage& package) {
    std::vector<char> probe;
    if (!package.ReadEntry("player/ruffle.js", &probe)) {
        platform::SetFlashRuntimeFiles(nullptr);
        return;
    }
    platform::SetFlashRuntimeFiles([&package](const std::string& name, std::string* bytes) {
        std::vector<char> content;
        if (!package.ReadEntry("player/" + name, &content, MemoryZip::kMaxMovieBytes))
            return false;
        bytes->assign(content.begin(), content.end());
        return true;
    });
}

} // namespace app
