/*
 * Builds test launchers and a fake game service. PNG images are drawn in memory and the settings
 * text is assembled, then both are packed with app::WriteZipFile. The ZIP bytes are appended to a
 * copy of an executable. GameSite registers handlers on a TestHttpServer; they read the struct's
 * fields each time a request comes in, so field changes made after Serve still show up in answers.
 * The one exception is cdnPath, which is fixed into the route patterns when Serve runs.
 */
#include "support/launcher_package.h"

#include <sys/stat.h>

#include "app/zip_writer.h"
#include "fileserver/file_server.h"
#include "platform/bitmap.h"
#include "platform/text.h"

namespace testing_support {

namespace {

// One solid-colour w x h PNG, for example the 40 x 40 main image or the 20 x 20 button states.
std::string Image(int w, int h, uint32_t argb) {
    return platform::Bitmap(w, h, argb).EncodePng();
}

// The loading window's background: a dark panel inside a white (see-through) border.
std::string UpdateImage() {
    // The border is 10 pixels on each side, so the dark panel covers x 10..289 and y 10..139.
    platform::Bitmap image(300, 150, 0xFFFFFFFFu);
    for (int y = 10; y < 140; ++y)
        for (int x = 10; x < 290; ++x)
            image.SetPixel(x, y, 0xFF203040u);
    return image.EncodePng();
}

// The sprite sheet: a green 16 x 16 tile at its corner for the bar's fill.
std::string StyleImage() {
    platform::Bitmap image(64, 64, 0xFF808080u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.SetPixel(x, y, 0xFF00C000u);
    return image.EncodePng();
}

// app::WriteZipFile writes to a path, so the archive goes through a temporary file whose directory
// is deleted on return. Returns an empty string when writing fails.
std::string ZipBytes(const app::ZipEntries& entries) {
    TempDir dir;
    std::string path = dir.File("entries.zip");
    return app::WriteZipFile(path, entries) ? ReadWholeFile(path) : std::string();
}

} // namespace

// `extra` is spliced in after the built-in [global] keys and before [link1], which is what puts
// its lines into [global]. Each extra line needs its own trailing "\n".
std::string PackageSettings(const std::string& extra) {
    return "[global]\nlinkCount=1\nversion=1.0\npicCount=19\nconnectPort=24000\n"
           "tipmsg1=Preparing\ntipmsg2=Step %d of 4\ntipmsg3=Failed: \n"
           "aesKey=0123456789abcdef\n" +
           extra +
           "[link1]\ntype=4\n"
           "[gamePic17]\nx=20\ny=100\nwidth=280\nheight=116\n"
           "[gamePic18]\nx=0\ny=0\nwidth=16\nheight=16\n"
           "[gamePic19]\nx=270\ny=12\ncount=1\n";
}

bool WriteLauncher(const std::string& path, const std::string& executable,
                   const std::string& settings,
                   const std::vector<std::pair<std::string, std::string>>& extra) {
    app::ZipEntries entries = {{"config/cg.txt", settings},
                               {"config/main1.png", Image(40, 40, 0xFF336699u)},
                               {"config/update.png", UpdateImage()},
                               {"config/style.png", StyleImage()},
                               {"config/1_n.png", Image(20, 20, 0xFFFF0000u)},
                               {"config/1_d.png", Image(20, 20, 0xFF800000u)}};
    // Replaces every entry with the same name. When a name is new, it is appended, so two extras
    // with one new name leave the second one's bytes in place.
    for (const auto& e : extra) {
        bool replaced = false;
        for (auto& have : entries)
            if (have.first == e.first) {
                have.second = e.second;
                replaced = true;
            }
        if (!replaced)
            entries.push_back(e);
    }
    std::string package = ZipBytes(entries);
    std::string program = ReadWholeFile(executable);
    // An empty package or unreadable executable gives false before anything is written to `path`.
    if (package.empty() || program.empty())
        return false;
    // The executable comes first and the ZIP is appended after it, so the package sits at the end
    // of the file.
    WriteWholeFile(path, program + package);
    return ::chmod(path.c_str(), 0755) == 0;
}

uint32_t ContentChecksum(const std::string& name, const std::string& bytes) {
    // Each byte becomes one wide character, so this matches a real wide conversion only for ASCII
    // names.
    std::wstring wide(name.begin(), name.end());
    return fileserver::FileChecksum(wide, bytes.data(), static_cast<int64_t>(bytes.size()), false);
}

std::string GameSite::ChecksumText() const {
    if (!hashkey.empty())
        return hashkey;
    // Decimal checksums of the movie and then the dictionary, joined by two spaces.
    return std::to_string(ContentChecksum("GameFrame.dat", movie)) + "  " +
           std::to_string(ContentChecksum("hashdict.txt", dictionary));
}

void GameSite::Serve(TestHttpServer& server) {
    TestHttpServer* s = &server;
    // Captures both `this` and the server, so both must outlive every request this route answers.
    server.Get("/start", [this, s](const HttpRequest&, HttpResponse& res) {
        res.SetContent("<root><flashVars>" + platform::text::XmlEscape(flashVars) +
                           "</flashVars><cdnUrl>" + CdnUrl(*s) + "</cdnUrl><asynUrl>" +
                           s->Url("/async") + "</asynUrl></root>",
                       "text/xml");
    });
    server.Get("/async",
               [](const HttpRequest&, HttpResponse& res) { res.SetContent("ok", "text/plain"); });
    // Patterns are regular expressions over the whole path, so the dots in these file names match
    // any character.
    server.Get(cdnPath + "hashkey.txt", [this](const HttpRequest&, HttpResponse& res) {
        res.SetContent(ChecksumText(), "text/plain");
    });
    server.Get(cdnPath + "GameFrame.dat", [this](const HttpRequest&, HttpResponse& res) {
        res.SetContent(movie, "application/octet-stream");
    });
    server.Get(cdnPath + "hashdict.zip", [this](const HttpRequest&, HttpResponse& res) {
        // The archive is rebuilt on every request from the current dictionary and dictionaryEntry.
        res.SetContent(ZipBytes({{dictionaryEntry, dictionary}}), "application/zip");
    });
}

} // namespace testing_support
