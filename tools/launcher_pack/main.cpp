// launcher-pack: brands and signs launcher executables.
//
//   launcher-pack pack --exe LAUNCHER --config DIR|ZIP [--player DIR] -o OUT
//   launcher-pack list FILE
//   launcher-pack extract FILE DIR
//   launcher-pack keygen --out KEY
//   launcher-pack sign --key KEY FILE
//   launcher-pack verify FILE

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/code_signature.h"
#include "app/executable_image.h"
#include "app/memory_zip.h"
#include "app/zip_writer.h"
#include "zolib/file_util.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: launcher-pack pack --exe LAUNCHER --config DIR|ZIP [--player DIR] "
                         "-o OUT\n"
                         "       launcher-pack list FILE\n"
                         "       launcher-pack extract FILE DIR\n"
                         "       launcher-pack keygen --out KEY\n"
                         "       launcher-pack sign --key KEY FILE\n"
                         "       launcher-pack verify FILE\n");
    return 2;
}

// Prints the message with the tool's prefix and returns 1, the failure exit code.
int Fail(const std::string& message) {
    std::fprintf(stderr, "launcher-pack: %s\n", message.c_str());
    return 1;
}

// Writes to PATH.tmp and renames it over PATH, so PATH holds either its old content or the
// complete new one; a stream that fails to flush returns false before any rename.
bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            return false;
    }
    // The mode is set before the rename, so the file appears with its final permissions; the
    // result of chmod is not checked.
    chmod(temp.c_str(), mode);
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// An entry name that stays inside the folder it is extracted to.
bool SafeEntryName(const std::string& name) {
    // Refuses absolute names, a leading backslash and any colon, which could name a drive:
    // "a/b.png" passes, while "/etc/x" and "a/../../x" do not.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    fs::path p(name);
    for (const auto& part : p)
        if (part == "..")
            return false;
    return true;
}

// Every regular file beneath dir, named relative to it with `prefix` before,
// except those `skip` names.
bool AddFolder(const std::string& dir, const std::string& prefix,
               const std::function<bool(const fs::path&)>& skip, app::ZipEntries* entries,
               std::string* failed) {
    std::error_code error;
    // The iterator reports failures through error. It is checked at each step and once more after
    // the loop, because an increment that fails also ends the loop.
    for (auto it = fs::recursive_directory_iterator(dir, error); it != fs::end(it);
         it.increment(error)) {
        if (error) {
            *failed = "cannot walk " + dir;
            return false;
        }
        if (!it->is_regular_file() || skip(it->path()))
            continue;
        std::string bytes;
        if (!zolib::ReadWholeFile(it->path().string(), &bytes)) {
            *failed = "cannot read " + it->path().string();
            return false;
        }
        // Names use "/" on every platform, so a file dir/img/a.png with the prefix "player/"
        // becomes "player/img/a.png".
        entries->emplace_back(prefix + it->path().lexically_relative(dir).generic_string(), bytes);
    }
    if (error) {
        *failed = "cannot walk " + dir;
        return false;
    }
    return true;
}

bool ReadZipEntries(const std::string& bytes, app::ZipEntries* entries) {
    app::MemoryZip zip;
    if (!zip.Open(Bytes(bytes), bytes.size()))
        return false;
    for (const std::string& name : zip.EntryNames()) {
        // Directory entries end in "/" and carry no content, so they are dropped, as is an empty
        // name.
        if (name.empty() || name.back() == '/')
            continue;
        std::vector<char> content;
        // Each entry is read under the MemoryZip kMaxMovieBytes cap; one unreadable entry fails
        // the whole archive.
        if (!zip.ReadEntry(name, &content, false, app::MemoryZip::kMaxMovieBytes))
            return false;
        entries->emplace_back(name, std::string(content.begin(), content.end()));
    }
    return true;
}

