/*
 * Lets minizip read a ZIP archive held in a memory buffer. Open fills stream_ with the buffer and
 * hands minizip a table of hook functions whose opaque pointer is that stream, so every read, seek
 * and tell works on stream_.pos within the buffer. Open must succeed before ReadEntry or
 * EntryNames return anything. The archive is closed on the next Open or on destruction.
 */
#include "app/memory_zip.h"

#include <cstring>
#include <unzip.h>

namespace app {
namespace {

// The opaque pointer becomes the file handle; the file name is ignored, any mode but plain read is
// refused, and pos is reset so each open starts at the buffer's start.
voidpf ZCALLBACK Open64(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    auto* s = static_cast<MemoryZip::Stream*>(opaque);
    s->pos = 0;
    return s;
}

uLong ZCALLBACK ReadFn(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemoryZip::Stream*>(stream);
    uint64_t left = s->size - s->pos;
    // Reads are clamped to what is left: with size 100 and pos 90, a request of 64 returns 10
    // bytes, and a request at the end returns 0.
    uLong n = size < left ? size : static_cast<uLong>(left);
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// The archive is read-only; writes report zero bytes.
uLong ZCALLBACK WriteFn(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK Tell64(voidpf, voidpf stream) {
    return static_cast<MemoryZip::Stream*>(stream)->pos;
}

long ZCALLBACK Seek64(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryZip::Stream*>(stream);
    uint64_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = s->size;
        break;
    default:
        return -1;
    }
    // offset is tested alone first so base + offset cannot wrap. With size 100 and pos 40,
    // SEEK_CUR by 70 reaches 110 and fails, while seeking to exactly 100 is allowed; SEEK_END can
    // only reach the end itself, since offset is unsigned.
    if (offset > s->size || base + offset > s->size)
        return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK CloseFn(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK ErrorFn(voidpf, voidpf) {
    return 0;
}

} // namespace

MemoryZip::~MemoryZip() {
    if (zip_)
        unzClose(static_cast<unzFile>(zip_));
}

bool MemoryZip::Open(const uint8_t* bytes, size_t size) {
    // An open archive is closed first, since the hooks below replace stream_ under it.
    if (zip_) {
        unzClose(static_cast<unzFile>(zip_));
        zip_ = nullptr;
    }
    stream_ = Stream{bytes, size, 0};
    zlib_filefunc64_def hooks{Open64, ReadFn, WriteFn, Tell64, Seek64, CloseFn, ErrorFn, &stream_};
    // The name only reaches Open64, which ignores it; stream_ must stay at this address while zip_
    // is open.
    zip_ = unzOpen2_64("memory", &hooks);
    return zip_ != nullptr;
}

bool MemoryZip::ReadEntry(const std::string& name, std::vector<char>* out, bool ignoreCase,
                          uint64_t maxBytes) {
    out->clear();
    auto* zip = static_cast<unzFile>(zip_);
    // minizip's case flag: 1 compares names exactly, 2 ignores case.
    if (!zip || unzLocateFile(zip, name.c_str(), ignoreCase ? 2 : 1) != UNZ_OK)
        return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // The declared size is checked before anything is inflated.
    if (info.uncompressed_size > maxBytes)
        return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    // The bytes are used as extracted; a damaged entry gives what inflated.
    constexpr size_t kStep = 64 * 1024;
    int got;
    do {
        size_t at = out->size();
        // The buffer grows 64 KiB at a time but never past maxBytes + 1; that spare byte shows an
        // entry inflating beyond the limit. With maxBytes 100 KiB, the first pass reads up to 64
        // KiB and the second up to 36 KiB + 1; if all of it arrives, the check below fails.
        if (at + kStep > maxBytes + 1)
            out->resize(static_cast<size_t>(maxBytes) + 1);
        else
            out->resize(at + kStep);
        got = unzReadCurrentFile(zip, out->data() + at, static_cast<unsigned>(out->size() - at));
        // Trims to what was read; a negative result adds nothing and ends the loop.
        out->resize(at + static_cast<size_t>(got > 0 ? got : 0));
    } while (got > 0 && out->size() <= maxBytes);
    unzCloseCurrentFile(zip);
    if (out->size() > maxBytes) {
        // Swapping with an empty vector releases the memory as well as the contents.
        std::vector<char>().swap(*out);
        return false;
    }
    // 0 means the entry ended; a negative last read makes this false and keeps the bytes read so
    // far.
    return got >= 0;
}

std::vector<std::string> MemoryZip::EntryNames() {
    std::vector<std::string> names;
    auto* zip = static_cast<unzFile>(zip_);
    if (!zip)
        return names;
    // Entries whose info cannot be read are skipped. The walk moves minizip's current entry, which
    // ReadEntry sets again by name.
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0) ==
            UNZ_OK)
            names.push_back(name);
    }
    return names;
}

} // namespace app
