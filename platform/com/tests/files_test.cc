// Whole-file replacement and private folders: nothing follows a planted link, a failed write leaves
// the old file, and stale temporaries of dead writers go.
#include "com/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(ComFiles, ReplacesWholeFilesWithoutFollowingAPlantedTemporary) {
    TempDir dir;
    const std::string path = dir / "cal.txt";
    const std::string victim = dir / "victim";
    writeFileBytes(path, "old\n");
    writeFileBytes(victim, "victim\n");
    // The name the next write will use, planted as a link to another file.
    const std::string used = com::temporaryNameFor(path);
    const std::string next = used.substr(0, used.find_last_of('.') + 1) +
                             std::to_string(std::stoul(used.substr(used.find_last_of('.') + 1)) + 1);
    ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
    EXPECT_NE(com::writeFileAtomically(path, "new\n"), 0);
    EXPECT_EQ(readFileBytes(victim), "victim\n");
    EXPECT_EQ(readFileBytes(path), "old\n");
    fs::remove(next);

    EXPECT_EQ(com::writeFileAtomically(path, "new\n", 0600), 0);
    EXPECT_EQ(readFileBytes(path), "new\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(com::writeFileAtomically(dir / "absent/x", "x"), ENOENT);
}

// As a recorder does: the temporary is filled through its own descriptor (or by name), and path
// changes only when it is handed over whole; a failed hand-over leaves no temporary behind.
TEST(ComFiles, AWriterFillingItsOwnTemporaryReplacesTheFileOnlyWhenItHandsItOver) {
    TempDir dir;
    const std::string path = dir / "test.avi";
    writeFileBytes(path, "earlier");
    std::string tmp;
    const int fd = com::createTemporaryFor(path, 0600, &tmp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tmp.rfind(path + ".tmp.", 0), 0u) << tmp;
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(readFileBytes(path), "earlier");
    EXPECT_EQ(com::replaceWithTemporary(tmp, path), 0);
    EXPECT_EQ(readFileBytes(path), "new");
    EXPECT_FALSE(fs::exists(tmp));

    // A link put in the temporary's place is not synced or renamed over path.
    const std::string victim = dir / "victim";
    writeFileBytes(victim, "victim");
    const int again = com::createTemporaryFor(path, 0600, &tmp);
    ASSERT_GE(again, 0);
    close(again);
    fs::remove(tmp);
    ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
    EXPECT_EQ(com::replaceWithTemporary(tmp, path), ELOOP);
    EXPECT_EQ(readFileBytes(path), "new");
    EXPECT_FALSE(fs::is_symlink(tmp));

    // A hand-over that fails (a folder came in the way) removes the temporary.
    const std::string folder = dir / "folder";
    const int third = com::createTemporaryFor(folder, 0600, &tmp);
    ASSERT_GE(third, 0);
    close(third);
    fs::create_directory(folder);
    fs::create_directory(folder + "/inside");
    EXPECT_NE(com::replaceWithTemporary(tmp, folder), 0);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(fs::is_directory(folder));

    // A planted link at the next name makes the creation fail instead of following it.
    const std::string used = com::temporaryNameFor(path);
    const std::string next = used.substr(0, used.find_last_of('.') + 1) +
                             std::to_string(std::stoul(used.substr(used.find_last_of('.') + 1)) + 1);
    ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
    EXPECT_EQ(com::createTemporaryFor(path, 0600, &tmp), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFileBytes(victim), "victim");
}

// A FIFO, a device node or a folder at the path is neither replaced nor written through, by either
// kind of writer, and no temporary is left behind.
TEST(ComFiles, NeverReplacesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<std::string> targets = {fifo, folder};
    // A node of the null device, in our own folder only (root alone may make one).
    const std::string device = dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) targets.push_back(device);
    auto type = [](const std::string& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & S_IFMT;
    };
    for (const std::string& path : targets) {
        SCOPED_TRACE(path);
        const mode_t before = type(path);
        EXPECT_EQ(com::writeFileAtomically(path, "x"), com::kNotRegularFile);
        std::string tmp;
        errno = 0;
        EXPECT_EQ(com::createTemporaryFor(path, 0600, &tmp), -1);
        EXPECT_EQ(errno, com::kNotRegularFile);
        EXPECT_EQ(type(path), before);
    }
    // The path turned into a FIFO while the temporary was being filled.
    const std::string late = dir / "late";
    std::string tmp;
    const int fd = com::createTemporaryFor(late, 0600, &tmp);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
    EXPECT_EQ(com::replaceWithTemporary(tmp, late), com::kNotRegularFile);
    EXPECT_EQ(type(late), mode_t(S_IFIFO));
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_NE(com::fileErrorText(com::kNotRegularFile).find("not a regular file"), std::string::npos);

    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left += e.path().filename().string().find(".tmp.") != std::string::npos;
    EXPECT_EQ(left, 0u);
}

TEST(ComFiles, RemovesOnlyTheTemporariesOfWritersThatAreGone) {
    TempDir dir;
    const std::string path = dir / "graph.grf";
    const std::string dead = path + ".tmp.999999.3";
    const std::string live = path + ".tmp." + std::to_string(getppid()) + ".0";
    const std::string other = dir / "other.grf.tmp.999999.0";
    for (const std::string& f : {dead, live, other}) writeFileBytes(f, "x");
    com::removeStaleTemporaries(path);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
