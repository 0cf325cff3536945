// The Flash runtime a launcher's package carries (player/) reaches the
// platform from the mapped package: large files whole, nothing outside
// player/, and nothing at all from a package without it.

#include <gtest/gtest.h>

#include "app/config_package.h"
#include "platform/flash/flash_runtime.h"
#include "support/http_server.h"
#include "support/launcher_package.h"

using namespace testing_support;

TEST(FlashRuntime, ThePackagesPlayerFolderIsOfferedToThePlatform) {
    TempDir dir;
    // Larger than the entries a package's settings and images may have.
    std::string wasm(17u << 20, '\0');
    for (size_t i = 0; i < wasm.size(); i += 4096)
        wasm[i] = static_cast<char>(i >> 12);
    ASSERT_TRUE(WriteLauncher(
        dir.File("with"), LAUNCHER_BIN_DIR "/launcher", PackageSettings(),
        {{"player/ruffle.js", "window.RufflePlayer = {};"}, {"player/core.wasm", wasm}}));
    ASSERT_TRUE(
        WriteLauncher(dir.File("without"), LAUNCHER_BIN_DIR "/launcher", PackageSettings()));

    {
        app::ConfigPackage package;
        ASSERT_TRUE(package.OpenPackageFile(dir.File("with")));
        app::OfferFlashRuntime(package);
        EXPECT_TRUE(platform::HasFlashRuntime());
        std::string bytes;
        ASSERT_TRUE(platform::ReadFlashRuntimeFile("core.wasm", &bytes));
        EXPECT_TRUE(bytes == wasm);
        EXPECT_FALSE(platform::ReadFlashRuntimeFile("../config/cg.txt", &bytes));
        EXPECT_FALSE(platform::ReadFlashRuntimeFile("missing.js", &bytes));
        platform::SetFlashRuntimeFiles(nullptr); // before the package goes
    }
    app::ConfigPackage package;
    ASSERT_TRUE(package.OpenPackageFile(dir.File("without")));
    app::OfferFlashRuntime(package);
    EXPECT_FALSE(platform::HasFlashRuntime());
    platform::SetFlashRuntimeFiles(nullptr);
}
