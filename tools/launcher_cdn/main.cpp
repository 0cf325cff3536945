// launcher-cdn: the operator's tool for the CDN: dictionary, checksums, the
// game movie's cipher, and publishing a whole tree.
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
//   launcher-cdn publish --resources DIR --movie GAME.swf --key KEY --out CDN
//                        [--swf NAME] [--hashkey NAME] [--hashdicttxt NAME]
//                        [--hashdictzip NAME] [--suffix LIST]
//       a complete CDN tree: the resources as they are, the dictionary, the
//       enciphered movie and the checksum file (movie checksum, a blank,
//       dictionary checksum); nothing of it appears until it is complete

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/zip_writer.h"
#include "fileserver/file_server.h"
#include "game/movie_cipher.h"
#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: launcher-cdn dict --root DIR --out DIR [--suffix LIST]\n"
                         "       launcher-cdn checksum FILE [--suffix LIST]\n"
                         "       launcher-cdn encipher --key KEY IN OUT\n"
                         "       launcher-cdn decipher --key KEY IN OUT\n"
                         "       launcher-cdn publish --resources DIR --movie GAME.swf --key KEY "
                         "--out CDN [--swf NAME]\n"
                         "                            [--hashkey NAME] [--hashdicttxt NAME] "
                         "[--hashdictzip NAME] [--suffix LIST]\n");
    return 2;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    return zolib::WriteFileAtomically(path, bytes.data(), bytes.size());
}

int Cipher(bool encipher, const std::string& key, const std::string& in, const std::string& out) {
    if (key.size() != 16) {
        std::fprintf(stderr, "launcher-cdn: the key must be exactly 16 bytes, not %zu\n",
                     key.size());
        return 1;
    }
    std::string bytes;
    if (!zolib::ReadWholeFile(in, &bytes)) {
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

// Every regular file below root, relative with "/", sorted.
bool ListResources(const fs::path& root, std::vector<std::string>* names) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "launcher-cdn: %s is not a directory\n", root.c_str());
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::end(it);
         it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file())
            names->push_back(it->path().lexically_relative(root).generic_string());
    }
    if (error) {
        std::fprintf(stderr, "launcher-cdn: cannot walk %s: %s\n", root.c_str(),
                     error.message().c_str());
        return false;
    }
    std::sort(names->begin(), names->end());
    return true;
}

// The dictionary records of the files; a name no request can carry is
// skipped (and counted) unless `strict`, when it fails the whole.
bool DictionaryRecords(const fs::path& root, const std::vector<std::string>& names, bool strict,
                       std::string* records, int* skipped) {
    for (const auto& name : names) {
        uint32_t value = fileserver::FileChecksum(zolib::string::PathToWide((root / name).string()),
                                                  nullptr, 0, false);
        std::string record = fileserver::EncodeDictionaryRecord(name, value);
        if (record.empty()) {
            std::fprintf(stderr,
                         "launcher-cdn: %s %s: paths of 128 bytes or more cannot be requested\n",
                         strict ? "refused" : "skipped", name.c_str());
            if (strict)
                return false;
            ++*skipped;
            continue;
        }
        *records += record;
    }
    return true;
}

// OUT/TXT (the records) and OUT/ZIP (TXT as its one entry).
bool WriteDictionary(const fs::path& out, const std::string& records, const std::string& txt,
                     const std::string& zip) {
    std::error_code error;
    fs::create_directories(out, error);
    return WriteFileAtomically((out / txt).string(), records) &&
           app::WriteZipFile((out / zip).string(), {{txt, records}});
}

uint32_t Checksum(const fs::path& file) {
    return fileserver::FileChecksum(zolib::string::PathToWide(file.string()), nullptr, 0, false);
}