// The package is the config folder zipped, or the config ZIP as it is. With
// a player folder (the web build of the Flash runtime: ruffle.js, its
// scripts and WebAssembly), its files join under player/, replacing any the
// package had; source maps stay behind, as a player never needs them.
int Pack(const std::string& exePath, const std::string& config, const std::string& player,
         const std::string& outPath) {
    std::string exe;
    if (!zolib::ReadWholeFile(exePath, &exe))
        return Fail("cannot read " + exePath);
    // ReadImageLayout must recognise an ELF or PE image, because its imageEnd decides where the
    // package is appended.
    app::ImageLayout layout = app::ReadImageLayout(Bytes(exe), exe.size());
    if (!layout.recognised)
        return Fail(exePath + " is no ELF or PE executable");
    std::string package, failed;
    std::error_code error;
    bool folder = fs::is_directory(config, error);
    if (!folder && !zolib::ReadWholeFile(config, &package))
        return Fail("cannot read " + config);
    // The package is rebuilt only from a folder or when a player is added; a config ZIP on its own
    // is appended byte for byte.
    if (folder || !player.empty()) {
        app::ZipEntries entries;
        if (folder) {
            if (!AddFolder(
                    config, "", [](const fs::path&) { return false; }, &entries, &failed))
                return Fail(failed);
        } else if (!ReadZipEntries(package, &entries)) {
            return Fail(config + " is no ZIP archive");
        }
        if (!player.empty()) {
            if (!fs::is_regular_file(fs::path(player) / "ruffle.js", error))
                return Fail(player + " holds no ruffle.js: it is not the Flash runtime");
            // Every player/ entry of the package is dropped first, so a file that the old player
            // had and the new one lacks does not survive.
            entries.erase(
                std::remove_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.first.rfind("player/", 0) == 0; }),
                entries.end());
            if (!AddFolder(
                    player, "player/", [](const fs::path& p) { return p.extension() == ".map"; },
                    &entries, &failed))
                return Fail(failed);
        }
        // Sorting by name gives the same archive for the same inputs, whatever order the walk
        // returned.
        std::sort(entries.begin(), entries.end());
        // The ZIP goes through a temporary file beside OUT and is read back into package; the
        // temporary file is removed whether or not that worked.
        std::string zipPath = outPath + ".zip.tmp";
        bool ok = app::WriteZipFile(zipPath, entries) && zolib::ReadWholeFile(zipPath, &package);
        std::remove(zipPath.c_str());
        if (!ok)
            return Fail("cannot build the package");
    }
    // Whatever package and signature the executable carried are left behind.
    std::string out = exe.substr(0, layout.imageEnd) + package;
    if (!WriteFile(outPath, out, 0755))
        return Fail("cannot write " + outPath);
    // The output is reported as unsigned because signing is a separate step: sign appends its
    // block after the package.
    std::printf("%s: %zu bytes of launcher, %zu bytes of package (unsigned)\n", outPath.c_str(),
                layout.imageEnd, package.size());
    return 0;
}

bool OpenPackage(const std::string& file, std::string* bytes, app::MemoryZip* zip) {
    if (!zolib::ReadWholeFile(file, bytes))
        return false;
    app::ImageLayout layout = app::ReadImageLayout(Bytes(*bytes), bytes->size());
    // The package is the span from imageEnd to packageEnd, so an executable with nothing after its
    // image carries no package.
    return layout.packageEnd > layout.imageEnd &&
           zip->Open(Bytes(*bytes) + layout.imageEnd, layout.packageEnd - layout.imageEnd);
}

int List(const std::string& file) {
    std::string bytes;
    app::MemoryZip zip;
    if (!OpenPackage(file, &bytes, &zip))
        return Fail(file + " carries no package");
    for (const std::string& name : zip.EntryNames())
        std::printf("%s\n", name.c_str());
    return 0;
}

