// Scene file parser (format: docs/formats/scene.md).
#include "sim/scene.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "com/number.h"

namespace sim {
namespace {

// The period is 1 / fps, so this floor allows at most 10 seconds between frames.
constexpr double kMinFps = 0.1;    // a longer period would look like a stopped camera
constexpr double kMaxFps = 240;    // what simulated cameras can render in time
constexpr double kMaxNoise = 100;  // grey levels
// At the limit of 5 the kernel spans about 30 pixels.
constexpr double kMaxBlur = 5;     // pixels: the kernel spans 6 sigma, so the cost grows with it
// Lens values far beyond any real camera's, so that every projection of a scene stays finite.
constexpr double kMinFocal = 0.01, kMaxFocal = 1e6;  // pixels
// The range is symmetric because a negative value is legal input here: checkCamera later replaces
// it with the centre of the image.
constexpr double kMaxPrincipal = 1e5;                // pixels either way (negative: the image centre)
constexpr double kMaxDistortion = 1e3;               // each coefficient either way
// At the limit on both sides, 4096 * 4096 pixels of 15 bytes come to about 250 MB for one camera.
constexpr int kMaxImageSide = 4096;  // a camera keeps a ray and a background table per pixel (15 bytes)

// Error state shared by all the block parsers. The source is only a view, so the caller's name
// string has to outlive the parse.
struct Parser {
    std::string_view source;
    int line = 0;
    std::string error;

