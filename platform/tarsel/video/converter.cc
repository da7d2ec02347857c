// swscale's vector code reads and writes whole blocks, up to kPictureSlack bytes past a line's end
// (24 bytes past a B,G,R line of 4:2:0 pictures whose width is 8 mod 16), and leaves the last pixels of
// a line unconverted when the line's step is not a whole number of 8-pixel blocks. Lines are converted in
// place where that over-read and over-write stay inside the buffers; the rest go through padded copies. Rows
// are converted in order, so a line's over-write into the next line is overwritten in turn; a bottom-up
// destination is filled in memory order by reading the source upside down.
#include "converter.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg_util.h"
#include "tarsel/picture_converter.h"
#include "yuv422_to_bgr.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tarsel::detail {

namespace {

// Converts pictures between pixel formats and sizes through swscale, with a separate kernel for
// packed 4:2:2 to B,G,R and plain line copies when the format stays the same.
// PictureConverter::convert checks the buffers, planesOf describes the source as swscale planes,
// and Converter::convert picks the route: kernel, unpacking to planar 4:2:2, whole-picture copy,
// or slices. The scalers and the buffers m_sourceCopy, m_planar and m_output are kept between
// calls, so one object serves one conversion at a time, and planes from planesOf or unpack422 must
// be used before a later call refills their buffer.
constexpr std::size_t kLineAlign = 64;

// Rounds up to a multiple of kLineAlign after adding the slack, so at least kPictureSlack spare
// bytes follow the pixels of a padded line.
std::size_t paddedLine(std::size_t bytes) {
    return (bytes + kPictureSlack + kLineAlign - 1) / kLineAlign * kLineAlign;
}

// The count is a negative error code for an unknown format; 1 keeps the plane loops valid.
int planesOfFormat(AVPixelFormat format) { return std::max(1, av_pix_fmt_count_planes(format)); }

// Log2 of the picture rows that share a chroma row: 1 for 4:2:0, 2 for YUV410P, 0 for packed
// formats.
int chromaShift(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d ? d->log2_chroma_h : 0;
}

// Rows of a plane as swscale counts them.
int rowsOf(AVPixelFormat format, int height, int plane) {
    // Planes 0 and 3 (luma and alpha) have full height. Chroma rounds up: 5 rows with a shift of 1
    // give (5 + 1) >> 1 = 3, the last one serving a single luma row.
    if (plane == 0 || plane == 3) return height;
    const int shift = chromaShift(format);
    return (height + (1 << shift) - 1) >> shift;
}

// A negative error code from libavutil becomes 0 here instead of a huge unsigned size.
std::size_t lineOf(AVPixelFormat format, int width, int plane) {
    return static_cast<std::size_t>(std::max(0, av_image_get_linesize(format, width, plane)));
}

// These two store V before U, while the swscale formats they map to expect U first. ourPlane makes
// up for it by exchanging plane numbers, so no chroma bytes are moved.
bool chromaSwapped(PixelFormat p) { return p == PixelFormat::Yv12 || p == PixelFormat::Yvu9; }

// Our plane holding swscale's plane q (1 = U, 2 = V).
int ourPlane(PixelFormat p, int q) { return chromaSwapped(p) && (q == 1 || q == 2) ? 3 - q : q; }

// A pointer that swscale offsets by `rows` lines of `line` bytes back to `base`: swscale addresses a
// slice's output from the picture's first row, and the padded copy holds only the slice.
std::uint8_t* rowsBefore(std::uint8_t* base, int rows, std::size_t line) {
    // Example: 10 rows of 128 bytes give base - 1280, and swscale's own offset of 10 * 128 leads
    // back to base. Done on integers because the result can lie before the buffer, where pointer
    // arithmetic is undefined. It must not be dereferenced as it is.
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(base) -
                                           static_cast<std::uintptr_t>(rows) * line);
}

}  // namespace

