#pragma once

// Cache files hold a resource's bytes with the first min(size, 256) bytes,
// taken as whole little-endian 32-bit words, XORed with a fixed key: word i
// with key word i mod 4. A final partial word is left as it is, so a file
// under four bytes is stored unchanged. The operation is its own inverse.
//
// The cache writer, the resource checksum, the resource server's replies and
// the operator tools all go through ScrambleCacheHead.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fetch {

constexpr uint32_t kCacheFileKey[4] = {0x9E3779B9u, 0x7F4A7C15u, 0x85EBCA6Bu, 0xC2B2AE35u};
constexpr size_t kCacheScrambleBytes = 256;

// Scrambles (or unscrambles) in place the start of a file: `bytes` points at
// its first byte and `length` is how many of its bytes are in the buffer.
void ScrambleCacheHead(void* bytes, size_t length);

// Writes a body to its cache file: a temporary file next to the target,
// scrambled, then renamed over it. Missing directories are created. False
// when the target cannot be written; no temporary file is left behind.
//
// With a root (a directory that targetFile lies in), everything below the
// root is made and written without following links: a link on the way
// makes the write fail, and a link in the target's place is replaced, never
// written through.
bool WriteCacheFile(const std::wstring& targetFile, const char* data, size_t size,
                    const std::wstring& root = {});

} // namespace fetch