int Extract(const std::string& file, const std::string& dir) {
    std::string bytes;
    app::MemoryZip zip;
    if (!OpenPackage(file, &bytes, &zip))
        return Fail(file + " carries no package");
    for (const std::string& name : zip.EntryNames()) {
        // Directories are created as their files need them, so entries ending in "/" are skipped.
        if (name.back() == '/')
            continue;
        // Names are checked one at a time as their files are written, so a refused entry stops the
        // run with the earlier files already in place.
        if (!SafeEntryName(name))
            return Fail("refusing entry " + name + ": it would leave " + dir);
        std::vector<char> content;
        if (!zip.ReadEntry(name, &content))
            return Fail("cannot read entry " + name);
        fs::path target = fs::path(dir) / name;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (!WriteFile(target.string(), std::string(content.begin(), content.end()), 0644))
            return Fail("cannot write " + target.string());
    }
    return 0;
}

int Keygen(const std::string& keyPath) {
    std::string pem;
    app::PublicKey key;
    if (!app::GenerateSigningKey(&pem, &key))
        return Fail("cannot make a key");
    // The private key is written readable by its owner only; the hex printed afterwards is the
    // public key.
    if (!WriteFile(keyPath, pem, 0600))
        return Fail("cannot write " + keyPath);
    std::printf("%s\n", app::HexOf(key).c_str());
    return 0;
}

int Sign(const std::string& keyPath, const std::string& file) {
    std::string pem, bytes;
    if (!zolib::ReadWholeFile(keyPath, &pem))
        return Fail("cannot read " + keyPath);
    if (!zolib::ReadWholeFile(file, &bytes))
        return Fail("cannot read " + file);
    app::ImageLayout layout = app::ReadImageLayout(Bytes(bytes), bytes.size());
    // Cutting at packageEnd drops whatever follows the package, an earlier signature block
    // included. Signing twice therefore replaces the block instead of adding one, and the
    // signature covers the executable and the package.
    bytes.resize(layout.packageEnd); // replaces an existing block
    std::string block = app::MakeSignatureBlock(pem, Bytes(bytes), bytes.size());
    if (block.empty())
        return Fail(keyPath + " holds no Ed25519 private key");
    struct stat st;
    // The file keeps its permission bits, or gets 0755 when stat fails.
    mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (!WriteFile(file, bytes + block, mode))
        return Fail("cannot write " + file);
    return 0;
}

int Verify(const std::string& file) {
    std::string bytes;
    if (!zolib::ReadWholeFile(file, &bytes))
        return Fail("cannot read " + file);
    app::SignatureCheck check = app::CheckSignature(Bytes(bytes), bytes.size());
    if (!check.present) {
        std::printf("signature: missing\n");
        return 1;
    }
    std::printf("public key: %s\nsignature: %s\n", app::HexOf(check.publicKey).c_str(),
                check.valid ? "valid" : "INVALID");
    // The exit code is 1 for both a missing and an invalid signature.
    return check.valid ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    std::string command = args[0];
    // Finds name among the arguments after the command and returns the argument that follows it.
    // An absent option, or one given last, yields an empty string, which the commands treat as
    // missing.
    auto option = [&](const std::string& name) -> std::string {
        for (size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == name)
                return args[i + 1];
        return {};
    };
    if (command == "pack") {
        std::string exe = option("--exe"), config = option("--config"), out = option("-o");
        return exe.empty() || config.empty() || out.empty()
                   ? Usage()
                   : Pack(exe, config, option("--player"), out);
    }
    if (command == "list" && args.size() == 2)
        return List(args[1]);
    if (command == "extract" && args.size() == 3)
        return Extract(args[1], args[2]);
    if (command == "keygen") {
        std::string out = option("--out");
        return out.empty() ? Usage() : Keygen(out);
    }
    // sign accepts its arguments only in this fixed order.
    if (command == "sign" && args.size() == 4 && args[1] == "--key")
        return Sign(args[2], args[3]);
    if (command == "verify" && args.size() == 2)
        return Verify(args[1]);
    return Usage();
}
