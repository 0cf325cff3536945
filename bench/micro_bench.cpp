// Google Benchmark micro-measurements of hot paths of the resource server.

#include <benchmark/benchmark.h>

#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "support/http_server.h"
#include "zolib/text_convert.h"

// Times FileChecksum on one file of state.range(0) bytes that is written before the loop; each
// call is given the file's path, no buffer, a size of 0 and true, so the timed loop covers only
// the checksum call.
static void BM_FileChecksumOfCachedFile(benchmark::State& state) {
    testing_support::TempDir dir;
    std::string bytes(static_cast<size_t>(state.range(0)), 'c');
    std::wstring path = zolib::string::PathToWide(dir.File("f.swf"));
    fetch::WriteCacheFile(path, bytes.data(), bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(fileserver::FileChecksum(path, nullptr, 0, true));
    // Bytes processed are the iterations times the file size, so the report shows throughput; 1000
    // iterations at 65536 bytes count 65 536 000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FileChecksumOfCachedFile)->Arg(4096)->Arg(65536)->Arg(1 << 20);

static void BM_ParseDictionary(benchmark::State& state) {
    std::string records;
    for (int i = 0; i < state.range(0); ++i)
        records += fileserver::EncodeDictionaryRecord("res/ui/item" + std::to_string(i) + ".swf",
                                                      static_cast<uint32_t>(i));
    for (auto _ : state) {
        // Clearing first makes every iteration parse the records into an empty dictionary instead
        // of over the previous iteration's entries.
        fileserver::ClearResourceDictionary();
        fileserver::ParseResourceDictionary(reinterpret_cast<const uint8_t*>(records.data()),
                                            records.size());
    }
    // Items are iterations times records, so the rate reads as dictionary records parsed per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseDictionary)->Arg(10000);

BENCHMARK_MAIN();
