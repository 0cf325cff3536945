#pragma once

// Every parser of outside input, as a function that takes arbitrary bytes.
// Built two ways: into fuzzers with libFuzzer (scripts/fuzz), and into the
// test suite, which replays seeds and mutations of them under the sanitizers.

#include <cstddef>
#include <cstdint>

namespace fuzz {

void ResourceDictionary(const uint8_t* data, size_t size);
void Settings(const uint8_t* data, size_t size);
void PacketReaderInput(const uint8_t* data, size_t size);
void Frames(const uint8_t* data, size_t size);
void Png(const uint8_t* data, size_t size);
void ZipArchive(const uint8_t* data, size_t size);
void ExecutableLayout(const uint8_t* data, size_t size);
void Movie(const uint8_t* data, size_t size);
void InvokeRequest(const uint8_t* data, size_t size);
void WebSocketInput(const uint8_t* data, size_t size);

} // namespace fuzz