int Dict(const fs::path& root, const fs::path& out) {
    std::vector<std::string> names;
    std::string records;
    int skipped = 0;
    if (!ListResources(root, &names) || !DictionaryRecords(root, names, false, &records, &skipped))
        return 1;
    if (!WriteDictionary(out, records, "hashdict.txt", "hashdict.zip")) {
        std::fprintf(stderr, "launcher-cdn: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("%zu files listed, %d skipped; hashdict.txt checksum %u\n", names.size() - skipped,
                skipped, Checksum(out / "hashdict.txt"));
    return 0;
}

struct PublishNames {
    std::string swf = "GameFrame.dat", hashkey = "hashkey.txt", hashdicttxt = "hashdict.txt",
                hashdictzip = "hashdict.zip";
};

// A whole CDN tree, built beside OUT and moved into place only when it is
// complete: the resources as they are, the dictionary, the enciphered movie
// and the checksum file the loading window reads.
int Publish(const fs::path& resources, const std::string& movie, const std::string& key,
            const fs::path& out, const PublishNames& n) {
    if (key.size() != 16) {
        std::fprintf(stderr, "launcher-cdn: the key must be exactly 16 bytes, not %zu\n",
                     key.size());
        return 1;
    }
    std::string plain;
    if (!zolib::ReadWholeFile(movie, &plain) || plain.empty()) {
        std::fprintf(stderr, "launcher-cdn: cannot read the movie %s\n", movie.c_str());
        return 1;
    }
    std::vector<std::string> names;
    std::string records;
    int skipped = 0;
    if (!ListResources(resources, &names) ||
        !DictionaryRecords(resources, names, true, &records, &skipped))
        return 1;
    for (const std::string& reserved : {n.swf, n.hashkey, n.hashdicttxt, n.hashdictzip})
        if (std::find(names.begin(), names.end(), reserved) != names.end()) {
            std::fprintf(stderr, "launcher-cdn: the resource %s would be overwritten\n",
                         reserved.c_str());
            return 1;
        }

    std::error_code error;
    fs::path target = fs::absolute(out, error);
    fs::path temp = target;
    temp += ".publishing";
    fs::remove_all(temp, error);
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "launcher-cdn: %s\n", what.c_str());
        fs::remove_all(temp, error);
        return 1;
    };
    fs::create_directories(temp, error);
    if (error)
        return fail("cannot make " + temp.string());
    for (const std::string& name : names) {
        fs::create_directories((temp / name).parent_path(), error);
        fs::copy_file(resources / name, temp / name, fs::copy_options::overwrite_existing, error);
        if (error)
            return fail("cannot copy " + name + ": " + error.message());
    }
    if (!WriteDictionary(temp, records, n.hashdicttxt, n.hashdictzip))
        return fail("cannot write the dictionary");
    std::string sealed(plain.size(), '\0');
    game::EncipherGameMovie(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), key,
                            reinterpret_cast<uint8_t*>(sealed.data()));
    if (!WriteFileAtomically((temp / n.swf).string(), sealed))
        return fail("cannot write the movie");
    std::string sums = std::to_string(Checksum(temp / n.swf)) + " " +
                       std::to_string(Checksum(temp / n.hashdicttxt));
    if (!WriteFileAtomically((temp / n.hashkey).string(), sums))
        return fail("cannot write the checksum file");
    fs::remove_all(target, error);
    fs::rename(temp, target, error);
    if (error)
        return fail("cannot move the tree to " + target.string() + ": " + error.message());
    std::printf("published %zu resources, the movie and the dictionary to %s; %s: %s\n",
                names.size(), target.c_str(), n.hashkey.c_str(), sums.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    std::string root, out, suffix, key, resources, movie;
    PublishNames names;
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
        else if (arg == "--resources" && hasValue)
            resources = argv[++i];
        else if (arg == "--movie" && hasValue)
            movie = argv[++i];
        else if (arg == "--swf" && hasValue)
            names.swf = argv[++i];
        else if (arg == "--hashkey" && hasValue)
            names.hashkey = argv[++i];
        else if (arg == "--hashdicttxt" && hasValue)
            names.hashdicttxt = argv[++i];
        else if (arg == "--hashdictzip" && hasValue)
            names.hashdictzip = argv[++i];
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
    if (command == "publish" && !resources.empty() && !movie.empty() && hasKey && !out.empty())
        return Publish(resources, movie, key, out, names);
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
