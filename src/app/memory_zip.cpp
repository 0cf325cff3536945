#include "app/memory_zip.h"

#include <cstring>
#include <unzip.h>

namespace app {
namespace {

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
    uLong n = size < left ? size : static_cast<uLong>(left);
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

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
    if (zip_) {
        unzClose(static_cast<unzFile>(zip_));
        zip_ = nullptr;
    }
    stream_ = Stream{bytes, size, 0};
    zlib_filefunc64_def hooks{Open64, ReadFn, WriteFn, Tell64, Seek64, CloseFn, ErrorFn, &stream_};
    zip_ = unzOpen2_64("memory", &hooks);
    return zip_ != nullptr;
}

bool MemoryZip::ReadEntry(const std::string& name, std::vector<char>* out, bool ignoreCase) {
    auto* zip = static_cast<unzFile>(zip_);
    if (!zip || unzLocateFile(zip, name.c_str(), ignoreCase ? 2 : 1) != UNZ_OK)
        return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.uncompressed_size > (1ull << 31))
        return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    out->assign(static_cast<size_t>(info.uncompressed_size), 0);
    // The bytes are used as extracted; a damaged entry gives what inflated.
    int got =
        out->empty() ? 0 : unzReadCurrentFile(zip, out->data(), static_cast<unsigned>(out->size()));
    unzCloseCurrentFile(zip);
    if (got >= 0 && static_cast<size_t>(got) < out->size())
        out->resize(static_cast<size_t>(got));
    return got >= 0;
}

MemoryZip::ReadResult MemoryZip::ReadEntryLimited(const std::string& name, std::vector<char>* out,
                                                  bool ignoreCase, size_t limit) {
    out->clear();
    auto* zip = static_cast<unzFile>(zip_);
    if (!zip || unzLocateFile(zip, name.c_str(), ignoreCase ? 2 : 1) != UNZ_OK)
        return ReadResult::Missing;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return ReadResult::Damaged;
    char chunk[65536];
    ReadResult result = ReadResult::Ok;
    for (;;) {
        int got = unzReadCurrentFile(zip, chunk, sizeof chunk);
        if (got < 0) {
            result = ReadResult::Damaged;
            break;
        }
        if (got == 0)
            break;
        if (out->size() + static_cast<size_t>(got) > limit) {
            result = ReadResult::TooLarge;
            break;
        }
        out->insert(out->end(), chunk, chunk + got);
    }
    // A damaged checksum shows when the entry is closed.
    if (unzCloseCurrentFile(zip) != UNZ_OK && result == ReadResult::Ok)
        result = ReadResult::Damaged;
    if (result != ReadResult::Ok)
        out->clear();
    return result;
}

std::vector<std::string> MemoryZip::EntryNames() {
    std::vector<std::string> names;
    auto* zip = static_cast<unzFile>(zip_);
    if (!zip)
        return names;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0) ==
            UNZ_OK)
            names.push_back(name);
    }
    return names;
}

} // namespace app