// Yv12 and Yvu9 share their entries with the U-first order, so plane pointers must go through
// ourPlane. Bgr32 maps to BGR0, whose fourth byte is padding and not alpha.
AVPixelFormat avPixelFormat(PixelFormat pixel) {
    switch (pixel) {
        case PixelFormat::Bgr24:
            return AV_PIX_FMT_BGR24;
        case PixelFormat::Rgb24:
            return AV_PIX_FMT_RGB24;
        case PixelFormat::Bgr32:
            return AV_PIX_FMT_BGR0;
        case PixelFormat::Gray8:
            return AV_PIX_FMT_GRAY8;
        case PixelFormat::Yuyv:
            return AV_PIX_FMT_YUYV422;
        case PixelFormat::Uyvy:
            return AV_PIX_FMT_UYVY422;
        case PixelFormat::I420:
        case PixelFormat::Yv12:
            return AV_PIX_FMT_YUV420P;
        case PixelFormat::Nv12:
            return AV_PIX_FMT_NV12;
        case PixelFormat::Yvu9:
            return AV_PIX_FMT_YUV410P;
    }
    return AV_PIX_FMT_NONE;
}

Converter::~Converter() {
    sws_freeContext(m_scaler);
    sws_freeContext(m_unpack);
}

// Splits packed 4:2:2 into three planes of the same size in m_planar. The caller must pass a
// positive line step, as the row count below divides by it. The result has no end set, since its
// padded lines hold the over-read.
bool Converter::unpack422(const SourcePlanes& source, SourcePlanes* planar) {
    const int w = source.width, h = source.height;
    // Returns the old context when the parameters match, otherwise frees it and makes a new one.
    // The result must replace m_unpack even when null, or the member would point to a freed
    // context.
    m_unpack = sws_getCachedContext(m_unpack, w, h, source.format, w, h, AV_PIX_FMT_YUV422P, SWS_POINT,
                                    nullptr, nullptr, nullptr);
    if (!m_unpack) return false;
    const std::size_t lumaLine = paddedLine(static_cast<std::size_t>(w));
    const std::size_t chromaLine = paddedLine(static_cast<std::size_t>(w + 1) / 2);
    const std::size_t rows = static_cast<std::size_t>(h);
    // One luma and two chroma planes follow each other; the slack at the end is for the last line
    // of the last plane.
    m_planar.resize((lumaLine + 2 * chromaLine) * rows + kPictureSlack);
    std::uint8_t* out[4] = {m_planar.data(), m_planar.data() + lumaLine * rows,
                            m_planar.data() + (lumaLine + chromaLine) * rows, nullptr};
    const int outStride[4] = {static_cast<int>(lumaLine), static_cast<int>(chromaLine),
                              static_cast<int>(chromaLine), 0};
    // Rows whose over-read stays inside the source are read in place, the rest from a padded copy.
    const std::size_t sourceLine = lineOf(source.format, w, 0);
    int inPlace = h;
    if (source.end) {
        const auto begin = reinterpret_cast<std::uintptr_t>(source.data[0]);
        const auto end = reinterpret_cast<std::uintptr_t>(source.end);
        const std::size_t step = static_cast<std::size_t>(source.linesize[0]);
        // Row r qualifies when begin + r * step + sourceLine + kPictureSlack is not past end. If
        // 2.5 steps are left beyond what row 0 needs, rows 0, 1 and 2 qualify: 2 + 1 = 3. The
        // comparison comes first because the unsigned subtraction would wrap when not even row 0
        // fits.
        inPlace = end < begin + sourceLine + kPictureSlack
                      ? 0
                      : static_cast<int>(std::min<std::size_t>(
                            rows, (end - begin - sourceLine - kPictureSlack) / step + 1));
    }
    const int inStride[4] = {source.linesize[0], 0, 0, 0};
    if (inPlace > 0) {
        const std::uint8_t* in[4] = {source.data[0], nullptr, nullptr, nullptr};
        if (sws_scale(m_unpack, in, inStride, 0, inPlace, out, outStride) != inPlace) return false;
    }
    if (inPlace < h) {
        const std::size_t padded = paddedLine(sourceLine);
        // The bytes after each copied line are zeros, so the over-read meets defined values.
        m_sourceCopy.assign(padded * static_cast<std::size_t>(h - inPlace), 0);
        for (int r = inPlace; r < h; ++r)
            std::memcpy(m_sourceCopy.data() + static_cast<std::size_t>(r - inPlace) * padded,
                        source.data[0] + static_cast<std::ptrdiff_t>(r) * source.linesize[0], sourceLine);
        const std::uint8_t* in[4] = {m_sourceCopy.data(), nullptr, nullptr, nullptr};
        const int copyStride[4] = {static_cast<int>(padded), 0, 0, 0};
        // Continues the picture begun above: the input pointer is the slice's first row, while out
        // is still the picture's first row. 4:2:2 has a chroma row for each luma row, so the split
        // may fall on any row.
        if (sws_scale(m_unpack, in, copyStride, inPlace, h - inPlace, out, outStride) != h - inPlace)
            return false;
    }
    *planar = SourcePlanes{};
    planar->format = AV_PIX_FMT_YUV422P;
    planar->fullRange = source.fullRange;
    planar->width = w;
    planar->height = h;
    for (int p = 0; p < 3; ++p) {
        planar->data[p] = out[p];
        planar->linesize[p] = outStride[p];
    }
    return true;
}

