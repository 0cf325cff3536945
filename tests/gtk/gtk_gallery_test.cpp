// ui-gallery on the GTK desktop against the headless gallery: the same
// windows at the same places, compared at chosen pixels of an X screenshot.
// The panel's hole and the companion's key colour show what lies below;
// translucent pixels, which Xvfb (no compositor) cannot blend with what lies
// below, show the panel's colour over black and are compared loosely.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/child_process.h"
#include "support/http_server.h"
#include "x_display.h"

using namespace platform;
using testing_support::ChildProcess;
using testing_support::RunProgram;
using testing_support::TempDir;

namespace {

int Distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                 static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

} // namespace

TEST(GtkGallery, MatchesTheHeadlessGalleryAtChosenPixels) {
    REQUIRE_DISPLAY();
    TempDir dir;
    std::string expectedPath = dir.File("headless.png");
    ASSERT_EQ(RunProgram({LAUNCHER_BIN_DIR "/ui-gallery", expectedPath}), 0);
    auto expected = Bitmap::FromPngFile(expectedPath);
    ASSERT_TRUE(expected);

    ChildProcess gallery({LAUNCHER_BIN_DIR "/ui-gallery", "--gtk"});
    ASSERT_EQ(gallery.ReadLine(30000), "shown");
    auto shot = testing_support::ScreenShot();
    ASSERT_EQ(shot->Width(), expected->Width());

    struct Point {
        const char* what;
        int x, y;
        int tolerance;
    } points[] = {
        {"normal button", 120, 122, 2},
        {"hover button", 120, 172, 2},
        {"pressed button", 120, 222, 2},
        {"disabled button", 120, 272, 2},
        {"round button", 290, 190, 2},
        {"hole in the panel: the desktop", 425, 160, 2},
        {"the desktop", 40, 600, 2},
        {"bars' caption", 1000, 92, 2},
        {"bars' client area", 900, 450, 2},
        {"a bar's fill", 600, 230, 2},
        {"a bar's background", 850, 166, 2},
        {"a vertical bar", 1156, 300, 2},
        {"translucent panel, the companion's key over it", 350, 300, 24},
        {"outside the panel's rounded corner: the desktop", 61, 81, 2},
    };
    for (const Point& p : points)
        EXPECT_LE(Distance(shot->Pixel(p.x, p.y), expected->Pixel(p.x, p.y)), p.tolerance)
            << p.what << " at " << p.x << "," << p.y << std::hex << ": " << shot->Pixel(p.x, p.y)
            << " against " << expected->Pixel(p.x, p.y);
}
