/*
 * Writes each name/bytes pair as a deflated ZIP entry. After the first failing step no further
 * entries are written, but the archive is still closed.
 */
#include "app/zip_writer.h"

#include <zip.h>

namespace app {

bool WriteZipFile(const std::string& path, const ZipEntries& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info{};
        // The last argument switches on ZIP64 for entries over 4 GiB.
        ok =
            ok &&
            zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                  bytes.size() > 0xFFFFFFFFull) == ZIP_OK &&
            zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
            zipCloseFileInZip(zip) == ZIP_OK;
    }
    // The result is false when closing fails or when any entry failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace app
