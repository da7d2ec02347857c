/*
 * Turns a list of marked photographs into images and boxes that a detector can be measured on, and
 * tallies how well it did. The list loader yields paths and boxes, the JPEG reader decodes a path,
 * and the resampling step applies one factor to both the picture and its boxes so that they stay
 * aligned. Scoring then pairs those boxes with detections by overlap and adds to a Score that the
 * caller carries from image to image. Functions returning a PxlImage hand over a new image that
 * the caller must release.
 */
#include "face_photos.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarsel::test {
namespace {

// Finds a single-quoted attribute; *value is left untouched when false is returned. The space
// searched for in front of the name keeps a longer name with the same ending from matching.
bool attribute(const std::string& tag, const char* name, std::string* value) {
    const std::string key = std::string(name) + "='";
    std::size_t p = tag.find(" " + key);
    if (p == std::string::npos) return false;
    // Skips the key and the space before it, so p stands on the first character of the value.
    p += key.size() + 1;
    std::size_t e = tag.find('\'', p);
    if (e == std::string::npos) return false;
    *value = tag.substr(p, e - p);
    return true;
}

struct JpegError {
    // Must stay the first member: onJpegError gets a pointer to mgr and casts it back to the
    // enclosing JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not allow error_exit to return, so this jumps to the setjmp point in readJpeg.
void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

std::string facePhotoPath(const std::string& name) {
    const std::string path = std::string(QUENSA_FACE_PHOTOS_DIR) + "/" + name;
    std::ifstream probe(path);
    return probe ? path : std::string();
}

std::vector<MarkedImage> loadMarkedFaces(std::string* error) {
    const std::string xml = std::string(QUENSA_FACE_PHOTOS_DIR) + "/training.xml";
    std::vector<MarkedImage> images = loadMarkedFaces(xml, error);
    // Both a missing list and a list without images come back empty; opening the file again tells
    // them apart, so the setup hint is appended only when the list cannot be opened.
    if (images.empty() && !std::ifstream(xml))
        *error += ": run scripts/setup (it fetches the face photographs)";
    return images;
}

std::vector<MarkedImage> loadMarkedFaces(const std::string& xmlPath, std::string* error) {
    const std::size_t slash = xmlPath.rfind('/');
    // "a/b/training.xml" gives "a/b"; a bare file name gives the current folder.
    const std::string dir = slash == std::string::npos ? "." : xmlPath.substr(0, slash);
    std::ifstream in(xmlPath);
    if (!in) {
        *error = "no " + xmlPath;
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string xml = ss.str();
    std::vector<MarkedImage> images;
    // Walks from tag to tag without tracking nesting: a box goes to the latest image tag before
    // it, and boxes ahead of the first image are ignored. Closing tags match neither prefix.
    for (std::size_t p = xml.find('<'); p != std::string::npos; p = xml.find('<', p + 1)) {
        const std::size_t e = xml.find('>', p);
        if (e == std::string::npos) break;
        const std::string tag = xml.substr(p, e - p);
        std::string v[4];
        if (tag.rfind("<image ", 0) == 0 && attribute(tag, "file", &v[0])) {
            images.push_back({dir + "/" + v[0], {}});
        } else if (tag.rfind("<box ", 0) == 0 && !images.empty() && attribute(tag, "left", &v[0]) &&
                   attribute(tag, "top", &v[1]) && attribute(tag, "width", &v[2]) &&
                   attribute(tag, "height", &v[3])) {
            images.back().faces.push_back(
                {std::stoi(v[0]), std::stoi(v[1]), std::stoi(v[2]), std::stoi(v[3])});
        }
    }
    if (images.empty()) *error = xmlPath + " lists no images";
    return images;
}

PxlImage* readJpeg(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    jpeg_decompress_struct info;
    JpegError err;
    // The error manager has to be in place before jpeg_create_decompress, which can itself report
    // an error.
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    PxlImage* image = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        tsReleaseImage(&image);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // Fixes the output at three bytes per pixel, greyscale files included; the row buffer and the
    // 3-channel image both depend on that.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = tsCreateImage(tsSize(static_cast<int>(info.output_width), static_cast<int>(info.output_height)),
                          8, 3);
    std::vector<unsigned char> row(info.output_width * 3);
    while (info.output_scanline < info.output_height) {
        unsigned char* rows[1] = {row.data()};
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        unsigned char* o = image->imageData + static_cast<long>(y) * image->widthStep;
        for (unsigned x = 0; x < info.output_width; ++x) {
            // Swaps the outer channels: R,G,B 10,20,30 is stored as 30,20,10.
            o[3 * x] = row[3 * x + 2];
            o[3 * x + 1] = row[3 * x + 1];
            o[3 * x + 2] = row[3 * x];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return image;
}

PxlImage* resampled(const PxlImage* src, double f) {
    // A strong reduction can round to 0 (width 2 at 0.2), so each side is held to at least one
    // pixel.
    const int w = std::max(1, static_cast<int>(std::lround(src->width * f))),
              h = std::max(1, static_cast<int>(std::lround(src->height * f)));
    const int ch = src->nChannels;
    PxlImage* dst = tsCreateImage(tsSize(w, h), 8, ch);
    auto in = [&](int y, int x) { return src->imageData + static_cast<long>(y) * src->widthStep + x * ch; };
    for (int y = 0; y < h; ++y) {
        unsigned char* o = dst->imageData + static_cast<long>(y) * dst->widthStep;
        for (int x = 0; x < w; ++x, o += ch) {
            if (f >= 1.0) {
                // Maps pixel centres, not corners: at f = 2, x = 1 gives 0.25, a quarter of the
                // way from source pixel 0 to 1. x = 0 gives -0.25, which the clamp brings to 0.
                const double sx = std::clamp((x + 0.5) / f - 0.5, 0.0, src->width - 1.0),
                             sy = std::clamp((y + 0.5) / f - 0.5, 0.0, src->height - 1.0);
                const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                // On the last column or row the neighbour is the pixel itself, so nothing past the
                // edge is read.
                const int x1 = std::min(x0 + 1, src->width - 1), y1 = std::min(y0 + 1, src->height - 1);
                const double fx = sx - x0, fy = sy - y0;
                for (int c = 0; c < ch; ++c) {
                    const double top = in(y0, x0)[c] + (in(y0, x1)[c] - in(y0, x0)[c]) * fx;
                    const double bottom = in(y1, x0)[c] + (in(y1, x1)[c] - in(y1, x0)[c]) * fx;
                    o[c] = static_cast<unsigned char>(std::lround(top + (bottom - top) * fy));
                }
                continue;
            }
            // Footprint [x / f, (x + 1) / f) with fractional edge weights.
            const double x0 = x / f, x1 = std::min((x + 1) / f, static_cast<double>(src->width));
            const double y0 = y / f, y1 = std::min((y + 1) / f, static_cast<double>(src->height));
            // Four sums, so this branch takes images of at most four channels.
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (int yy = static_cast<int>(y0); yy < y1; ++yy) {
                const double wy = std::min(yy + 1.0, y1) - std::max(static_cast<double>(yy), y0);
                for (int xx = static_cast<int>(x0); xx < x1; ++xx) {
                    // The weight is the part of the source pixel inside the footprint. At f = 0.4,
                    // x = 1 covers 2.5 to 5, so columns 2, 3 and 4 weigh 0.5, 1 and 1.
                    const double wgt = wy * (std::min(xx + 1.0, x1) - std::max(static_cast<double>(xx), x0));
                    for (int c = 0; c < ch; ++c) sum[c] += wgt * in(yy, xx)[c];
                    area += wgt;
                }
            }
            // Divides by the area summed, since a footprint clipped at the border is smaller:
            // width 3 at f = 0.5 gives two columns, the second covering only source column 2.
            for (int c = 0; c < ch; ++c) o[c] = static_cast<unsigned char>(std::lround(sum[c] / area));
        }
    }
    return dst;
}

TsRect scaledRect(const TsRect& r, double f) {
    // Rounds both edges and subtracts, so boxes that share an edge still share it. With x = 3,
    // width = 3, f = 0.5 the edges become 2 and 3, a width of 1, where rounding the width alone
    // would give 2.
    const int x0 = static_cast<int>(std::lround(r.x * f)), y0 = static_cast<int>(std::lround(r.y * f));
    return {x0, y0, static_cast<int>(std::lround((r.x + r.width) * f)) - x0,
            static_cast<int>(std::lround((r.y + r.height) * f)) - y0};
}

PxlImage* photoWithFaceSize(const PxlImage* photo, const MarkedImage& marked, int size, bool half,
                            std::vector<TsRect>* faces) {
    if (marked.faces.empty()) return nullptr;
    std::vector<int> widths;
    for (const TsRect& r : marked.faces) widths.push_back(r.width);
    // With an even count this picks the upper of the two middle widths: 20, 30, 40, 50 gives 40.
    std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
    // With half the target is doubled to make up for the later halving: size 30 and median 120
    // give f = 0.5, and 0.25 after tsPyrDown.
    const double f = size == 0 ? 1.0 : static_cast<double>(size) * (half ? 2 : 1) / widths[widths.size() / 2];
    if (half && f > 1.0) return nullptr;
    // A copy even at factor 1, because big is released or handed to the caller while photo stays
    // the caller's.
    PxlImage* big = f == 1.0 ? tsCloneImage(photo) : resampled(photo, f);
    double g = f;
    if (half) {
        PxlImage* small = tsCreateImage(tsSize(big->width / 2, big->height / 2), 8, big->nChannels);
        tsPyrDown(big, small, TS_GAUSSIAN_5x5);
        tsReleaseImage(&big);
        big = small;
        g = f / 2;
    }
    faces->clear();
    for (const TsRect& r : marked.faces) faces->push_back(scaledRect(r, g));
    return big;
}

void score(const std::string& name, const std::vector<TsRect>& faces, const std::vector<TsRect>& found,
           int minFace, Score* s) {
    std::vector<bool> used(found.size(), false);
    int hits = 0, asked = 0;
    for (const TsRect& f : faces) {
        int best = -1;
        // Starts at the threshold, so a weaker overlap can't be chosen and one of exactly
        // kMatchIou can. Faces pick in list order, each taking its best detection still unused.
        double bestIou = kMatchIou;
        for (std::size_t k = 0; k < found.size(); ++k)
            if (!used[k] && iou(f, found[k]) >= bestIou)
                bestIou = iou(f, found[k]), best = static_cast<int>(k);
        if (best >= 0) used[best] = true;
        if (f.width < minFace) continue;
        ++asked;
        hits += best >= 0;
    }
    int falses = 0;
    std::string extra;
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (used[k]) continue;
        const int cx = found[k].x + found[k].width / 2, cy = found[k].y + found[k].height / 2;
        bool onFace = false;
        for (const TsRect& f : faces)
            onFace = onFace || (cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height);
        // A second box on a face already found ends here: neither a hit nor a false one.
        if (onFace) continue;
        ++falses;
        extra += " (" + std::to_string(found[k].x) + "," + std::to_string(found[k].y) + " " +
                 std::to_string(found[k].width) + "x" + std::to_string(found[k].height) + ")";
    }
    s->images += 1;
    s->faces += asked;
    s->found += hits;
    s->falseBoxes += falses;
    s->worstFalse = std::max(s->worstFalse, falses);
    char line[400];
    std::snprintf(line, sizeof line, "%s: %d of %d faces, %d false%s\n", name.c_str(), hits, asked, falses,
                  extra.c_str());
    s->log += line;
}

double iou(const TsRect& a, const TsRect& b) {
    const int iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Without this test two negative extents, from boxes apart in both directions, would multiply
    // to a positive area. It also keeps the division below from a zero union.
    if (iw <= 0 || ih <= 0) return 0.0;
    // Two 10x10 boxes shifted by 5 in x share 50 of 150, an IoU of 0.33, which is below kMatchIou.
    const double inter = static_cast<double>(iw) * ih;
    return inter /
           (static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - inter);
}

}  // namespace tarsel::test
