// Opening beneath a directory without following links, with openat2 and
// with the component walk used where the kernel lacks it.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "zolib/file_util.h"

namespace {

struct Tree {
    std::string root, outside;
    Tree() {
        char pattern[] = "/tmp/launcher-beneath-XXXXXX";
        std::string base = mkdtemp(pattern);
        root = base + "/root";
        outside = base + "/outside";
        for (const std::string& d : {root, root + "/a", root + "/a/b", outside})
            mkdir(d.c_str(), 0755);
        for (const std::string& f : {root + "/top.swf", root + "/a/b/deep.swf", outside + "/o.swf"})
            close(open(f.c_str(), O_CREAT | O_WRONLY, 0644));
        symlink(outside.c_str(), (root + "/dirlink").c_str());
        symlink((root + "/top.swf").c_str(), (root + "/filelink.swf").c_str());
        symlink("b", (root + "/a/inner").c_str()); // a link that stays inside
    }
    ~Tree() { std::system(("rm -rf '" + root.substr(0, root.size() - 5) + "'").c_str()); }
};

} // namespace

TEST(OpenBeneath, OpensPlainPathsAndRefusesLinksAbsolutePathsAndDotDot) {
    Tree tree;
    int root = open(tree.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct Case {
        const char* path;
        bool opens;
    } cases[] = {
        {"top.swf", true},           {"a/b/deep.swf", true},  {"a//b/./deep.swf", true},
        {"dirlink/o.swf", false},    {"filelink.swf", false}, {"a/inner/deep.swf", false},
        {"../outside/o.swf", false}, {"a/../top.swf", false}, {"/etc/hostname", false},
        {"missing.swf", false},
    };
    for (bool walk : {false, true}) {
        zolib::UseComponentWalkOnly(walk);
        for (const auto& c : cases) {
            int fd = zolib::OpenBeneath(root, c.path, O_RDONLY);
            EXPECT_EQ(fd >= 0, c.opens) << c.path << (walk ? " (walk)" : " (openat2)");
            if (fd >= 0)
                close(fd);
        }
    }
    zolib::UseComponentWalkOnly(false);

    // Making directories goes no further than a link either.
    int made = zolib::OpenDirectoryBeneath(root, "new/deeper", true);
    EXPECT_GE(made, 0);
    close(made);
    struct stat st;
    EXPECT_EQ(stat((tree.root + "/new/deeper").c_str(), &st), 0);
    EXPECT_LT(zolib::OpenDirectoryBeneath(root, "dirlink/made", true), 0);
    EXPECT_NE(stat((tree.outside + "/made").c_str(), &st), 0);
    close(root);
}

// A file larger than one read comes back whole; a missing file, a directory
// and a file over the limit come back as failures holding nothing.
TEST(ReadWholeFile, ReadsEverythingOrNothing) {
    Tree tree;
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string path = tree.root + "/big.bin";
    ASSERT_TRUE(zolib::WriteFileAtomically(path, big.data(), big.size()));

    std::string out;
    EXPECT_TRUE(zolib::ReadWholeFile(path, &out));
    EXPECT_EQ(out, big);
    EXPECT_TRUE(zolib::ReadWholeFile(path, &out, big.size()));
    EXPECT_FALSE(zolib::ReadWholeFile(path, &out, big.size() - 1));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(zolib::ReadWholeFile(tree.root + "/top.swf", &out)); // empty file
    EXPECT_TRUE(out.empty());
    out = "left over";
    EXPECT_FALSE(zolib::ReadWholeFile(tree.root + "/missing", &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(zolib::ReadWholeFile(tree.root + "/a", &out)); // a directory
    EXPECT_TRUE(out.empty());
}
