/*
 * Keeps the browser emulation value in a registry held in one INI file, and finds or writes
 * desktop entries that start the launcher. RegistryStore answers the engine's version itself and
 * otherwise reads or rewrites its whole INI file on each call, with one section per root and key
 * joined by a backslash. SetBrowserEmulation turns that version into a number through
 * EmulationValue and stores it under the executable's name. FindShortcutTo scans a folder through
 * ReadShortcutTarget, and CreateShortcut writes an entry whose Exec= line QuoteExec escapes so
 * that ReadShortcutTarget reads the same path back.
 */
#include "app/desktop_integration.h"

#include <SimpleIni.h>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

#include "platform/app_base.h"
#include "platform/desktop.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace app {

namespace {
// The root, key and value name that QueryString answers without reading the file.
const char kEngineRoot[] = "HKEY_LOCAL_MACHINE";
const char kEngineKey[] = "SOFTWARE\\Microsoft\\Internet Explorer";
const char kEmulationKey[] =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
} // namespace

// The file sits under the user's config folder, e.g. name "game" gives <config>/game/registry.ini;
// SetDword creates the missing directories.
std::string RegistryStore::FileFor(const std::string& name) {
    return platform::GetUserConfigFolder() + "/" + name + "/registry.ini";
}

bool RegistryStore::QueryString(const std::string& root, const std::string& key,
                                const std::string& name, std::string* value) const {
    // Because this query is answered here, SetBrowserEmulation always finds "11.0" and writes
    // 10001.
    if (root == kEngineRoot && key == kEngineKey && name == "Version") {
        *value = "11.0";
        return true;
    }
    CSimpleIniA ini;
    // The file is read anew on each query; a missing file, or a value absent from the root\key
    // section, answers false.
    if (ini.LoadFile(file_.c_str()) < 0)
        return false;
    const char* v = ini.GetValue((root + "\\" + key).c_str(), name.c_str(), nullptr);
    if (!v)
        return false;
    *value = v;
    return true;
}

RegistryStore::WriteResult RegistryStore::SetDword(const std::string& root, const std::string& key,
                                                   const std::string& name, uint32_t value) {
    // The folder is the part of the path before its last '/', and it must exist before the write.
    std::string dir = file_.substr(0, file_.rfind('/'));
    if (!zolib::CreateDirectoryChain(zolib::string::PathToWide(dir)))
        return WriteResult::CannotOpen;
    CSimpleIniA ini;
    // The whole file is loaded, one value is changed and everything is written back, so other
    // values are kept.
    ini.LoadFile(file_.c_str()); // a missing file is an empty store
    // The number is stored as decimal text, e.g. 10001.
    ini.SetValue((root + "\\" + key).c_str(), name.c_str(), std::to_string(value).c_str());
    std::string text;
    ini.Save(text);
    return zolib::WriteFileAtomically(file_, text.data(), text.size()) ? WriteResult::Ok
                                                                       : WriteResult::CannotWrite;
}

uint32_t EmulationValue(const std::string& version) {
    // atoi reads only the leading digits: "9.11.9600" gives 9000, "11.0" falls through to 10001,
    // and text without a leading number gives 0, so nothing is written.
    int major = std::atoi(version.c_str());
    if (major <= 7)
        return 0;
    if (major == 8)
        return 8000;
    if (major == 9)
        return 9000;
    if (major == 10)
        return 10000;
    return 10001;
}

bool SetBrowserEmulation(RegistryStore& store, const std::string& exeName) {
    std::string version;
    if (!store.QueryString(kEngineRoot, kEngineKey, "Version", &version)) {
        platform::MessageBox(nullptr, L"无法判断IE版本信息", L"Error", platform::MB_OK);
        // An unreadable version is not fatal: true comes back after the message, with nothing
        // written.
        return true;
    }
    uint32_t value = EmulationValue(version.substr(0, 50));
    if (value == 0)
        return true;
    switch (store.SetDword("HKEY_CURRENT_USER", kEmulationKey, exeName, value)) {
    case RegistryStore::WriteResult::Ok:
        return true;
    case RegistryStore::WriteResult::CannotOpen:
        platform::MessageBox(nullptr, L"Failed to open registry!", L"Error", platform::MB_OK);
        return false;
    case RegistryStore::WriteResult::CannotWrite:
        platform::MessageBox(nullptr, L"Write the registry failed!", L"Error", platform::MB_OK);
        return false;
    }
    return false;
}

bool ReadShortcutTarget(const std::string& entry, std::string* target) {
    std::ifstream in(entry);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "Exec=") != 0)
            continue;
        // Only the first Exec= line counts: Exec="/opt/my app" -x gives /opt/my app, and
        // Exec=/opt/run -x gives /opt/run.
        std::string exec = line.substr(5), out;
        if (!exec.empty() && exec[0] == '"') {
            // A quoted program runs to the next unescaped quote, and a backslash keeps the
            // character after it, which undoes QuoteExec.
            for (size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size())
                    ++i;
                out += exec[i];
            }
        } else {
            out = exec.substr(0, exec.find(' '));
        }
        *target = out;
        return true;
    }
    return false;
}

bool FindShortcutTo(const std::string& executable, const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    int examined = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // Only names ending in .desktop count toward the limit.
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
            continue;
        // The 1002nd entry stops the scan, so at most 1001 are read and any later match is
        // reported as not found.
        if (++examined > 1001)
            break;
        std::string target;
        // The match is exact, byte for byte, and an empty target never matches.
        if (ReadShortcutTarget(folder + "/" + name, &target) && !target.empty() &&
            target == executable) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string QuoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // Characters with meaning inside an Exec= quote get a backslash, e.g. /a"b becomes
        // "/a\"b", which ReadShortcutTarget reads back as /a"b.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool CreateShortcut(const std::string& target, const std::string& entry, const std::string& name) {
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + QuoteExec(target) + "\n";
    // Only Type, Name and Exec are written, and the target gets no arguments.
    return zolib::WriteFileAtomically(entry, text.data(), text.size());
}

} // namespace app