// Describes a buffer in swscale's plane order. An end is left in the result just for a packed
// source in a buffer shorter than bufferBytes; a planar one of that kind is copied at once into
// m_sourceCopy.
SourcePlanes Converter::planesOf(const PictureFormat& format, const std::uint8_t* src, std::size_t capacity) {
    SourcePlanes s;
    s.format = avPixelFormat(format.pixel);
    s.fullRange = format.fullRangeYuv;
    s.width = format.width;
    s.height = format.height;
    for (int q = 0; q < format.planeCount(); ++q) {
        const int p = ourPlane(format.pixel, q);
        s.data[q] = src + format.planeOffset(p);
        s.linesize[q] = static_cast<int>(format.planeStep(p));
    }
    // Starts at the last row in memory and steps back, so row 0 is the top of the picture.
    if (format.bottomUp) {
        s.data[0] += static_cast<std::ptrdiff_t>(format.height - 1) * s.linesize[0];
        s.linesize[0] = -s.linesize[0];
    }
    if (capacity >= format.bufferBytes()) return s;  // room for every over-read
    // Packed sources keep their place and carry the limit along; convert then copies just the rows
    // too near the end.
    if (!format.isPlanar()) {
        s.end = src + capacity;
        return s;
    }
    s.end = src + capacity;
    return readable(s);
}

// Gives planes that can be over-read. Without an end the source comes back as it is, which makes
// repeated calls free and keeps a copy already in m_sourceCopy from being overwritten by itself.
SourcePlanes Converter::readable(const SourcePlanes& source) {
    if (!source.end) return source;
    const int planes = planesOfFormat(source.format);
    std::size_t total = 0;
    for (int p = 0; p < planes; ++p)
        total += paddedLine(lineOf(source.format, source.width, p)) *
                 static_cast<std::size_t>(rowsOf(source.format, source.height, p));
    // Sized for all planes before any pointer is taken, since growing the buffer later would move
    // it.
    m_sourceCopy.assign(total, 0);
    SourcePlanes s = source;
    s.end = nullptr;
    std::uint8_t* at = m_sourceCopy.data();
    for (int p = 0; p < planes; ++p) {
        const std::size_t line = lineOf(source.format, source.width, p);
        const std::size_t padded = paddedLine(line);
        const int rows = rowsOf(source.format, source.height, p);
        for (int y = 0; y < rows; ++y)
            std::memcpy(at + static_cast<std::size_t>(y) * padded,
                        source.data[p] + static_cast<std::ptrdiff_t>(y) * source.linesize[p], line);
        s.data[p] = at;
        s.linesize[p] = static_cast<int>(padded);
        at += padded * static_cast<std::size_t>(rows);
    }
    return s;
}

// Converts the whole picture into m_output, then copies exact lines to dst, so padding between the
// destination's lines is left alone. This route serves planar and scaled output and odd heights
// turned over. m_scaler must be set up for this source and destination first.
bool Converter::convertThroughCopy(const SourcePlanes& source, const PictureFormat& to, std::uint8_t* dst) {
    const int planes = to.planeCount();
    std::size_t lines[4] = {}, offsets[4] = {}, total = 0;
    for (int p = 0; p < planes; ++p) {
        lines[p] = paddedLine(to.lineBytes(p));
        offsets[p] = total;
        total += lines[p] * static_cast<std::size_t>(to.planeRows(p));
    }
    m_output.resize(total + kPictureSlack);
    std::uint8_t* out[4] = {};
    int outStride[4] = {};
    for (int q = 0; q < planes; ++q) {
        // Lines and offsets are kept in our plane order, and swscale asks in its own: for Yv12,
        // its plane 1 (U) is written at the offset of our plane 2.
        const int p = ourPlane(to.pixel, q);
        out[q] = m_output.data() + offsets[p];
        outStride[q] = static_cast<int>(lines[p]);
    }
    if (sws_scale(m_scaler, source.data, source.linesize, 0, source.height, out, outStride) < 0) return false;
    for (int p = 0; p < planes; ++p) {
        const int rows = to.planeRows(p);
        for (int y = 0; y < rows; ++y) {
            // Just plane 0 is turned over.
            const int row = p == 0 && to.bottomUp ? rows - 1 - y : y;
            std::memcpy(dst + to.planeOffset(p) + static_cast<std::size_t>(row) * to.planeStep(p),
                        m_output.data() + offsets[p] + static_cast<std::size_t>(y) * lines[p],
                        to.lineBytes(p));
        }
    }
    return true;
}

