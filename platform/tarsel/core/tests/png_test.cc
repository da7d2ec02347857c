// The PNG writer: what it writes reads back pixel for pixel (padded rows included), and a refused or
// failed write leaves the earlier file as it was.
#include "tarsel/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the PNG writer from outside, by reading its output with libpng and by looking at what is
// left on disk. The fixture gives each test an empty scratch folder of its own, so a test can list
// the folder afterwards and notice stray files next to the expected one.
class PngFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(QUENSA_BINARY_DIR) / "test-scratch" /
              ("png-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted earlier run may have left, which would upset the folder listings.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string contents(const fs::path& file) {
        std::stringstream text;
        // Binary mode keeps the bytes as they are. A file that can't be opened yields an empty
        // string, so a lost file fails the comparison too.
        text << std::ifstream(file, std::ios::binary).rdbuf();
        return text.str();
    }
    fs::path dir;
};

TEST_F(PngFiles, ReadsBackPixelForPixelFromPaddedRows) {
    const int width = 5, height = 3;
    const std::size_t step = 17;  // two bytes of padding after each row
    std::vector<std::uint8_t> rgb(step * height, 0xEE);
    // The largest value is 2 x 40 + 14 x 7 = 178, below the 0xEE in the padding, so a padding byte
    // taken for a pixel shows up.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) rgb[std::size_t(y) * step + x] = std::uint8_t(y * 40 + x * 7);
    const std::string path = (dir / "out.png").string();
    ASSERT_EQ(tarsel::writePng(path, width, height, rgb.data(), step), 0);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    // The format has to be chosen between the two read calls: it sets both the conversion and the
    // size PNG_IMAGE_SIZE computes, here 5 x 3 x 3 = 45 bytes.
    image.format = PNG_FORMAT_RGB;
    EXPECT_EQ(image.width, png_uint_32(width));
    EXPECT_EQ(image.height, png_uint_32(height));
    std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, hence the different offsets on the two sides
    // of the comparison below.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            ASSERT_EQ(read[std::size_t(y) * width * 3 + x], rgb[std::size_t(y) * step + x]) << x << "," << y;
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "out.png");
}

TEST_F(PngFiles, RefusedOrFailedWritesLeaveTheEarlierFile) {
    const fs::path path = dir / "shot.png";
    std::ofstream(path) << "earlier";
    const std::vector<std::uint8_t> rgb(4 * 4 * 3, 0x80);
    struct Case {
        const char* what;
        std::string path;
        int width, height;
        const std::uint8_t* pixels;
        std::size_t step;
        int error;
    };
    // Each case breaks one thing only. The wide image has a matching step of 70000 x 3 = 210000,
    // so its width is what gets refused, and 11 is one byte short of 4 x 3.
    for (const Case& c :
         {Case{"no pixels", path.string(), 4, 4, nullptr, 12, EINVAL},
          Case{"empty", path.string(), 0, 4, rgb.data(), 12, EINVAL},
          Case{"too wide", path.string(), 70000, 1, rgb.data(), 210000, EINVAL},
          Case{"row step short of a row", path.string(), 4, 4, rgb.data(), 11, EINVAL},
          Case{"no such folder", (dir / "absent" / "x.png").string(), 4, 4, rgb.data(), 12, ENOENT}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tarsel::writePng(c.path, c.width, c.height, c.pixels, c.step), c.error);
        // The earlier file is read on each round, even when the write was aimed at the missing
        // folder.
        EXPECT_EQ(contents(path), "earlier");
    }
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "shot.png");
}

}  // namespace
