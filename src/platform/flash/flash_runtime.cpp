/*
 * Keeps, behind one mutex, the process-wide reader for the Flash runtime's files and the list of
 * container function names that movies may call. ReadFlashRuntimeFile copies the reader out under
 * the lock and calls it unlocked, so a reader may call back into these functions without blocking
 * on the lock.
 */
#include "platform/flash/flash_runtime.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

std::mutex g_lock;
FlashRuntimeReader g_reader;
std::vector<std::string> g_functions;

} // namespace

void SetFlashRuntimeFiles(FlashRuntimeReader reader) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_reader = std::move(reader);
}

bool HasFlashRuntime() {
    std::string probe;
    // An empty ruffle.js counts as no runtime, just as an unreadable one does.
    return ReadFlashRuntimeFile("ruffle.js", &probe) && !probe.empty();
}

bool ReadFlashRuntimeFile(const std::string& name, std::string* bytes) {
    FlashRuntimeReader reader;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        reader = g_reader;
    }
    return reader && reader(name, bytes);
}

void AddFlashContainerFunction(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_lock);
    // A name added twice is kept once, in the position it was first added.
    if (std::find(g_functions.begin(), g_functions.end(), name) == g_functions.end())
        g_functions.push_back(name);
}

std::vector<std::string> FlashContainerFunctions() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_functions;
}

} // namespace platform
