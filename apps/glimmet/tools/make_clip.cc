// glimmet-make-clip: makes a video clip of slow pans and zooms over photographs, written with the
// library's AVI writer (Motion-JPEG). Photographs are read with the library's file reader, so any
// image format FFmpeg reads will do.
//
//   glimmet-make-clip [-n FRAMES_PER_PHOTO] [-s WIDTHxHEIGHT] [-r FPS] OUTPUT.avi PHOTO...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quensa/cli.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace {

// Holds one decoded picture, packed with no padding between rows, so row y starts at byte y *
// width * 3.
struct Photo {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // rows of width * 3 bytes
};

// Prints the reason itself when it fails, so main only has to exit. The picture is the first frame
// the reader delivers.
bool loadPhoto(const std::string& path, Photo* photo) {
    tarsel::FileReader reader;
    std::string error;
    if (!reader.open(path, &error)) {
        std::fprintf(stderr, "glimmet-make-clip: %s\n", error.c_str());
        return false;
    }
    photo->path = path;
    photo->width = reader.width();
    photo->height = reader.height();
    // The cast comes first so that the product is computed in std::size_t; width * height * 3 in
    // int could overflow for a very large picture.
    photo->bgr.resize(static_cast<std::size_t>(photo->width) * photo->height * 3);
    if (!reader.readFrame(photo->bgr.data(), photo->width * 3)) {
        std::fprintf(stderr, "glimmet-make-clip: '%s': no picture decoded\n", path.c_str());
        return false;
    }
    return true;
}

// Samples the crop (x0, y0, cropW, cropH) of the photo into the frame, bilinearly.
void renderCrop(const Photo& photo, double x0, double y0, double cropW, double cropH, PxlImage* frame) {
    // Source pixels per output pixel: a crop 960 wide drawn into a 640-wide frame gives 1.5, and a
    // value below 1 enlarges.
    const double sx = cropW / frame->width;
    const double sy = cropH / frame->height;
    // Source columns and weights are the same for every row.
    std::vector<int> column(static_cast<std::size_t>(frame->width)), nextColumn(column.size());
    std::vector<float> weight(column.size());
    for (int x = 0; x < frame->width; ++x) {
        // The halves line up pixel centres rather than corners. With x0 = 0 and sx = 1.5, output
        // column 0 samples 0.25 and column 1 samples 1.75. The clamp keeps ix inside the photo
        // when a centre falls beyond its edge, as with sx = 0.5, where column 0 would give -0.25.
        const double fx = std::clamp(x0 + (x + 0.5) * sx - 0.5, 0.0, photo.width - 1.0);
        const int ix = static_cast<int>(fx);
        // Both tables hold byte offsets, not pixel indices, so the inner loop can add the channel
        // number directly.
        column[x] = 3 * ix;
        // The last column is its own right neighbour, which avoids reading into the next row.
        nextColumn[x] = 3 * std::min(ix + 1, photo.width - 1);
        weight[x] = static_cast<float>(fx - ix);
    }
    for (int y = 0; y < frame->height; ++y) {
        const double fy = std::clamp(y0 + (y + 0.5) * sy - 0.5, 0.0, photo.height - 1.0);
        const int iy = static_cast<int>(fy);
        const float wy = static_cast<float>(fy - iy);
        const std::uint8_t* row0 = photo.bgr.data() + static_cast<std::size_t>(iy) * photo.width * 3;
        // The last row is likewise its own lower neighbour, so nothing past the end of the buffer
        // is read.
        const std::uint8_t* row1 = iy + 1 < photo.height ? row0 + photo.width * 3 : row0;
        // Frame rows advance by widthStep, which may include padding, unlike the packed photo
        // rows.
        std::uint8_t* out = frame->imageData + y * frame->widthStep;
        for (int x = 0; x < frame->width; ++x) {
            const float wx = weight[x];
            const int a = column[x], b = nextColumn[x];
            for (int c = 0; c < 3; ++c) {
                const float top = row0[a + c] + (row0[b + c] - row0[a + c]) * wx;
                const float bottom = row1[a + c] + (row1[b + c] - row1[a + c]) * wx;
                // Adding 0.5 turns the truncating cast into rounding. The blend stays between its
                // four source bytes, so the largest sum is about 255.5, which still truncates to
                // 255.
                out[3 * x + c] = static_cast<std::uint8_t>(top + (bottom - top) * wy + 0.5f);
            }
        }
    }
}

constexpr const char* kProgram = "glimmet-make-clip";

