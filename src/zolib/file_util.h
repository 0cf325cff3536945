#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads the whole file into `out` in large reads; false when it cannot be
// opened or a read fails (then `out` holds nothing), or when it is larger
// than `limit` bytes.
bool ReadWholeFile(const std::string& path, std::string* out, size_t limit = SIZE_MAX);

// Writes the file under a temporary name beside it (flushed to the disk)
// and renames that over it, so the file is either all of `data` or what it
// was before; false, leaving nothing behind, when any step fails.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

// Opens `relative` (components separated by '/') beneath the directory
// `rootFd` without following any link on the way and without leaving the
// directory: a link anywhere below the root is refused (ELOOP), as are
// absolute paths and any ".." component. -1 with errno on failure.
int OpenBeneath(int rootFd, const char* relative, int flags);

// Opens the directory `relative` beneath `rootFd` in the same way, making
// each missing directory on the way when `create` is set. -1 with errno on
// failure; the descriptor is an O_PATH one, good for the *at calls.
int OpenDirectoryBeneath(int rootFd, const std::string& relative, bool create);

// Makes OpenBeneath walk the components itself, as it does where the
// kernel lacks openat2 (tests).
void UseComponentWalkOnly(bool on);

} // namespace zolib
