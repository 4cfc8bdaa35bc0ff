/*
 * Checks atomic file writing and reading in fresh temporary folders. The tests write through the
 * library, then look at the contents, the number of folder entries, the permissions or the link
 * itself, so a leftover temporary file or a replaced symlink is noticed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corpus.hpp"
#include "mornet/files.hpp"

namespace fs = std::filesystem;
using namespace mornet;

namespace {
// Reads without files::read, so the write checks do not depend on the library's own reader. A file
// that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Counts direct children only and does not descend into subfolders.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(Files, WriteReplacesAndLeavesNoTemporary) {
    testsupport::TempDir dir;
    auto p = dir.path() / "level.bsp";
    ASSERT_TRUE(files::write_atomically(p, std::string_view("first")));
    ASSERT_TRUE(files::write_atomically(p, std::string_view("second")));
    EXPECT_EQ(slurp(p), "second");
    EXPECT_EQ(entries(dir.path()), 1u);
    auto back = files::read(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), "second");
}

TEST(Files, ReadOfMissingFileGivesSystemReason) {
    testsupport::TempDir dir;
    auto r = files::read(dir.path() / "absent.map");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

#ifndef _WIN32
TEST(Files, KeepsPermissionsAndWritesThroughSymlink) {
    testsupport::TempDir dir;
    auto real = dir.path() / "real.bsp";
    auto link = dir.path() / "link.bsp";
    ASSERT_TRUE(files::write_atomically(real, std::string_view("old")));
    // Sets mode 0640, which differs from the usual 0644 of a new file, so losing the old
    // permissions on replacement would show.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    // The link target is relative and resolves against the link's own folder, not the working
    // directory.
    fs::create_symlink("real.bsp", link);
    ASSERT_TRUE(files::write_atomically(link, std::string_view("new")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(slurp(real), "new");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Files, FailedRenameLeavesTargetAndNoTemporary) {
    testsupport::TempDir dir;
    // A target that cannot be replaced (a folder holding a file): the write fails, the target is
    // untouched and the temporary file is gone.
    auto target = dir.path() / "level.bsp";
    fs::create_directory(target);
    std::ofstream(target / "keep") << "x";
    auto r = files::write_atomically(target, std::string_view("replacement"));
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::exists(target / "keep"));
    // Only the target folder itself counts here, as the file inside it is one level down; a second
    // entry would be a leftover.
    EXPECT_EQ(entries(dir.path()), 1u);
}
#endif
