/*
 * Keeps the resource dictionary, a name-to-value map under one mutex shared by loading and lookup.
 * LoadResourceDictionary reads the whole file and passes it to ParseResourceDictionary, which adds
 * to the entries already held. EncodeDictionaryRecord produces the record form the parser reads,
 * and ClearResourceDictionary empties the map.
 */
#include <map>
#include <mutex>
#include <vector>

#include "fileserver/file_server.h"
#include "zolib/file_stream.h"
#include "zolib/file_util.h"
#include "zolib/log.h"
#include "zolib/tick.h"

namespace fileserver {
namespace {

// Written while the dictionary loads, read by the processing thread.
std::mutex g_dictionaryLock;
std::map<std::string, uint32_t, std::less<>> g_dictionary;

} // namespace

void ClearResourceDictionary() {
    std::lock_guard<std::mutex> guard(g_dictionaryLock);
    g_dictionary.clear();
}

size_t ParseResourceDictionary(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> guard(g_dictionaryLock);
    size_t offset = 0, records = 0;
    while (offset < size) {
        size_t n = bytes[offset];
        // A record takes 1 + n + 4 bytes, so a name length of 3 needs 8. With only 7 left the
        // parse stops and the earlier records stay.
        if (size - offset < 1 + n + 4)
            break; // the last record runs past the end
        const uint8_t* name = bytes + offset + 1;
        const uint8_t* v = name + n;
        uint32_t value = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24);
        // A name listed twice keeps its first value.
        g_dictionary.emplace(std::string(reinterpret_cast<const char*>(name), n), value);
        offset += 1 + n + 4;
        ++records;
    }
    return records;
}

bool LoadResourceDictionary(const std::wstring& path) {
    if (!zolib::FileExists(path))
        return false;
    zolib::stream::CFileStream file(path, zolib::stream::kModeRead);
    if (!file.IsValid())
        return false;
    int64_t size = file.GetSize();
    if (size < 0)
        return false;
    uint64_t started = zolib::GetTick64();
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    int64_t got = size > 0 ? file.Read(buffer.data(), static_cast<uint64_t>(size)) : 0;
    if (got < 0)
        return false;
    // Only the bytes actually read are parsed.
    ParseResourceDictionary(buffer.data(), static_cast<size_t>(got));
    zolib::LogLine(zolib::kLogError, L"%d ms", static_cast<int>(zolib::GetTick64() - started));
    return true;
}

std::string EncodeDictionaryRecord(const std::string& name, uint32_t value) {
    if (name.size() > 127)
        return {};
    std::string record(1, static_cast<char>(name.size()));
    record += name;
    // The value is written low byte first, the order the parser reads it.
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>(value >> (8 * i));
    return record;
}

uint32_t LookupDictionary(std::string_view key) {
    std::lock_guard<std::mutex> guard(g_dictionaryLock);
    auto it = g_dictionary.find(key);
    // A missing name reads as 0, the same as a name stored with the value 0.
    return it == g_dictionary.end() ? 0 : it->second;
}

} // namespace fileserver
