// The intrinsics file module: what it writes reads back, comments cannot inject entries or push the
// entries past what is read, and the writer replaces a file whole.
#include "intrinsics_file/intrinsics_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using intrinsics_file::Lens;

TEST(IntrinsicsFile, WrittenTextReadsBackToFloatPrecisionWhateverTheComments) {
    const Lens lens{1234.5678901, 1200.25,      640.125,    359.875,
                    -0.312345678, 0.0923456789, 0.00123456, -0.000987654};
    // Holds both entry forms and a line break, so an unfiltered copy would give the reader a false
    // M[0.0] ahead of the real one.
    const std::string hostile = "camera M[0.0] = 1 D[0]=2\nM[0.1] = 3";
    // The second line is far over the 100 byte cut and the third is over the limit of two lines.
    const std::string text = intrinsics_file::text(lens, {hostile, std::string(400, 'x'), "dropped third"},
                                                   {hostile, "RMS 0.1 px; coverage 80 %"});
    const std::size_t entries = text.find("M[0.0] = ");
    ASSERT_NE(entries, std::string::npos);
    EXPECT_LT(text.find("D[3] = "), intrinsics_file::kReadLimit) << text;
    EXPECT_EQ(text.find("dropped third"), std::string::npos);
    // The first "M[" in the whole text has to be the one that text() wrote itself.
    EXPECT_EQ(text.find("M["), entries) << "a comment injected an entry:\n" << text;

    Lens back;
    std::string error;
    ASSERT_TRUE(intrinsics_file::parse(text.substr(0, intrinsics_file::kReadLimit), back, &error)) << error;
    const double want[8] = {lens.fx, lens.fy, lens.cx, lens.cy, lens.k1, lens.k2, lens.p1, lens.p2};
    const double got[8] = {back.fx, back.fy, back.cx, back.cy, back.k1, back.k2, back.p1, back.p2};
    // The comparison is made in float, the precision the reader keeps: 1234.5678901 is written as
    // 1234.567890, which is the same float.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<float>(got[i]), static_cast<float>(want[i])) << i;
}

TEST(IntrinsicsFile, WriteReplacesTheFileWholeAndReadNamesTheFileAtFault) {
    // The process id keeps test runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("intrinsics_file_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "camera.txt").string();
    std::ofstream(path) << "old";
    std::string error;
    ASSERT_TRUE(intrinsics_file::write(path, {500, 500, 320, 240, 0.1, 0, 0, 0}, {"left"}, {}, &error))
        << error;
    std::stringstream contents;
    contents << std::ifstream(path).rdbuf();
    EXPECT_EQ(contents.str(), intrinsics_file::text({500, 500, 320, 240, 0.1, 0, 0, 0}, {"left"}));
    Lens lens;
    ASSERT_TRUE(intrinsics_file::read(path.c_str(), lens, &error)) << error;
    EXPECT_EQ(lens.fx, 500);
    // The value passed through a float on its way back, so it equals 0.1f and not the double 0.1.
    EXPECT_EQ(lens.k1, 0.1f);

    // M[0.1] is left out, so the reader meets M[0.2] while it expects the second entry.
    std::ofstream(path, std::ios::trunc) << "M[0.0] = 1\nM[0.2] = 2\n";
    EXPECT_FALSE(intrinsics_file::read(path.c_str(), lens, &error));
    EXPECT_EQ(error, path + ": matrix entry M[0.2] where M[0.1] was expected in its first 500 bytes");
    EXPECT_FALSE(intrinsics_file::read((dir / "absent.txt").c_str(), lens, &error));
    EXPECT_EQ(error, (dir / "absent.txt").string() + ": cannot read the file");
    // The directory "no" does not exist, so there is nowhere to create the file.
    EXPECT_FALSE(intrinsics_file::write((dir / "no" / "such.txt").string(), lens, {}, {}, &error));
    EXPECT_NE(error.find("cannot write the file"), std::string::npos) << error;
    EXPECT_EQ(lens.fx, 500) << "a failed read changed the lens";
    fs::remove_all(dir);
}

}  // namespace
