// The picture converter at any width, height, format pair, orientation, line step and buffer size.
// Input: [from:1][to:1][width:2][height:2][flags:1][fromPad:1][toPad:1][fromShort:1][toShort:1], then
// the source's bytes. Checks: nothing crashes, and nothing is written past the destination's capacity
// (guard bytes after it stay as they were), whether the conversion succeeds or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarsel/picture.h"
#include "tarsel/picture_converter.h"

namespace {

constexpr std::uint8_t kGuard = 0x5A;
constexpr std::size_t kGuardBytes = 256;
constexpr int kMaxSide = 1100;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes && m_at < m_size; ++i) v |= std::uint32_t(m_data[m_at++]) << (8 * i);
        return v;
    }
    const std::uint8_t* rest(std::size_t* n) const {
        *n = m_size - m_at;
        return m_data + m_at;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

tarsel::PixelFormat pixelOf(std::uint32_t v) {
    return static_cast<tarsel::PixelFormat>(v % (static_cast<std::uint32_t>(tarsel::PixelFormat::Yvu9) + 1));
}

// The bytes the picture needs as the converter counts them (the last line of a packed one unpadded).
std::size_t neededBytes(const tarsel::PictureFormat& f) {
    return f.isPlanar() ? f.imageBytes()
                        : static_cast<std::size_t>(f.height - 1) * f.planeStep(0) + f.lineBytes(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    tarsel::PictureFormat from, to;
    from.pixel = pixelOf(in.take(1));
    to.pixel = pixelOf(in.take(1));
    from.width = to.width = 1 + static_cast<int>(in.take(2) % kMaxSide);
    from.height = to.height = 1 + static_cast<int>(in.take(2) % 64);
    const std::uint32_t flags = in.take(1);
    from.bottomUp = (flags & 1) && from.isRgb();
    to.bottomUp = (flags & 2) && to.isRgb();
    from.fullRangeYuv = (flags & 4) != 0;
    to.fullRangeYuv = (flags & 8) != 0;
    if (const std::uint32_t pad = in.take(1)) from.lineStep = from.lineBytes(0) + pad;
    if (const std::uint32_t pad = in.take(1)) to.lineStep = to.lineBytes(0) + pad;
    const std::size_t fromShort = in.take(1), toShort = in.take(1);
    if (!from.valid() || !to.valid()) return 0;

    // Capacities from the exact bytes up to the rule's slack; 255 asks for a byte too few.
    const auto capacityOf = [](const tarsel::PictureFormat& f, std::size_t pick) {
        return pick == 255 ? neededBytes(f) - 1 : neededBytes(f) + pick % (tarsel::kPictureSlack + 1);
    };
    const std::size_t srcCapacity = capacityOf(from, fromShort);
    const std::size_t dstCapacity = capacityOf(to, toShort);
    std::vector<std::uint8_t> source(srcCapacity);
    std::size_t n = 0;
    const std::uint8_t* bytes = in.rest(&n);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = n ? bytes[i % n] : std::uint8_t(i);
    std::vector<std::uint8_t> dest(dstCapacity + kGuardBytes, kGuard);

    tarsel::PictureConverter converter;
    converter.convert(from, source.data(), source.size(), to, dest.data(), dstCapacity);
    for (std::size_t i = dstCapacity; i < dest.size(); ++i)
        if (dest[i] != kGuard) std::abort();  // written past the destination
    return 0;
}