void usage(std::FILE* out) {
    std::fputs(
        "usage: glimmet-make-clip [-n FRAMES_PER_PHOTO] [-s WIDTHxHEIGHT] [-r FPS] OUTPUT.avi PHOTO...\n"
        "Makes a Motion-JPEG AVI clip of slow pans and zooms over each photograph (any image\n"
        "format FFmpeg reads): 40 frames per photo, 640x480, 25 frames/s by default.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    int perPhoto = 40;
    int width = 640, height = 480;
    double fps = 25;
    // A status of 0 or more means the option has been answered and is the exit status; a negative
    // one lets parsing go on.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, kProgram, usage); status >= 0)
        return status;
    int i = 1;
    // Options end at the first argument without a leading dash, which becomes OUTPUT.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "-h") {
            usage(stdout);
            return 0;
        }
        // Unknown options are refused before a value is looked for, so a mistyped last option is
        // not reported as lacking its value.
        if (option != "-n" && option != "-s" && option != "-r")
            return quensa::cli::unknownOption(kProgram, argv[i]);
        if (i + 1 >= argc) return quensa::cli::badUsage(kProgram, (option + " needs a value").c_str());
        const char* value = argv[++i];
        if (option == "-n") {
            // atoi gives 0 for text that is not a number, which the check for at least 1 below
            // then rejects.
            perPhoto = std::atoi(value);
        } else if (option == "-s") {
            // A partial match such as "800" would set width and leave height at 480, so width is
            // zeroed to make the size check fail.
            if (std::sscanf(value, "%dx%d", &width, &height) != 2) width = 0;
        } else {
            fps = std::atof(value);
        }
    }
    if (perPhoto < 1) return quensa::cli::badUsage(kProgram, "-n takes a frame count of 1 or more");
    if (width < 16 || height < 16)
        return quensa::cli::badUsage(kProgram, "-s takes WIDTHxHEIGHT, each 16 or more");
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(fps > 0)) return quensa::cli::badUsage(kProgram, "-r takes a frame rate above 0");
    if (argc - i < 2) return quensa::cli::badUsage(kProgram, "needs OUTPUT.avi and at least one PHOTO");
    const std::string output = argv[i++];
    std::vector<Photo> photos;
    // The photos are all loaded before the writer is created, so an unreadable one ends the
    // program before output starts. They stay in memory together until the end.
    for (; i < argc; ++i) {
        Photo photo;
        if (!loadPhoto(argv[i], &photo)) return 1;
        photos.push_back(std::move(photo));
    }

    TsVideoWriter* writer = tsCreateAVIWriter(output.c_str(), TS_FOURCC_DEFAULT, fps, tsSize(width, height));
    if (!writer) return 1;
    // One frame buffer serves the whole clip; renderCrop overwrites every pixel of it each time.
    PxlImage* frame = tsCreateImage(tsSize(width, height), TS_DEPTH_8U, 3);
    const double aspect = static_cast<double>(width) / height;
    int written = 0;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const Photo& photo = photos[p];
        // The largest crop of the output's shape, then a zoom to 1.6x with a pan across the middle.
        double baseW = photo.width, baseH = photo.width / aspect;
        // The full width would need more height than the photo has, so height sets the limit. A
        // 3000x2000 photo at 4:3 first gives 3000x2250, then about 2667x2000.
        if (baseH > photo.height) {
            baseH = photo.height;
            baseW = photo.height * aspect;
        }
        // Even photos zoom from 1.0 to 1.6 and odd ones from 1.6 back to 1.0, so the zoom level
        // carries over from one photo to the next.
        const bool zoomIn = p % 2 == 0;
        for (int f = 0; f < perPhoto; ++f) {
            // Runs from 0 on the first frame to exactly 1 on the last. A single frame per photo
            // uses 0, avoiding a division by zero.
            const double t = perPhoto > 1 ? static_cast<double>(f) / (perPhoto - 1) : 0.0;
            // The cosine maps 0, 0.5 and 1 to themselves but flattens both ends, so the motion
            // starts and stops gently.
            const double ease = 0.5 - 0.5 * std::cos(t * M_PI);
            const double zoom = zoomIn ? 1.0 + 0.6 * ease : 1.6 - 0.6 * ease;
            const double cropW = baseW / zoom, cropH = baseH / zoom;
            // Shifts the crop by up to a quarter of the free width either way from the centre. For
            // a 3200-wide photo and a final crop of 2000, the free width is 1200, so pan ends at
            // 300 and x0 at 600 + 300 = 900.
            const double pan = (ease - 0.5) * 0.5 * (photo.width - cropW);
            const double x0 =
                std::clamp((photo.width - cropW) / 2 + (zoomIn ? pan : -pan), 0.0, photo.width - cropW);
            const double y0 = std::clamp((photo.height - cropH) / 2, 0.0, photo.height - cropH);
            renderCrop(photo, x0, y0, cropW, cropH, frame);
            if (!tsWriteToAVI(writer, frame)) {
                std::fprintf(stderr, "glimmet-make-clip: writing '%s' failed\n", output.c_str());
                tsReleaseImage(&frame);
                tsReleaseAVIWriter(&writer);
                return 1;
            }
            ++written;
        }
    }
    tsReleaseImage(&frame);
    tsReleaseAVIWriter(&writer);
    std::printf("glimmet-make-clip: wrote %s (%d frames of %dx%d at %g fps from %zu photographs)\n",
                output.c_str(), written, width, height, fps, photos.size());
    return 0;
}