// Converts source into dst with layout to. Returns false for bad arguments, a destination that is
// too small or a swscale failure; after a failure partway, some lines may already be written.
bool Converter::convert(SourcePlanes source, const PictureFormat& to, std::uint8_t* dst,
                        std::size_t dstCapacity, int extraFlags) {
    if (!to.valid() || !dst || source.width <= 0 || source.height <= 0) return false;
    const bool packed422 = source.format == AV_PIX_FMT_YUYV422 || source.format == AV_PIX_FMT_UYVY422;
    if (packed422 && to.pixel == PixelFormat::Bgr24 && source.width == to.width &&
        source.height == to.height && source.width % 2 == 0 && source.linesize[0] > 0) {
        // Our kernel reads and writes exactly each line, so no line needs a padded copy.
        const std::size_t rowStep = to.planeStep(0);
        // The last row needs its pixels but not a full step: 4 pixels by 3 rows with a step of 16
        // need 2 * 16 + 12 = 44 bytes.
        if (dstCapacity < static_cast<std::size_t>(to.height - 1) * rowStep + to.lineBytes(0)) return false;
        for (int y = 0; y < to.height; ++y)
            yuv422LineToBgr(source.data[0] + static_cast<std::ptrdiff_t>(y) * source.linesize[0],
                            dst + static_cast<std::size_t>(to.bottomUp ? to.height - 1 - y : y) * rowStep,
                            to.width, source.format == AV_PIX_FMT_UYVY422, source.fullRange);
        return true;
    }
    // Takes the packed 4:2:2 cases the kernel does not: odd widths and packed destinations other
    // than Bgr24. From here on the source has three planes and no end, so the readable calls below
    // pass it through.
    if (packed422 && !to.isPlanar() && source.width == to.width && source.height == to.height &&
        source.linesize[0] > 0) {
        SourcePlanes planar;
        if (!unpack422(source, &planar)) return false;
        source = planar;
    }
    const std::size_t step = to.planeStep(0);
    const std::size_t line = to.lineBytes(0);
    const int h = to.height;
    const std::size_t needed =
        to.isPlanar() ? to.imageBytes() : static_cast<std::size_t>(h - 1) * step + line;
    if (dstCapacity < needed) return false;
    // RGB output is treated as full range whatever to.fullRangeYuv says.
    m_scaler = cachedScaler(m_scaler, source.width, source.height, source.format, source.fullRange, to.width,
                            to.height, avPixelFormat(to.pixel), to.isRgb() || to.fullRangeYuv, extraFlags);
    if (!m_scaler) return false;

    const int planes = planesOfFormat(source.format);
    const bool sameSize = source.width == to.width && source.height == h;
    // Clears end for planar sources, so below only a packed source can have rows that need a
    // padded copy.
    if (planes > 1) source = readable(source);
    // The slices below count on one output plane and on output row r coming from input row r;
    // planar or scaled output breaks one of these.
    if (to.isPlanar() || !sameSize) return convertThroughCopy(readable(source), to, dst);

    const int shift = planes > 1 ? chromaShift(source.format) : 0;
    // Slices must start where a chroma row starts: on even rows for 4:2:0, on multiples of 4 for
    // YUV410P.
    const int rowsPerSlice = 1 << shift;
    if (to.bottomUp) {
        // A 4:2:0 source of odd height does not turn over onto the same chroma rows.
        if (h % rowsPerSlice) return convertThroughCopy(readable(source), to, dst);
        // Each plane now starts at its last row and steps back. The slice loop can then fill dst
        // from its first byte onward and need not look at bottomUp again.
        for (int p = 0; p < planes; ++p) {
            source.data[p] +=
                static_cast<std::ptrdiff_t>(rowsOf(source.format, h, p) - 1) * source.linesize[p];
            source.linesize[p] = -source.linesize[p];
        }
    }

    // Row r is written in place when its over-write ends inside the destination, and read in place when
    // its over-read ends inside the source. swscale's vector code also leaves a line's last pixels
    // unconverted when the step is shorter than the line rounded up to 8 pixels: then no row is.
    const std::size_t blockLine = static_cast<std::size_t>((to.width + 7) & ~7) * bytesPerPixel(to.pixel);
    // Counts rows from the start of dst. For 480 rows of 1920 bytes in exactly 921600 bytes and a
    // slack of 1 to 1920, the division gives 478 and writable is 479: just the last row goes
    // through m_output.
    const int writable =
        step < blockLine ? 0
        : dstCapacity >= line + kPictureSlack
            ? static_cast<int>(std::min<std::size_t>(h, (dstCapacity - line - kPictureSlack) / step + 1))
            : 0;
    const std::size_t sourceLine = lineOf(source.format, source.width, 0);
    const auto readableRow = [&](int r) {
        if (!source.end) return true;
        // The step may be negative after turning over; the unsigned sum wraps and still gives the
        // right address.
        const auto row = reinterpret_cast<std::uintptr_t>(source.data[0]) +
                         static_cast<std::uintptr_t>(static_cast<std::intptr_t>(r) * source.linesize[0]);
        return row + sourceLine + kPictureSlack <= reinterpret_cast<std::uintptr_t>(source.end);
    };
    // Bit 0 means the slice is read in place, bit 1 that it is written in place. One unfit row
    // sends its whole slice through a copy, as a slice cannot be split: with 4:2:0 and writable at
    // 479 of 480, rows 478 and 479 both go.
    const auto kindOf = [&](int first) {
        const int end = std::min(first + rowsPerSlice, h);
        bool read = true;
        for (int r = first; r < end; ++r) read = read && readableRow(r);
        return (read ? 1 : 0) | (end <= writable ? 2 : 0);
    };
    int written = 0;  // output lines written so far
    for (int first = 0; first < h;) {
        const int kind = kindOf(first);
        // Neighbouring slices of one kind are joined, which keeps the number of swscale calls
        // small. They must still be passed from top to bottom without gaps.
        int end = std::min(first + rowsPerSlice, h);
        while (end < h && kindOf(end) == kind) end = std::min(end + rowsPerSlice, h);
        const int rows = end - first;
        const std::uint8_t* in[4] = {};
        int inStride[4] = {};
        if (kind & 1) {
            for (int p = 0; p < planes; ++p) {
                // first is a multiple of rowsPerSlice, so the shift is exact: row 6 of a 4:2:0
                // picture starts at chroma row 3.
                const int row = p == 0 || p == 3 ? first : first >> shift;
                in[p] = source.data[p] + static_cast<std::ptrdiff_t>(row) * source.linesize[p];
                inStride[p] = source.linesize[p];
            }
        } else {  // a packed source's last lines, from a padded copy
            const std::size_t padded = paddedLine(sourceLine);
            m_sourceCopy.assign(padded * static_cast<std::size_t>(rows), 0);
            for (int r = 0; r < rows; ++r)
                std::memcpy(m_sourceCopy.data() + static_cast<std::size_t>(r) * padded,
                            source.data[0] + static_cast<std::ptrdiff_t>(first + r) * source.linesize[0],
                            sourceLine);
            in[0] = m_sourceCopy.data();
            inStride[0] = static_cast<int>(padded);
        }
        // swscale's scaled path may hold back a line until it has the next input line; it returns the
        // lines it wrote, so lines of a call into the padded copy are counted from `written`.
        std::uint8_t* out[4] = {};
        int outStride[4] = {};
        const std::size_t outLine = paddedLine(line);
        if (kind & 2) {
            out[0] = dst;
            outStride[0] = static_cast<int>(step);
        } else {
            // Room for all lines still to come, not just rows, because this call may also deliver
            // lines held back earlier. rowsBefore makes line number written land at the start of
            // m_output.
            m_output.resize(outLine * static_cast<std::size_t>(h - written));
            out[0] = rowsBefore(m_output.data(), written, outLine);
            outStride[0] = static_cast<int>(outLine);
        }
        const int lines = sws_scale(m_scaler, in, inStride, first, rows, out, outStride);
        // Checked before the copy below, which trusts lines to stay inside both m_output and dst.
        if (lines < 0 || lines > h - written) return false;
        if (!(kind & 2))
            for (int r = 0; r < lines; ++r)
                std::memcpy(dst + static_cast<std::size_t>(written + r) * step,
                            m_output.data() + static_cast<std::size_t>(r) * outLine, line);
        // written can fall behind first while swscale holds lines back, so the two are counted
        // apart.
        written += lines;
        first = end;
    }
    // Lines still held back after the last slice make the conversion fail instead of leaving old
    // rows unnoticed.
    return written == h;
}

}  // namespace tarsel::detail

