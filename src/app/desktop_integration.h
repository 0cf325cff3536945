#pragma once

// Fitting the launcher into the user's desktop: the browser emulation value
// the embedded page's engine reads, kept in a small file-backed registry,
// and a desktop entry that starts the launcher.

#include <string>

namespace app {

// A registry of string and number values in one INI file, written all at
// once. The installed web engine's version is answered by the store itself
// while a web engine is there (always, here): "11.0".
class RegistryStore {
public:
    explicit RegistryStore(std::string file) : file_(std::move(file)) {}
    // The file of NAME: $XDG_CONFIG_HOME/NAME/registry.ini.
    static std::string FileFor(const std::string& name);

    bool QueryString(const std::string& root, const std::string& key, const std::string& name,
                     std::string* value) const;
    enum class WriteResult { Ok, CannotOpen, CannotWrite };
    WriteResult SetDword(const std::string& root, const std::string& key, const std::string& name,
                         uint32_t value);
    const std::string& File() const { return file_; }

private:
    std::string file_;
};

// The emulation value for an engine version ("9.11.9600.17843" reads as 9):
// 0 for none (7 or less).
uint32_t EmulationValue(const std::string& version);

// Sets the browser emulation for the executable's name; false only when it
// ended in the messages that end the process ("Failed to open registry!",
// "Write the registry failed!"). A version that cannot be read shows
// "无法判断IE版本信息" and writes nothing.
bool SetBrowserEmulation(RegistryStore& store, const std::string& exeName);

// A desktop entry (*.desktop) in `folder` whose Exec= starts exactly
// `executable`; at most 1001 files are looked at.
bool FindShortcutTo(const std::string& executable, const std::string& folder);
// The program of an entry's Exec= line, unquoted; false without one.
bool ReadShortcutTarget(const std::string& entry, std::string* target);
// A program's path quoted for an Exec= line of a desktop entry.
std::string QuoteExec(const std::string& path);
// Writes NAME.desktop starting `target` without arguments.
bool CreateShortcut(const std::string& target, const std::string& entry, const std::string& name);

} // namespace app
