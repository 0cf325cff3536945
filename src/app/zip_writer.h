#pragma once

// Writes a ZIP archive (deflated entries) to a file.

#include <string>
#include <utility>
#include <vector>

namespace app {

using ZipEntries = std::vector<std::pair<std::string, std::string>>; // name, bytes

bool WriteZipFile(const std::string& path, const ZipEntries& entries);

} // namespace app
