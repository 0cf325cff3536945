// launcher-cdn: the operator's tool for the resource dictionary.
//
//   launcher-cdn dict --root DIR --out DIR [--suffix LIST]
//       writes OUT/hashdict.txt (a record per file under DIR: its path
//       relative to DIR with "/", and its checksum) and OUT/hashdict.zip
//       (one entry, hashdict.txt)
//   launcher-cdn checksum FILE [--suffix LIST]
//       prints the checksum of a published file in decimal
//   launcher-cdn encipher --key KEY IN OUT
//   launcher-cdn decipher --key KEY IN OUT
//       the game movie's cipher (mask, then AES-128-ECB of the whole blocks;
//       deciphering undoes both); KEY is exactly 16 bytes

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/zip_writer.h"
#include "fileserver/file_server.h"
#include "game/movie_cipher.h"
#include "zolib/text_convert.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: launcher-cdn dict --root DIR --out DIR [--suffix LIST]\n"
                         "       launcher-cdn checksum FILE [--suffix LIST]\n"
                         "       launcher-cdn encipher --key KEY IN OUT\n"
                         "       launcher-cdn decipher --key KEY IN OUT\n");
    return 2;
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the target and renamed over it, so a failure leaves no half file.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

int Cipher(bool encipher, const std::string& key, const std::string& in, const std::string& out) {
    if (key.size() != 16) {
        std::fprintf(stderr, "launcher-cdn: the key must be exactly 16 bytes, not %zu\n",
                     key.size());
        return 1;
    }
    std::string bytes;
    if (!ReadFile(in, &bytes)) {
        std::fprintf(stderr, "launcher-cdn: cannot read %s\n", in.c_str());
        return 1;
    }
    std::string result(bytes.size(), '\0');
    const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
    auto* to = reinterpret_cast<uint8_t*>(result.data());
    long n = encipher ? game::EncipherGameMovie(from, bytes.size(), key, to)
                      : game::DecipherGameMovie(from, bytes.size(), key, to);
    if (n < 0) {
        std::fprintf(stderr, "launcher-cdn: the cipher failed\n");
        return 1;
    }
    if (!WriteFileAtomically(out, result)) {
        std::fprintf(stderr, "launcher-cdn: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int Dict(const fs::path& root, const fs::path& out) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "launcher-cdn: %s is not a directory\n", root.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::end(it);
         it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file())
            names.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (error) {
        std::fprintf(stderr, "launcher-cdn: cannot walk %s: %s\n", root.c_str(),
                     error.message().c_str());
        return 1;
    }
    std::sort(names.begin(), names.end());

    std::string records;
    int skipped = 0;
    for (const auto& name : names) {
        uint32_t value = fileserver::FileChecksum(zolib::string::PathToWide((root / name).string()),
                                                  nullptr, 0, false);
        std::string record = fileserver::EncodeDictionaryRecord(name, value);
        if (record.empty()) {
            std::fprintf(
                stderr,
                "launcher-cdn: skipped %s: paths of 128 bytes or more cannot be requested\n",
                name.c_str());
            ++skipped;
            continue;
        }
        records += record;
    }
    fs::create_directories(out, error);
    std::ofstream txt(out / "hashdict.txt", std::ios::binary | std::ios::trunc);
    txt << records;
    txt.close();
    if (!txt || !app::WriteZipFile((out / "hashdict.zip").string(), {{"hashdict.txt", records}})) {
        std::fprintf(stderr, "launcher-cdn: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("%zu files listed, %d skipped; hashdict.txt checksum %u\n", names.size() - skipped,
                skipped,
                fileserver::FileChecksum(zolib::string::PathToWide((out / "hashdict.txt").string()),
                                         nullptr, 0, false));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    std::string root, out, suffix, key;
    bool hasKey = false;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--root" && hasValue)
            root = argv[++i];
        else if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--suffix" && hasValue)
            suffix = argv[++i];
        else if (arg == "--key" && hasValue)
            key = argv[++i], hasKey = true;
        else if (arg.rfind("--", 0) != 0)
            positional.push_back(arg);
        else
            return Usage();
    }
    if ((command == "encipher" || command == "decipher") && hasKey && positional.size() == 2)
        return Cipher(command == "encipher", key, positional[0], positional[1]);
    std::string file = positional.size() == 1 ? positional[0] : "";
    if (positional.size() > (command == "checksum" ? 1u : 0u))
        return Usage();
    if (!suffix.empty())
        fileserver::SetChecksumSuffixes(zolib::string::AnsiToWide(suffix));
    if (command == "dict" && !root.empty() && !out.empty())
        return Dict(root, out);
    if (command == "checksum" && !file.empty()) {
        std::error_code error;
        if (!fs::is_regular_file(file, error)) {
            std::fprintf(stderr, "launcher-cdn: cannot read %s\n", file.c_str());
            return 1;
        }
        std::printf("%u\n",
                    fileserver::FileChecksum(zolib::string::PathToWide(file), nullptr, 0, false));
        return 0;
    }
    return Usage();
}
