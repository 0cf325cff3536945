#pragma once

// Branding packages for tests: the settings and every image the loading
// window needs, written as a ZIP file (a launcher reads it like a package
// appended to an executable), and a game service with its CDN on a real
// HTTP server.

#include <cstdint>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace testing_support {

// The settings of a test package; `extra` lines go into [global].
std::string PackageSettings(const std::string& extra = "");
// Writes `executable` with the package appended to `path` (executable
// mode), as launcher-pack does; false on failure.
// `extra` entries (name, bytes) are added to the package, replacing those
// of the same name.
bool WriteLauncher(const std::string& path, const std::string& executable,
                   const std::string& settings,
                   const std::vector<std::pair<std::string, std::string>>& extra = {});

// A game service and CDN on `server`: /start answers the game parameters
// (flashVars, cdnUrl = /cdn/, asynUrl = /async), /cdn/ holds hashkey.txt,
// hashdict.zip and GameFrame.dat. Fields may be changed before Serve().
struct GameSite {
    std::string flashVars = "server=1&name=test";
    std::string cdnPath = "/cdn/";
    std::string movie = std::string(1000, 'm');
    std::string dictionary = std::string(1, '\x05') + "a.png" + std::string("\x07\0\0\0", 4);
    std::string dictionaryEntry = "hashdict.txt"; // its name inside the archive
    // The checksum file's text; empty: the right checksums of movie and dictionary.
    std::string hashkey;

    void Serve(TestHttpServer& server);
    std::string CdnUrl(const TestHttpServer& server) const { return server.Url(cdnPath); }
    std::string ChecksumText() const;
};

// The checksum the loading window compares, for a file name and its bytes.
uint32_t ContentChecksum(const std::string& name, const std::string& bytes);

} // namespace testing_support
