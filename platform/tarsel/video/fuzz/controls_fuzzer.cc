// A hostile driver's control and menu descriptions (VIDIOC_QUERYCTRL, VIDIOC_QUERYMENU) through the
// camera reader's control list: any ids, kinds, ranges, steps, flags and names.
// Input: per control [id:4][kind:1][minimum:4][maximum:4][step:4][default:4][flags:1][name length:1]
// [name][menu items:1] and per item [length:1][name].
// Checks: nothing crashes; a listed control has a known kind, a positive step, a name of at most 31
// bytes without a zero byte, at most 256 menu items, each a value from its range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video_reader.h"

namespace {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes && m_at < m_size; ++i) v |= std::uint32_t(m_data[m_at++]) << (8 * i);
        return v;
    }
    std::string text(std::size_t n) {
        std::string out;
        while (n-- > 0 && m_at < m_size) out.push_back(static_cast<char>(m_data[m_at++]));
        return out;
    }
    bool done() const { return m_at >= m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarsel::V4l2Control;
    Input in(data, size);
    tarsel::test::FakeV4l2Config config;
    while (!in.done() && config.controls.size() < 24) {
        tarsel::test::FakeControl c;
        c.id = in.take(4);
        const std::uint32_t kind = in.take(1);
        c.kind = kind % 3 == 0   ? V4l2Control::Kind::Integer
                 : kind % 3 == 1 ? V4l2Control::Kind::Boolean
                                 : V4l2Control::Kind::Menu;
        c.minimum = static_cast<std::int32_t>(in.take(4));
        c.maximum = static_cast<std::int32_t>(in.take(4));
        c.step = static_cast<std::int32_t>(in.take(4));
        c.defaultValue = static_cast<std::int32_t>(in.take(4));
        const std::uint32_t flags = in.take(1);
        c.disabled = flags & 1;
        c.readOnly = flags & 2;
        c.name = in.text(in.take(1));
        for (std::uint32_t items = in.take(1); items > 0 && !in.done(); --items)
            c.menu.push_back(in.text(in.take(1)));
        config.controls.push_back(std::move(c));
    }
    tarsel::test::FakeV4l2Device device(config);
    tarsel::V4l2Camera camera(device);
    if (!camera.open("/dev/video0")) return 0;
    for (const V4l2Control& c : camera.controls()) {
        check(c.kind == V4l2Control::Kind::Integer || c.kind == V4l2Control::Kind::Boolean ||
              c.kind == V4l2Control::Kind::Menu);
        check(c.step > 0);
        check(c.name.size() <= 31 && c.name.find('\0') == std::string::npos);
        check(c.menu.size() <= 256);
        for (const auto& [value, name] : c.menu) {
            check(value >= c.minimum && value <= c.maximum);
            check(name.size() <= 31 && name.find('\0') == std::string::npos);
        }
        camera.setControl(c.id, c.minimum);
        camera.setControl(c.id, c.maximum);
    }
    camera.close();
    return 0;
}