    // Returns false in every case, so a caller can write "return p.fail(...)" and report and leave
    // in one step. The message is built at once from the current line, which is why checks that
    // run at the end of a block set line to the block's opening line before they call this.
    bool fail(const std::string& message) {
        error = std::string(source) + ":" + std::to_string(line) + ": " + message;
        return false;
    }
};

// Splits a line at spaces, tabs and carriage returns, so text with CRLF line ends parses the same
// as text with LF. A '#' ends the line even in the middle of a word: "fps 30#fast" gives "fps" and
// "30". The tokens are views into the text and are valid only as long as it is. A blank or
// comment-only line gives an empty vector.
std::vector<std::string_view> tokenize(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i >= text.size() || text[i] == '#') break;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '#') ++i;
        tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Handles the word "inf" itself and leaves all other spellings to parseNumber. Whether infinity is
// acceptable is decided by Args::num, not here.
bool toDouble(std::string_view s, double* out) {
    if (s == "inf") {
        *out = std::numeric_limits<double>::infinity();
        return true;
    }
    return com::parseNumber(s, out);
}

bool toInt(std::string_view s, int* out) { return com::parseNumber(s, out); }

// Needs a prefix and then exactly six characters read in base 16, so 0xFF8000 passes while the
// short form 0xF80 and a bare FF8000 are refused.
bool toColor(std::string_view s, std::uint32_t* out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    else if (s.size() > 1 && s[0] == '#')
        s.remove_prefix(1);
    else
        return false;
    return s.size() == 6 && com::parseNumber(s, out, 16);
}

double norm(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Reads the arguments of one key line: numbers, colours, ints, by a pattern of letters
// d (double), i (int), c (colour), D (double or "inf").
class Args {
  public:
    // Keeps references to both arguments, so an Args must not outlive the token vector of its
    // line. Index 0 is the key itself and the values start at 1.
    Args(Parser& p, const std::vector<std::string_view>& t) : m_p(p), m_t(t) {}
    // Has to succeed before any value is read, because the readers below index the tokens without
    // a bounds check. The key is not counted: "size 640 480" has three tokens and two values.
    bool count(size_t n) {
        if (m_t.size() - 1 != n)
            return m_p.fail("'" + std::string(m_t[0]) + "' takes " + std::to_string(n) + " value" +
                            (n == 1 ? "" : "s") + ", got " + std::to_string(m_t.size() - 1));
        return true;
    }
    // Writes to *v even when it then rejects the value as not finite. That does no harm here,
    // since a failed parse throws the whole scene away. Only callers that pass allowInf can
    // receive an infinity, so the range checks built on this method compare finite numbers.
    bool num(size_t i, double* v, bool allowInf = false) {
        if (!toDouble(m_t[i], v) && !(allowInf && m_t[i] == "inf")) return bad(i, "a number");
        if (!allowInf && !std::isfinite(*v)) return bad(i, "a finite number");
        return true;
    }
    bool integer(size_t i, int* v) { return toInt(m_t[i], v) ? true : bad(i, "an integer"); }
    bool color(size_t i, std::uint32_t* v) { return toColor(m_t[i], v) ? true : bad(i, "a colour 0xRRGGBB"); }
    // Reads three consecutive values starting at i and stops at the first bad one, so the error
    // names that token. The caller's count must cover i + 2.
    bool vec(size_t i, Vec3* v) { return num(i, &v->x) && num(i + 1, &v->y) && num(i + 2, &v->z); }
    bool positive(size_t i, double* v) {
        if (!num(i, v)) return false;
        return *v > 0 ? true : bad(i, "a positive number");
    }
    bool nonNegative(size_t i, double* v) {
        if (!num(i, v)) return false;
        return *v >= 0 ? true : bad(i, "a number >= 0");
    }
    // Both ends are inclusive. A token that is not a finite number gets the message from num, and
    // only a real number out of range gets the one with the limits.
    bool within(size_t i, double* v, double lo, double hi) {
        if (!num(i, v)) return false;
        if (*v >= lo && *v <= hi) return true;
        return m_p.fail("'" + std::string(m_t[0]) + "': " + std::string(m_t[i]) + " is outside " + fmt(lo) +
                        " to " + fmt(hi));
    }

  private:
    static std::string fmt(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    // Quotes the token as it stands in the file, so the user can find it on the line.
    bool bad(size_t i, const char* what) {
        return m_p.fail("'" + std::string(m_t[0]) + "': expected " + what + ", got '" + std::string(m_t[i]) +
                        "'");
    }
    Parser& m_p;
    const std::vector<std::string_view>& m_t;
};

// The block the parser is inside. None means between blocks, where only block openers and the
// one-line settings are accepted.
enum class Block { None, Camera, Board, Ball, Floor, Backdrop, Wand };

// Handles one line inside a camera block and writes straight into the descriptor. A repeated key
// overwrites the earlier value, and keys may come in any order, so checks that need several keys
// together wait for checkCamera. The && chains rely on short-circuiting: count comes first, then
// the values from left to right.
bool cameraKey(Parser& p, const std::vector<std::string_view>& t, CameraDesc& c) {
    Args a(p, t);
    std::string_view k = t[0];
    if (k == "size") {
        if (!a.count(2) || !a.integer(1, &c.width) || !a.integer(2, &c.height)) return false;
        // Checked after both sides are read, since integer sets no range of its own.
        if (c.width < 8 || c.height < 8 || c.width > kMaxImageSide || c.height > kMaxImageSide)
            return p.fail("image size must be 8 to " + std::to_string(kMaxImageSide) + " pixels per side");
        return true;
    }
    // The test for a positive number comes first only for its clearer message; the range test
    // after it is the stricter one.
    if (k == "focal")
        return a.count(2) && a.positive(1, &c.fx) && a.positive(2, &c.fy) &&
               a.within(1, &c.fx, kMinFocal, kMaxFocal) && a.within(2, &c.fy, kMinFocal, kMaxFocal);
    if (k == "principal")
        return a.count(2) && a.within(1, &c.cx, -kMaxPrincipal, kMaxPrincipal) &&
               a.within(2, &c.cy, -kMaxPrincipal, kMaxPrincipal);
    if (k == "distortion") {
        if (!a.count(4)) return false;
        // The order of this table is the order of the values on the line: k1, k2, p1, p2.
        double* const terms[4] = {&c.k1, &c.k2, &c.p1, &c.p2};
        for (size_t i = 0; i < 4; ++i)
            if (!a.within(i + 1, terms[i], -kMaxDistortion, kMaxDistortion)) return false;
        return true;
    }
    if (k == "position") return a.count(3) && a.vec(1, &c.position);
    if (k == "lookat") return a.count(3) && a.vec(1, &c.lookAt);
    if (k == "up") return a.count(3) && a.vec(1, &c.up);
    // Bounded so that a frame's period and its rendering time stay finite and small.
    if (k == "fps") return a.count(1) && a.within(1, &c.fps, kMinFps, kMaxFps);
    if (k == "offset") return a.count(1) && a.num(1, &c.timeOffset);
    if (k == "noise") return a.count(1) && a.within(1, &c.noise, 0, kMaxNoise);
    if (k == "blur") return a.count(1) && a.within(1, &c.blur, 0, kMaxBlur);
    CameraEffects& e = c.effects;
    if (k == "vignetting") return a.count(1) && a.within(1, &e.vignetting, 0, 1);
    if (k == "drift")
        return a.count(3) && a.within(1, &e.exposureDrift, 0, 0.5) &&
               a.within(2, &e.whiteBalanceDrift, 0, 0.5) && a.within(3, &e.driftPeriod, 0.1, 3600);
    // Seconds; a webcam exposes for at most a few tenths and reads its rows out within a frame.
    if (k == "exposure") return a.count(1) && a.within(1, &e.exposureTime, 0, 1);
    if (k == "rolling-shutter") return a.count(1) && a.within(1, &e.rollingShutter, 0, 1);
    if (k == "jpeg")
        return a.count(1) && a.integer(1, &e.jpegQuality) &&
               (e.jpegQuality >= 1 && e.jpegQuality <= 100 ? true
                                                           : p.fail("'jpeg': quality must be 1 to 100"));
    return p.fail("unknown key '" + std::string(k) + "' in camera block");
}

// Handles one line inside a board block. Most keys overwrite a field, but each "pose" line appends
// to the list.
bool boardKey(Parser& p, const std::vector<std::string_view>& t, BoardDesc& b) {
    Args a(p, t);
    std::string_view k = t[0];
    if (k == "squares") {
        if (!a.count(2) || !a.integer(1, &b.squaresX) || !a.integer(2, &b.squaresY)) return false;
        if (b.squaresX < 3 || b.squaresY < 3 || b.squaresX > 64 || b.squaresY > 64)
            return p.fail("square counts must be 3 to 64");
        return true;
    }
    if (k == "square") return a.count(1) && a.positive(1, &b.squareSize);
    if (k == "colors") return a.count(2) && a.color(1, &b.dark) && a.color(2, &b.light);
    if (k == "margin") return a.count(1) && a.nonNegative(1, &b.margin);
    if (k == "position") return a.count(3) && a.vec(1, &b.position);
    if (k == "rotation") return a.count(3) && a.vec(1, &b.rotationDeg);
    // The end may be "inf", for a board that stays in view for good, while the start must be
    // finite. An end equal to the start is accepted.
    if (k == "shown") {
        if (!a.count(2) || !a.num(1, &b.shownFrom) || !a.num(2, &b.shownUntil, true)) return false;
        if (b.shownUntil < b.shownFrom) return p.fail("'shown': the end lies before the start");
        return true;
    }
    if (k == "shading") return a.count(2) && a.num(1, &b.shadeX) && a.num(2, &b.shadeY);
    if (k == "backing") {
        if (!a.count(1) || !a.color(1, &b.backing)) return false;
        // Naming a backing colour is what makes the board one-sided; no separate key sets it.
        b.oneSided = true;
        return true;
    }
    if (k == "pose") {
        BoardDesc::PoseKey key;
        // The seven values are the time at 1, the position at 2 to 4 and the rotation at 5 to 7.
        if (!a.count(7) || !a.num(1, &key.t) || !a.vec(2, &key.position) || !a.vec(5, &key.rotationDeg))
            return false;
        // Times must increase strictly, so a repeated time fails too. This keeps the list sorted
        // and leaves no two neighbours with a zero interval between them.
        if (!b.poses.empty() && key.t <= b.poses.back().t) return p.fail("'pose': times must increase");
        b.poses.push_back(key);
        return true;
    }
    return p.fail("unknown key '" + std::string(k) + "' in board block");
}

// Handles one line inside a ball block. hasPath belongs to parseScene, which clears it when a ball
// block opens and reads it at the block's "end" to refuse a ball without a trajectory.
bool ballKey(Parser& p, const std::vector<std::string_view>& t, BallDesc& b, bool& hasPath) {
    Args a(p, t);
    std::string_view k = t[0];
    Trajectory& tr = b.path;
    // Allows one trajectory per ball. The exception is a further "key" line when the path is
    // already made of keys, as each such line adds a point. A second "fixed" or "line" fails, and
    // so does a "key" after a "circle".
    auto setKind = [&](Trajectory::Kind kind) {
        if (hasPath && !(kind == Trajectory::Kind::Keys && tr.kind == kind))
            return p.fail("ball '" + b.name + "' has more than one trajectory");
        hasPath = true;
        tr.kind = kind;
        return true;
    };
    if (k == "color") return a.count(1) && a.color(1, &b.color);
    if (k == "radius") return a.count(1) && a.positive(1, &b.radius);
    if (k == "fixed") return a.count(3) && a.vec(1, &tr.a) && setKind(Trajectory::Kind::Fixed);
    // Start point at 1 to 3, end point at 4 to 6, period at 7.
    if (k == "line")
        return a.count(7) && a.vec(1, &tr.a) && a.vec(4, &tr.b) && a.positive(7, &tr.period) &&
               setKind(Trajectory::Kind::Line);
    if (k == "circle") {
        // Tokens include the key, so 6 means centre, radius and period, and 9 adds the three axis
        // values. This replaces the usual count call, which can test for one number only.
        if (t.size() != 6 && t.size() != 9)
            return p.fail("'circle' takes 5 values (centre, radius, period) or 8 (and the axis)");
        // The default axis is z, set before the optional axis is read so that the short form
        // leaves a valid one. In a circle tr.b holds the axis; in a line it holds the end point.
        tr.b = Vec3{0, 0, 1};
        if (!a.vec(1, &tr.a) || !a.positive(4, &tr.radius) || !a.positive(5, &tr.period)) return false;
        if (t.size() == 9 && !a.vec(6, &tr.b)) return false;
        if (norm(tr.b) < 1e-9) return p.fail("'circle': the axis must not be zero");
        return setKind(Trajectory::Kind::Circle);
    }
    if (k == "key") {
        Trajectory::Key key;
        if (!a.count(4) || !a.num(1, &key.t) || !a.vec(2, &key.p)) return false;
        // Runs before the key is stored, so a "key" line cannot add points to a path of another
        // kind.
        if (!setKind(Trajectory::Kind::Keys)) return false;
        if (!tr.keys.empty() && key.t <= tr.keys.back().t) return p.fail("'key': times must increase");
        tr.keys.push_back(key);
        return true;
    }
    // Only stored here. The range can't be checked until all keys are known, so that happens at
    // the block's "end".
    if (k == "loop") return a.count(1) && a.num(1, &tr.loopFrom);
    return p.fail("unknown key '" + std::string(k) + "' in ball block");
}

bool wandKey(Parser& p, const std::vector<std::string_view>& t, WandDesc& w) {
    Args a(p, t);
    std::string_view k = t[0];
    if (k == "colors") return a.count(2) && a.color(1, &w.colorA) && a.color(2, &w.colorB);
    if (k == "radius") return a.count(1) && a.positive(1, &w.radius);
    if (k == "length") return a.count(1) && a.positive(1, &w.length);
    if (k == "pose") {
        WandDesc::PoseKey key;
        if (!a.count(7) || !a.num(1, &key.t) || !a.vec(2, &key.centre) || !a.vec(5, &key.direction))
            return false;
        // Must come before the division below, which would otherwise divide by a length of zero or
        // nearly zero.
        if (norm(key.direction) < 1e-9) return p.fail("'pose': the direction must not be zero");
        if (!w.poses.empty() && key.t <= w.poses.back().t) return p.fail("'pose': times must increase");
        const double l = norm(key.direction);
        // Stored poses from this key have a direction of length 1: (0, 3, 4) has length 5 and
        // becomes (0, 0.6, 0.8).
        key.direction = {key.direction.x / l, key.direction.y / l, key.direction.z / l};
        w.poses.push_back(key);
        return true;
    }
    if (k == "wave") {
        // Bounded so that a file cannot ask for an unbounded number of poses.
        int seed = 0;
        double step = 0, until = 0;
        Vec3 centre, half;
        if (!a.count(9) || !a.integer(1, &seed) || !a.positive(2, &step) || !a.nonNegative(3, &until) ||
            !a.vec(4, &centre) || !a.vec(7, &half))
            return false;
        // With no pose yet, the last time counts as one step before zero, so even "until" = 0
        // passes the next check.
        const double last = w.poses.empty() ? -step : w.poses.back().t;
        if (until <= last) return p.fail("'wave': it must end after the last pose");
        // An estimate of the pose count, made before any are generated. With step 0.1 and until
        // 10, an empty list gives 10.1 / 0.1, about 101; after a pose at time 4 it gives 60. Step
        // is known to be positive here, so the division is sound.
        if ((until - last) / step > 100000) return p.fail("'wave': more than 100000 poses");
        // A negative seed is legal and wraps modulo 2^32, so -1 becomes 4294967295.
        waveWand(&w, static_cast<std::uint32_t>(seed), step, until, centre, half);
        return true;
    }
    return p.fail("unknown key '" + std::string(k) + "' in wand block");
}

bool floorKey(Parser& p, const std::vector<std::string_view>& t, FloorDesc& f) {
    Args a(p, t);
    std::string_view k = t[0];
    if (k == "height") return a.count(1) && a.num(1, &f.height);
    if (k == "colors") return a.count(2) && a.color(1, &f.tile) && a.color(2, &f.grout);
    if (k == "tile") return a.count(1) && a.positive(1, &f.tileSize);
    return p.fail("unknown key '" + std::string(k) + "' in floor block");
}

bool backdropKey(Parser& p, const std::vector<std::string_view>& t, BackdropDesc& b) {
    Args a(p, t);
    std::string_view k = t[0];
    if (k == "position") return a.count(3) && a.vec(1, &b.position);
    if (k == "normal") {
        if (!a.count(3) || !a.vec(1, &b.normal)) return false;
        // Only the length is checked. The vector is stored as given and need not have length 1.
        return norm(b.normal) > 1e-9 ? true : p.fail("'normal' must not be zero");
    }
    if (k == "colors") return a.count(2) && a.color(1, &b.color1) && a.color(2, &b.color2);
    if (k == "scale") return a.count(1) && a.positive(1, &b.scale);
    return p.fail("unknown key '" + std::string(k) + "' in backdrop block");
}

// Checks a finished camera block; p.line is the block's "end" line.
bool checkCamera(Parser& p, CameraDesc& c, int startLine) {
    int saved = p.line;
    p.line = startLine;
    Vec3 f{c.lookAt.x - c.position.x, c.lookAt.y - c.position.y, c.lookAt.z - c.position.z};
    double fl = norm(f);
    if (fl < 1e-9) return p.fail("camera '" + c.name + "': position and look-at point coincide");
    // The cross product of viewing direction and up. Its length is |f| * |up| * sin(angle), so the
    // test below compares the sine with 1e-6 whatever the lengths of the two vectors.
    Vec3 cr{f.y * c.up.z - f.z * c.up.y, f.z * c.up.x - f.x * c.up.z, f.x * c.up.y - f.y * c.up.x};
    // The floor of 1e-300 catches an up vector of zero: the cross product is then 0, and against a
    // threshold of 0 the strict "<" would let it through.
    if (norm(cr) < 1e-6 * fl * std::max(norm(c.up), 1e-300))
        return p.fail("camera '" + c.name + "': the up direction is parallel to the viewing direction");
    // Has to wait for the end of the block, since "size" may follow "principal". Pixel centres lie
    // at whole numbers, so a width of 640 gives 319.5, midway between pixels 0 and 639. Each
    // coordinate is replaced on its own.
    if (c.cx < 0) c.cx = (c.width - 1) / 2.0;
    if (c.cy < 0) c.cy = (c.height - 1) / 2.0;
    p.line = saved;
    return true;
}

}  // namespace

// Reads the text line by line as a small state machine: between blocks a line opens a block or
// sets a scene-wide value, and inside one it goes to that block's key function until "end".
// Everything is built in a local scene and moved out only on success, so on failure *scene is
// untouched. The error pointer may be null, and on success *error is not written. The first error
// ends the parse.
bool parseScene(std::string_view text, std::string_view sourceName, SceneDesc* scene, std::string* error) {
    Parser p;
    p.source = sourceName;
    SceneDesc s;
    Block block = Block::None;
    int blockLine = 0;
    bool hasPath = false;
    bool hasFloor = false, hasBackdrop = false;
    std::set<std::string> cameraNames;
    // Every exit goes through here. Its argument is often p.fail(...), which has stored the
    // message by the time this body runs; done(false) is for cases where a helper has already
    // stored one.
    auto done = [&](bool ok) {
        if (!ok) {
            if (error) *error = p.error;
            return false;
        }
        *scene = std::move(s);
        return true;
    };

    size_t pos = 0;
    // The "<=" lets the loop run once on empty text and once more after a final newline. After the
    // last line pos is size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view lineText = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++p.line;
        if (lineText.find('\0') != std::string_view::npos) return done(p.fail("NUL byte in the text"));
        auto t = tokenize(lineText);
        if (t.empty()) {
            if (eol == text.size()) break;
            continue;
        }
        std::string_view k = t[0];
        if (block == Block::None) {
            if (k == "camera") {
                if (t.size() != 2) return done(p.fail("'camera' takes a name"));
                std::string name(t[1]);
                // insert reports false in .second if the name is already there, so one call both
                // tests and records it.
                if (!cameraNames.insert(name).second)
                    return done(p.fail("camera name '" + name + "' used twice"));
                s.cameras.emplace_back();
                s.cameras.back().name = name;
                block = Block::Camera;
            } else if (k == "board") {
                if (t.size() != 1) return done(p.fail("'board' takes no value"));
                if (s.hasBoard) return done(p.fail("a second board"));
                s.hasBoard = true;
                block = Block::Board;
            } else if (k == "ball") {
                if (t.size() > 2) return done(p.fail("'ball' takes at most a name"));
                s.balls.emplace_back();
                // The new ball is already in the list, so the default number is its own index.
                // Balls added by earlier wands count as well: an unnamed ball after a single wand
                // is "ball2".
                s.balls.back().name =
                    t.size() == 2 ? std::string(t[1]) : "ball" + std::to_string(s.balls.size() - 1);
                hasPath = false;
                block = Block::Ball;
            } else if (k == "wand") {
                if (t.size() > 2) return done(p.fail("'wand' takes at most a name"));
                s.wands.emplace_back();
                s.wands.back().name =
                    t.size() == 2 ? std::string(t[1]) : "wand" + std::to_string(s.wands.size() - 1);
                block = Block::Wand;
            } else if (k == "floor") {
                if (t.size() != 1) return done(p.fail("'floor' takes no value"));
                if (hasFloor) return done(p.fail("a second floor"));
                hasFloor = s.floor.present = true;
                block = Block::Floor;
            } else if (k == "backdrop") {
                if (t.size() != 1) return done(p.fail("'backdrop' takes no value"));
                if (hasBackdrop) return done(p.fail("a second backdrop"));
                hasBackdrop = s.backdrop.present = true;
                block = Block::Backdrop;
            } else if (k == "sky") {
                Args a(p, t);
                if (!a.count(1) || !a.color(1, &s.sky)) return done(false);
                // One-line settings open no block, so they skip the blockLine update below and no
                // "end" follows them.
                continue;
            } else if (k == "light") {
                Args a(p, t);
                if (!a.count(3) || !a.vec(1, &s.light)) return done(false);
                if (norm(s.light) < 1e-9) return done(p.fail("'light' must not be zero"));
                continue;
            } else if (k == "end") {
                return done(p.fail("'end' outside a block"));
            } else {
                return done(p.fail("unknown block '" + std::string(k) + "'"));
            }
            // Remembered for errors that concern the block as a whole, such as a missing "end".
            blockLine = p.line;
            continue;
        }
        // Tested before the key functions are called, so "end" can't be used as a key in any
        // block.
        if (k == "end") {
            if (t.size() != 1) return done(p.fail("'end' takes no value"));
            if (block == Block::Camera && !checkCamera(p, s.cameras.back(), blockLine)) return done(false);
            if (block == Block::Ball) {
                if (!hasPath) {
                    p.line = blockLine;
                    return done(p.fail("ball '" + s.balls.back().name + "' has no trajectory"));
                }
                const Trajectory& tr = s.balls.back().path;
                // A value read from the file is always finite, so NaN here stands for no "loop"
                // line. The key list can't be empty, as the kind becomes Keys only when a key is
                // being added. The start must be before the last key, so a path with one key can't
                // loop at all. A loop value on other kinds of path is not checked.
                if (tr.kind == Trajectory::Kind::Keys && !std::isnan(tr.loopFrom) &&
                    !(tr.loopFrom >= tr.keys.front().t && tr.loopFrom < tr.keys.back().t)) {
                    p.line = blockLine;
                    return done(p.fail("ball '" + s.balls.back().name +
                                       "': 'loop' must lie between the first and the last key"));
                }
            }
            if (block == Block::Wand) {
                WandDesc& w = s.wands.back();
                p.line = blockLine;
                if (w.poses.empty()) return done(p.fail("wand '" + w.name + "' has no pose"));
                // The two centres are one wand length apart, at -0.5 and +0.5 of it. Balls that
                // just touch are refused too: radius 0.05 with length 0.1 fails.
                if (2 * w.radius >= w.length) return done(p.fail("wand '" + w.name + "': its balls overlap"));
                // The wand's balls join the scene's balls, in file order.
                for (int side = 0; side < 2; ++side) {
                    BallDesc b;
                    b.name = w.name + (side == 0 ? ".a" : ".b");
                    b.color = side == 0 ? w.colorA : w.colorB;
                    b.radius = w.radius;
                    b.path.kind = Trajectory::Kind::Wand;
                    // An index rather than a pointer, so it stays right when the wand list grows
                    // and when the scene is moved to the caller. Wands must therefore keep their
                    // order.
                    b.path.wand = static_cast<int>(s.wands.size()) - 1;
                    b.path.wandSide = side == 0 ? -0.5 : 0.5;
                    s.balls.push_back(b);
                }
            }
            block = Block::None;
            continue;
        }
        bool ok = false;
        switch (block) {
            case Block::Camera:
                ok = cameraKey(p, t, s.cameras.back());
                break;
            case Block::Board:
                ok = boardKey(p, t, s.board);
                break;
            case Block::Ball:
                ok = ballKey(p, t, s.balls.back(), hasPath);
                break;
            case Block::Floor:
                ok = floorKey(p, t, s.floor);
                break;
            case Block::Backdrop:
                ok = backdropKey(p, t, s.backdrop);
                break;
            case Block::Wand:
                ok = wandKey(p, t, s.wands.back());
                break;
            // Not reached, because lines outside a block were dealt with above. It is listed so
            // that the switch covers every enumerator.
            case Block::None:
                break;
        }
        // The key function has already stored the message.
        if (!ok) return done(false);
        if (eol == text.size()) break;
    }
    // The text ended inside a block. The error points at the line that opened it, which is more
    // use than the end of the file.
    if (block != Block::None) {
        p.line = blockLine;
        return done(p.fail("block not closed with 'end'"));
    }
    if (s.cameras.empty()) {
        p.line = std::max(p.line, 1);
        return done(p.fail("the scene has no camera"));
    }
    return done(true);
}

// Reads the whole file into memory and hands it to parseScene with the path as source name, so
// errors read "path:line: message". A file that can't be opened has no line to name.
bool loadScene(const std::string& path, SceneDesc* scene, std::string* error) {
    // Binary mode passes the bytes through unchanged on every platform; tokenize copes with
    // carriage returns.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot open the file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        if (error) *error = path + ": read error";
        return false;
    }
    // The temporary string lives until the call returns, which is long enough for the views taken
    // into it, since the scene keeps its names as strings of its own.
    return parseScene(text.str(), path, scene, error);
}

}  // namespace sim
