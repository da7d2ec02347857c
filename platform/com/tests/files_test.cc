// Whole-file replacement and private folders: nothing follows a planted link, a failed write leaves
// the old file, and stale temporaries of dead writers go.
#include "com/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
