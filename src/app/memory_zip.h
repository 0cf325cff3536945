#pragma once

// A ZIP archive read straight from memory through minizip's file hooks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

class MemoryZip {
public:
    MemoryZip() = default;
    ~MemoryZip();
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;

    // The bytes must outlive the archive. False when they are no ZIP archive.
    bool Open(const uint8_t* bytes, size_t size);
    bool IsOpen() const { return zip_ != nullptr; }
    // Reads the entry of that name; false when there is none, or when it
    // declares or inflates to more than maxBytes. The buffer grows only as
    // the data inflates, whatever the entry declares.
    bool ReadEntry(const std::string& name, std::vector<char>* out, bool ignoreCase = false,
                   uint64_t maxBytes = kMaxEntryBytes);

    // Settings and images are small; the intro movie may be larger.
    static constexpr uint64_t kMaxEntryBytes = 16u << 20;
    static constexpr uint64_t kMaxMovieBytes = 256u << 20;
    std::vector<std::string> EntryNames();

    // The stream the file hooks work on; public for the hooks only.
    struct Stream {
        const uint8_t* data;
        uint64_t size;
        uint64_t pos;
    };

private:
    Stream stream_{nullptr, 0, 0};
    void* zip_ = nullptr;
};

} // namespace app