namespace tarsel {

namespace {

// The same format in another layout (orientation, line steps): lines copied, no swscale.
bool copyPicture(const PictureFormat& from, const std::uint8_t* src, const PictureFormat& to,
                 std::uint8_t* dst, std::size_t dstCapacity) {
    // The caller has checked that both formats have the same pixel format and size and that src is
    // large enough; this checks the destination.
    if (!to.valid() || !dst) return false;
    const std::size_t needed =
        to.isPlanar() ? to.imageBytes()
                      : static_cast<std::size_t>(to.height - 1) * to.planeStep(0) + to.lineBytes(0);
    if (dstCapacity < needed) return false;
    for (int p = 0; p < to.planeCount(); ++p) {
        const int rows = to.planeRows(p);
        for (int y = 0; y < rows; ++y) {
            // The flips are independent: with both pictures bottom-up, in equals out and the
            // memory order stays, and with one of them the rows are reversed.
            const int in = p == 0 && from.bottomUp ? rows - 1 - y : y;
            const int out = p == 0 && to.bottomUp ? rows - 1 - y : y;
            std::memcpy(dst + to.planeOffset(p) + static_cast<std::size_t>(out) * to.planeStep(p),
                        src + from.planeOffset(p) + static_cast<std::size_t>(in) * from.planeStep(p),
                        to.lineBytes(p));
        }
    }
    return true;
}

}  // namespace

PictureConverter::PictureConverter() : m_converter(std::make_unique<detail::Converter>()) {}
// Defined here, where Converter is a complete type, as unique_ptr needs for deleting it.
PictureConverter::~PictureConverter() = default;

bool PictureConverter::convert(const PictureFormat& from, const std::uint8_t* src, std::size_t srcCapacity,
                               const PictureFormat& to, std::uint8_t* dst, std::size_t dstCapacity) {
    // This entry does not scale, so the sizes must agree; Converter::convert itself takes
    // different ones.
    if (!from.valid() || !src || from.width != to.width || from.height != to.height) return false;
    const std::size_t needed =
        from.isPlanar() ? from.imageBytes()
                        : static_cast<std::size_t>(from.height - 1) * from.planeStep(0) + from.lineBytes(0);
    if (srcCapacity < needed) return false;
    if (from.pixel == to.pixel) return copyPicture(from, src, to, dst, dstCapacity);
    // planesOf may leave its copy in m_sourceCopy of the same converter, so its result goes
    // straight into convert.
    return m_converter->convert(m_converter->planesOf(from, src, srcCapacity), to, dst, dstCapacity);
}

// Turns a top-row pointer and signed step into the lowest address, a positive step and bottomUp.
// Width 4, height 3 and step -16 give start = top - 32 and 2 * 16 + 12 = 44 bytes. A return of 0
// means bad arguments, and then format and start are not written.
std::size_t PictureConverter::bgrDestination(int width, int height, std::uint8_t* top, std::ptrdiff_t step,
                                             PictureFormat* format, std::uint8_t** start) {
    const std::size_t line = static_cast<std::size_t>(std::max(width, 0)) * 3;
    const std::size_t stride = static_cast<std::size_t>(step < 0 ? -step : step);
    if (width <= 0 || height <= 0 || !top || stride < line) return 0;
    *format = PictureFormat{PixelFormat::Bgr24, width, height, step < 0, false, stride};
    *start = step < 0 ? top + static_cast<std::ptrdiff_t>(height - 1) * step : top;
    return static_cast<std::size_t>(height - 1) * stride + line;
}

}  // namespace tarsel
