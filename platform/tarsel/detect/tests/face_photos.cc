#include "face_photos.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarsel::test {
namespace {

bool attribute(const std::string& tag, const char* name, std::string* value) {
    const std::string key = std::string(name) + "='";
    std::size_t p = tag.find(" " + key);
    if (p == std::string::npos) return false;
    p += key.size() + 1;
    std::size_t e = tag.find('\'', p);
    if (e == std::string::npos) return false;
    *value = tag.substr(p, e - p);
    return true;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

std::string facePhotoPath(const std::string& name) {
    const std::string path = std::string(QUENSA_FACE_PHOTOS_DIR) + "/" + name;
    std::ifstream probe(path);
    return probe ? path : std::string();
}

std::vector<MarkedImage> loadMarkedFaces(std::string* error) {
    const std::string dir = QUENSA_FACE_PHOTOS_DIR;
    std::ifstream in(dir + "/training.xml");
    if (!in) {
        *error = "no " + dir + "/training.xml: run scripts/setup (it fetches the face photographs)";
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string xml = ss.str();
    std::vector<MarkedImage> images;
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
    if (images.empty()) *error = dir + "/training.xml lists no images";
    return images;
}

PxlImage* readJpeg(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    jpeg_decompress_struct info;
    JpegError err;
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
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = tsCreateImage(tsSize(static_cast<int>(info.output_width), static_cast<int>(info.output_height)),
                          8, 3);
    std::vector<unsigned char> row(info.output_width * 3);
    while (info.output_scanline < info.output_height) {
        unsigned char* rows[1] = {row.data()};
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        unsigned char* o = image->imageData + static_cast<long>(y) * image->widthStep;
        for (unsigned x = 0; x < info.output_width; ++x) {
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

double iou(const TsRect& a, const TsRect& b) {
    const int iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (iw <= 0 || ih <= 0) return 0.0;
    const double inter = static_cast<double>(iw) * ih;
    return inter /
           (static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - inter);
}

}  // namespace tarsel::test
