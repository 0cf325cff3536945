#pragma once

#include <string>

namespace zolib {

// True when the path names an existing file or directory.
bool FileExists(const std::wstring& path);

// The text before the last '/' or '\'; empty when the path has no separator
// after its first character.
std::wstring GetDirectoryPart(const std::wstring& path);

// Creates every missing directory along the path. Both '/' and '\' separate
// components. False when a component exists as something other than a
// directory, when a directory cannot be created, or when the path is longer
// than 4096 characters.
bool CreateDirectoryChain(const std::wstring& path);

} // namespace zolib
