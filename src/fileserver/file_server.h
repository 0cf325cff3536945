#pragma once

// The file server facade: the process-wide resource server ("FileSrv" on
// loopback), the resource dictionary and the resource checksum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct stat;

namespace fileserver {

class CSessionServer;

struct FileServerFacade {};

FileServerFacade* GetFileServerFacade();

// Starts the server on the first free port of first..first+199: the port,
// -1 when sockets cannot start, -2 when no port could be used.
int StartFileServer(int firstPort);
// 1 when the processing thread runs; 0 without a server.
int StartFileServerProcessing();
void SetFileServerLocalDir(const std::wstring& dir);
void SetFileServerResourceBase(const std::string& base);
// The server, or null before StartFileServer.
CSessionServer* GetFileServer();
void ShutdownFileServer();

// Dictionary file: records of a name length byte n, n name bytes and a
// little-endian u32 value, to the end of the file.
bool LoadResourceDictionary(const std::wstring& path);
// Parses dictionary records into the dictionary; a record that runs past
// the end ends the parse there. Returns the number of records taken.
size_t ParseResourceDictionary(const uint8_t* bytes, size_t size);
uint32_t LookupDictionary(std::string_view key);
// One dictionary record; names of 128 bytes or more cannot be written (no
// request can name them) and give an empty result.
std::string EncodeDictionaryRecord(const std::string& name, uint32_t value);
void ClearResourceDictionary();

// The checksum that the dictionary and the game parameters use: the CRC-32
// for extensions listed in the suffix text, else the size; 0 for a file
// name without "." (the extension is the text after the last "." of the
// name, never of a directory). With a buffer it is computed over the
// buffer; otherwise over the file, whose first bytes are unscrambled first
// when `scrambled`.
uint32_t FileChecksum(const std::wstring& path, const void* buffer, int64_t length, bool scrambled);
constexpr const wchar_t* kDefaultChecksumSuffixes = L"cbp,swf,zip,txt,dat";
void SetChecksumSuffixes(const std::wstring& suffixes);

enum class ChecksumRule { kNone, kCrc, kSize };
// Which checksum a path's file name gets.
ChecksumRule ChecksumRuleFor(std::string_view path);
// The checksum of bytes published under `path` (a download's body).
uint32_t ContentChecksum(std::string_view path, const void* data, size_t length);
// The checksum of an open file. A CRC-32 is remembered for the file's
// identity (device, inode, size, modification and change times) and reused
// while that identity holds, so a file is read for it only once.
uint32_t OpenFileChecksum(int fd, const struct stat& st, std::string_view path, bool scrambled);
void ForgetFileChecksums();

// Creates or truncates the file and writes the buffer; false only when the
// file cannot be opened.
bool WriteWholeFile(const std::wstring& path, const void* buffer, size_t length);

} // namespace fileserver
