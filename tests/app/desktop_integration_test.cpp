// The browser emulation value in the file-backed registry, and the desktop
// entry that starts the launcher.

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "app/desktop_integration.h"
#include "support/child_process.h"
#include "support/headless.h"
#include "support/launcher_package.h"

using namespace testing_support;

// Each row pairs a version text with the value expected for it. Major 8 gives 8000, and 9 gives
// 9000 whatever its minor. Major 10 gives 10000 and 11 gives 10001. An older major or an empty
// text gives 0.
TEST(DesktopIntegration, EmulationValueByTheEnginesVersion) {
    struct Row {
        const char* version;
        uint32_t value;
    } rows[] = {{"8.0.6001.18702", 8000},  {"9.0.8112.16421", 9000},
                {"9.11.9600.17843", 9000}, {"10.0.9200.16384", 10000},
                {"11.0", 10001},           {"11.1.0", 10001},
                {"7.0.5730.13", 0},        {"", 0}};
    for (const Row& r : rows)
        EXPECT_EQ(app::EmulationValue(r.version), r.value) << r.version;
}

// The first store sits under a fresh directory and is written without any message box. Then a
// plain file named blocked stands where the second store's folder must go. The store cannot be
// opened, so the call returns false and the headless backend records exactly one error box.
TEST(DesktopIntegration, TheEmulationValueIsWrittenOrTheProcessIsToEnd) {
    HeadlessDesktop headless;
    TempDir dir;
    app::RegistryStore store(dir.File("cfg/game/registry.ini"));
    EXPECT_TRUE(app::SetBrowserEmulation(store, "Launcher"));
    std::string text = ReadWholeFile(store.File());
    EXPECT_NE(text.find("FEATURE_BROWSER_EMULATION]"), std::string::npos) << text;
    EXPECT_NE(text.find("Launcher = 10001"), std::string::npos) << text;
    EXPECT_TRUE(headless.backend().messageBoxes.empty());

    WriteWholeFile(dir.File("blocked"), "a file where the folder should be");
    app::RegistryStore broken(dir.File("blocked/registry.ini"));
    EXPECT_FALSE(app::SetBrowserEmulation(broken, "Launcher"));
    ASSERT_EQ(headless.backend().messageBoxes.size(), 1u);
    EXPECT_EQ(headless.backend().messageBoxes[0].text, L"Failed to open registry!");
    EXPECT_EQ(headless.backend().messageBoxes[0].caption, L"Error");
}

// The executable path holds a space and double quotes, so the target stored in the entry must
// survive quoting and come back unchanged.
TEST(DesktopIntegration, ShortcutsAreFoundByTheirTarget) {
    TempDir desktop;
    std::string exe = "/opt/my games/launcher \"one\"";
    ASSERT_TRUE(app::CreateShortcut(exe, desktop.File("Other name.desktop"), "Other name"));
    std::string target;
    ASSERT_TRUE(app::ReadShortcutTarget(desktop.File("Other name.desktop"), &target));
    EXPECT_EQ(target, exe);
    EXPECT_TRUE(app::FindShortcutTo(exe, desktop.path()));                    // under another name
    EXPECT_FALSE(app::FindShortcutTo("/opt/other/launcher", desktop.path())); // another copy
    // An entry with only a section header and a name yields no target.
    WriteWholeFile(desktop.File("broken.desktop"), "[Desktop Entry]\nName=x\n");
    EXPECT_FALSE(app::ReadShortcutTarget(desktop.File("broken.desktop"), &target));
    EXPECT_FALSE(app::FindShortcutTo("", desktop.path()));
}

// Run for real: the shortcut appears once on the desktop (named after the
// executable when initname is empty), never for a launcher on the desktop
// itself, and the emulation value lands in the registry file.
TEST(DesktopIntegration, TheLauncherMakesItsDesktopEntryOnce) {
    // HOME and the two XDG variables point into the temporary directory, so the desktop folder,
    // the registry file under config and the cache are all created there. The XDG variables are
    // removed at the end, but HOME stays set.
    TempDir home;
    std::string config = home.File("config"), desktop = home.File("Desktop");
    mkdir(desktop.c_str(), 0755);
    mkdir(home.File("games").c_str(), 0755);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", home.File("cache").c_str(), 1);
    std::string settings = PackageSettings("BoLihk=1\nBoRegedit=1\n");
    // Writes a launcher package at the given path with the BoLihk and BoRegedit settings. It then
    // runs the package through the simulator with an autopilot script that only quits.
    auto run = [&](const std::string& launcher) {
        ASSERT_TRUE(WriteLauncher(launcher, LAUNCHER_BIN_DIR "/launcher", settings));
        WriteWholeFile(home.File("pilot"), "quit\n");
        EXPECT_EQ(RunProgram({LAUNCHER_BIN_DIR "/launcher-sim", "--package", launcher,
                              "--autopilot", home.File("pilot")}),
                  0);
    };
    // Collects the names in the desktop folder that contain .desktop, in readdir order. That order
    // is why only the check with a single entry compares the list itself.
    auto entries = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir(desktop.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).find(".desktop") != std::string::npos)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    run(home.File("games/mygame"));
    EXPECT_EQ(entries(), std::vector<std::string>{"mygame.desktop"});
    run(home.File("games/mygame"));
    EXPECT_EQ(entries().size(), 1u);
    run(desktop + "/copy");
    EXPECT_EQ(entries().size(), 1u); // on the desktop itself: none
    // The registry file lies in a folder named after the launcher's file name, and the value is
    // keyed by that same name.
    EXPECT_NE(ReadWholeFile(config + "/mygame/registry.ini").find("mygame = 10001"),
              std::string::npos);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
}
