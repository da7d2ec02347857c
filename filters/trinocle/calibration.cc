/*
 * Turns camera calibrations into text and back, for registry values and calibration files, and
 * runs the calibration of live cameras against a checkerboard. Calibration::start checks the
 * board, reads the intrinsics and then switches the engine's mode; from then on calibrateSet tries
 * each set of images it is given and passes accepted results to the engine. A single-shot
 * calibration is also saved to the registry, from where loadStoredResults can bring it back.
 * Results that were loaded rather than measured are tested by checkSet, which excludes a camera
 * whose view of the board no longer fits. The state shared by these steps is guarded by m_lock,
 * which is not held while intrinsics files or stored registry values are read.
 */
#include "calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include "com/files.h"
#include "com/registry.h"
#include "intrinsics_file/intrinsics_file.h"
#include "quensa/trinocle.h"
#include "tarsel/calib.h"

namespace trinocle {

namespace {

// A fixed set of characters, unlike std::isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor over text with the scanf conversions these formats use, in the "C" locale's syntax.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    std::size_t position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_text.size(); }

    // A run of white space in the format: any amount, none included.
    void spaces() {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos])) ++m_pos;
    }
    // A literal character of the format.
    bool literal(char c) {
        // Skips no white space itself; a caller that allows some before the character calls
        // spaces() first.
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    // "%d" / "%ld": white space, an optional sign, decimal digits.
    bool integer(long long& value) {
        spaces();
        // Works on a copy of the position, so a failed conversion consumes nothing but the leading
        // white space.
        std::size_t p = m_pos;
        bool negative = false;
        // The sign is taken by hand because from_chars accepts none for an unsigned type. For the
        // same reason a second sign, as in "+-5", makes the conversion fail.
        if (p < m_text.size() && (m_text[p] == '+' || m_text[p] == '-')) negative = m_text[p++] == '-';
        const char* first = m_text.data() + p;
        const char* last = m_text.data() + m_text.size();
        unsigned long long magnitude = 0;
        const auto [end, ec] = std::from_chars(first, last, magnitude);
        if (ec != std::errc() || end == first) return false;
        // Keeps the negation below from overflowing. The range is symmetric as a result:
        // -9223372036854775807 is accepted, the value one below it is refused.
        if (magnitude > static_cast<unsigned long long>(INT64_MAX)) return false;
        value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        m_pos = static_cast<std::size_t>(end - m_text.data());
        return true;
    }
    // "%f" / "%g" into a float: white space, an optional sign, a decimal number. A value outside the
    // float range, "inf" and "nan" are refused: no camera is calibrated with them.
    bool number(float& value) {
        spaces();
        std::size_t p = m_pos;
        bool plus = false;
        // from_chars understands a leading "-" but not a "+", so the plus is stepped over here.
        if (p < m_text.size() && m_text[p] == '+') {
            plus = true;
            ++p;
        }
        // Without this test "+-3" would be read as -3, since from_chars would take the minus after
        // the skipped plus.
        if (plus && p < m_text.size() && (m_text[p] == '+' || m_text[p] == '-')) return false;
        const char* first = m_text.data() + p;
        const char* last = m_text.data() + m_text.size();
        float parsed = 0;
        const auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
        // from_chars reports an out-of-range value through ec, but it parses "inf" and "nan"
        // successfully, hence the separate test for a finite result.
        if (ec != std::errc() || end == first || !std::isfinite(parsed)) return false;
        value = parsed;
        m_pos = static_cast<std::size_t>(end - m_text.data());
        return true;
    }

    // "%*[^:]:": at least one character other than ":", then the ":".
    bool label() {
        // The search crosses line ends. In a calibration file it therefore takes in the newline
        // after one camera's last number together with the next "Camera 1:".
        const std::size_t colon = m_text.find(':', m_pos);
        if (colon == std::string_view::npos || colon == m_pos) return false;
        m_pos = colon + 1;
        return true;
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool readFile(const char* path, std::string& contents, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The buffer is filled to the limit and then cut to what was read. A file shorter than the
    // limit sets the stream's eof and fail bits but not bad, so it counts as success.
    contents.assign(limit, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(limit));
    if (in.bad()) return false;
    contents.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

std::string cameraDigit(std::size_t camera) { return std::string(1, static_cast<char>('0' + camera)); }

}  // namespace

// ---- Text forms ----------------------------------------------------------------------------------

std::string formatG(double value) {
    // std::to_chars with a precision is printf's "%g" in the "C" locale.
    char buffer[64];
    // Six significant digits: 0.1 gives "0.1" and 1234567 gives "1.23457e+06". A value that went
    // through text is therefore rounded to that precision.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

namespace {

// The file's figures are doubles and are narrowed to float here. The distortion array's order is
// k1, k2, p1, p2.
void toCameraIntrinsics(const intrinsics_file::Lens& lens, CameraIntrinsics& out) {
    out.principalPoint[0] = static_cast<float>(lens.cx);
    out.principalPoint[1] = static_cast<float>(lens.cy);
    out.focalLength[0] = static_cast<float>(lens.fx);
    out.focalLength[1] = static_cast<float>(lens.fy);
    const double d[4] = {lens.k1, lens.k2, lens.p1, lens.p2};
    for (int k = 0; k < 4; ++k) out.distortion[k] = static_cast<float>(d[k]);
}

}  // namespace

// Parses into a local lens first, so out keeps its old contents when the text is refused.
HRESULT parseIntrinsics(std::string_view text, CameraIntrinsics& out, std::string* error) {
    intrinsics_file::Lens lens;
    if (!intrinsics_file::parse(text, lens, error)) return E_FAIL;
    toCameraIntrinsics(lens, out);
    return S_OK;
}

HRESULT readIntrinsicsFile(const char* path, CameraIntrinsics& out, std::string* error) {
    intrinsics_file::Lens lens;
    if (!intrinsics_file::read(path, lens, error)) return E_FAIL;
    toCameraIntrinsics(lens, out);
    return S_OK;
}

// The backslash separates keys in registry paths, so it is replaced: "a\b" becomes "a#b". Saving
// and loading must both build their value names through this function.
std::string registryValueName(std::string_view cameraName) {
    std::string name(cameraName);
    for (char& c : name)
        if (c == '\\') c = '#';
    return name;
}

// Gives "320 240; 1 0 0 0, 0 1 0 0, ..." with a comma after each row, the last included.
// parseRegistryValue stops after the sixteenth matrix entry and so does not mind the final comma.
std::string registryValueText(const CameraInfo& info) {
    std::string text = formatG(info.principalPoint[0]) + " " + formatG(info.principalPoint[1]) + ";";
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) text += " " + formatG(info.matrix[r][c]);
        text += ",";
    }
    return text;
}

// Reads into local arrays and copies them only when all 18 numbers are there, so info is unchanged
// on failure. Text after the last number is ignored.
bool parseRegistryValue(std::string_view text, CameraInfo& info) {
    // "%g %g; %g %g %g %g, %g %g %g %g, %g %g %g %g, %g %g %g %g"
    text = text.substr(0, text.find('\0'));
    Scanner scan(text);
    float principal[2];
    float matrix[4][4];
    if (!scan.number(principal[0])) return false;
    scan.spaces();
    if (!scan.number(principal[1]) || !scan.literal(';')) return false;
    for (int r = 0; r < 4; ++r) {
        if (r > 0 && !scan.literal(',')) return false;
        for (int c = 0; c < 4; ++c) {
            scan.spaces();
            if (!scan.number(matrix[r][c])) return false;
        }
    }
    info.principalPoint[0] = principal[0];
    info.principalPoint[1] = principal[1];
    std::memcpy(info.matrix, matrix, sizeof matrix);
    info.valid = 1;
    return true;
}

// The first line is the camera count, then each camera has one line with its label, principal
// point and 16 matrix entries row by row. Unlike the registry form, there is a comma inside the
// principal point and none between the rows.
std::string calibrationFileText(const std::vector<CameraInfo>& infos) {
    std::string text = std::to_string(infos.size()) + "\n";
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const CameraInfo& info = infos[i];
        text += "Camera " + std::to_string(i) + ": ";
        text += " " + formatG(info.principalPoint[0]) + ", " + formatG(info.principalPoint[1]) + ";";
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) text += " " + formatG(info.matrix[r][c]);
        text += "\n";
    }
    return text;
}

// Reads exactly as many cameras as the first line announces and ignores what follows them, which
// lets a file carry a further section after its cameras. error may be null.
bool parseCalibrationFile(std::string_view text, std::vector<CameraInfo>& infos, std::string* error) {
    // The file's bytes are read as a string, so a zero byte ends them.
    text = text.substr(0, text.find('\0'));
    Scanner scan(text);
    const auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    long long count = 0;
    if (!scan.integer(count)) return fail("line 1: no camera count");
    if (count < 1) return fail("line 1: camera count " + std::to_string(count) + " is not positive");
    if (count > TRINOCLE_MAX_CAMERAS)
        return fail("line 1: camera count " + std::to_string(count) + " is more than the " +
                    std::to_string(TRINOCLE_MAX_CAMERAS) + " cameras the filter takes");
    scan.spaces();
    // Cameras are collected first: a file that fails half-way changes nothing.
    std::vector<CameraInfo> read;
    for (long long i = 0; i < count; ++i) {
        const std::string camera = "camera " + std::to_string(i);
        CameraInfo info{};
        if (!scan.label()) return fail(camera + ": no label ending in ':'");
        if (!scan.number(info.principalPoint[0]) || !scan.literal(','))
            return fail(camera + ": no principal point");
        scan.spaces();
        if (!scan.number(info.principalPoint[1]) || !scan.literal(';'))
            return fail(camera + ": no principal point");
        // k runs through the matrix row by row: k = 6 is row 1, column 2.
        for (int k = 0; k < 16; ++k)
            if (!scan.number(info.matrix[k / 4][k % 4]))
                return fail(camera + ": matrix entry " + std::to_string(k) + " missing");
        info.valid = 1;
        read.push_back(info);
    }
    infos = std::move(read);
    return true;
}

HRESULT writeCalibrationFile(const char* path, const std::vector<CameraInfo>& infos) {
    // An empty list is refused because parseCalibrationFile would not accept a count of 0.
    if (!path || !*path || infos.empty()) return E_FAIL;
    if (const int err = com::writeFileAtomically(path, calibrationFileText(infos), 0644); err != 0) {
        std::fprintf(stderr, "trinocle: cannot write the calibration file \"%s\": %s\n", path,
                     com::fileErrorText(err).c_str());
        return E_FAIL;
    }
    return S_OK;
}

// Returns whether the file has a rig section, not whether figures were found: true with an empty
// list is possible. Lines without a readable rms are skipped, so the list can be shorter than the
// number of cameras. rms must not be null and is cleared even on failure.
bool readRigFigures(const char* path, std::vector<float>* rms) {
    rms->clear();
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // The rig's section follows the cameras: 64 cameras of it stay far below this.
    std::string text(1 << 18, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    // The newline in the search text ties the marker to the start of a line.
    const size_t rig = text.find("\nquensa-rig 1");
    if (rig == std::string::npos) return false;
    // Each camera's "figures ... rms X ..." line.
    for (size_t at = text.find("\n  figures ", rig); at != std::string::npos;
         at = text.find("\n  figures ", at + 1)) {
        // at points to the newline before the figures line, so the search for the line's end
        // starts one further on. A " rms " beyond that end belongs to a later line and is not used
        // for this one.
        const size_t end = text.find('\n', at + 1), key = text.find(" rms ", at);
        float value = 0;
        if (key == std::string::npos || key > end) continue;
        // Steps over the five characters of " rms ". On a last line without a newline, end is
        // npos, and the minimum below limits the number to the text.
        const char* first = text.data() + key + 5;
        if (std::from_chars(first, text.data() + std::min(end, text.size()), value).ec == std::errc())
            rms->push_back(value);
    }
    return true;
}

HRESULT readCalibrationFile(const char* path, std::vector<CameraInfo>& infos, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "no calibration file named";
        return E_FAIL;
    }
    // Far more than any real file; what lies beyond it is not read.
    constexpr std::size_t kLimit = 1 << 20;
    std::string text;
    // The path is put in front of each message here, because parseCalibrationFile knows only the
    // text.
    if (!readFile(path, text, kLimit)) {
        if (error) *error = std::string(path) + ": cannot read the file";
        return E_FAIL;
    }
    std::string why;
    if (!parseCalibrationFile(text, infos, &why)) {
        if (error) *error = std::string(path) + ": " + why;
        return E_FAIL;
    }
    return S_OK;
}

// ---- Provenance ----------------------------------------------------------------------------------

std::string provenanceValueName(std::string_view cameraName) {
    // Kept as a value of its own beside the calibration, so a calibration stored without
    // provenance still loads.
    return registryValueName(cameraName) + " (stored on)";
}

// boardCorners counts inner corners and the text counts squares, one more along each side: 8 x 5
// corners are written as "board 9 x 6".
std::string provenanceText(const StoredProvenance& p) {
    return p.storedOn + "; board " + std::to_string(p.boardCorners.width + 1) + " x " +
           std::to_string(p.boardCorners.height + 1) + "; square " + formatG(p.squareSize);
}

// The reverse of provenanceText. The text before "; board " is taken as storedOn and must not be
// empty; provenance is written only after every part has been accepted.
bool parseProvenance(std::string_view text, StoredProvenance& provenance) {
    const std::size_t board = text.find("; board ");
    if (board == std::string_view::npos || board == 0) return false;
    int w = 0, h = 0;
    char square[32] = {};
    const std::string rest(text.substr(board));
    // sscanf needs a terminated string, which a string_view does not promise, hence the copy. %31s
    // leaves room for the terminator in the 32 characters. Fewer than 3 squares would give fewer
    // than 2 inner corners.
    if (std::sscanf(rest.c_str(), "; board %d x %d; square %31s", &w, &h, square) != 3 || w < 3 || h < 3)
        return false;
    float size = 0;
    const auto [end, ec] = std::from_chars(square, square + std::strlen(square), size);
    if (ec != std::errc() || !std::isfinite(size) || size <= 0) return false;
    provenance.storedOn = std::string(text.substr(0, board));
    provenance.boardCorners = tsSize(w - 1, h - 1);
    provenance.squareSize = size;
    return true;
}

std::string provenanceDateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC keeps the text independent of the machine's time zone, and gmtime_r fills the local
    // struct instead of one shared between threads.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// Root mean square distance, in pixels, between the corners seen and the lines of sight the
// calibration predicts for a board lying at the world origin. INFINITY means it could not be
// measured: the number of corners is wrong or a residual could not be computed.
double boardCornerError(const CameraInfo& info, TsSize inner, float squareSize,
                        const std::vector<TsBoardPoint>& corners) {
    const std::size_t n = static_cast<std::size_t>(inner.width) * inner.height;
    if (n == 0 || corners.size() != n) return INFINITY;
    double best = INFINITY;
    // A board turned by half a circle can have its corners listed from the opposite end, so both
    // orders are tried and the better one counts. With 40 corners, the turned order pairs point 0
    // with corners[39].
    for (const bool turned : {false, true}) {
        double sum = 0;
        for (std::size_t k = 0; k < n && sum < INFINITY; ++k) {
            const TsBoardPoint& c = corners[turned ? n - 1 - k : k];
            const TrackedPosition2d seen{0, c.x, c.y};
            // The index becomes a place on the board in the plane z = 0. With 8 corners in a row,
            // k = 9 is column 1, row 1, one square along each axis.
            const TrackedObject3d point{0, squareSize * static_cast<float>(k % inner.width),
                                        squareSize * static_cast<float>(k / inner.width), 0};
            TsRayResidual residual{};
            if (ts3dTrackerRayResiduals(1, 1, &info, &seen, point, &residual) != 1) return INFINITY;
            sum += double(residual.pixels) * residual.pixels;
        }
        best = std::min(best, std::sqrt(sum / static_cast<double>(n)));
    }
    return best;
}

// ---- Registry ------------------------------------------------------------------------------------

void saveCalibrationToRegistry(const std::vector<std::string>& names, const std::vector<CameraInfo>& infos,
                               const StoredProvenance* provenance) {
    HKEY key = nullptr;
    // Saving is best effort: without write access nothing is stored and the caller is not told.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const std::string camera = i < names.size() ? names[i] : cameraDigit(i);
        const std::string name = registryValueName(camera);
        const std::string text = registryValueText(infos[i]);
        // The size of a REG_SZ value includes the terminating zero, hence the + 1.
        RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
        if (!provenance) continue;
        const std::string when = provenanceText(*provenance);
        RegSetValueEx(key, provenanceValueName(camera).c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(when.c_str()), static_cast<DWORD>(when.size() + 1));
    }
    RegCloseKey(key);
}

// Returns how many cameras were loaded. infos must already have one entry per camera; an entry
// whose value is absent or unreadable keeps what the caller put there. provenance may be null and
// is taken from the first loaded camera whose text parses.
int loadCalibrationFromRegistry(const std::vector<std::string>& names, std::vector<CameraInfo>& infos,
                                StoredProvenance* provenance) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    const auto read = [&](const std::string& name, std::string* text) {
        BYTE buffer[kRegistryValueLimit];
        DWORD size = sizeof buffer;
        DWORD type = 0;
        // A value larger than the buffer makes the query fail and is treated like an absent one.
        if (RegQueryValueEx(key, name.c_str(), nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
        text->assign(reinterpret_cast<const char*>(buffer), std::min<DWORD>(size, sizeof buffer));
        while (!text->empty() && text->back() == '\0') text->pop_back();
        return true;
    };
    int loaded = 0;
    bool haveProvenance = false;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const std::string camera = i < names.size() ? names[i] : cameraDigit(i);
        std::string text;
        if (!read(registryValueName(camera), &text) || !parseRegistryValue(text, infos[i])) continue;
        ++loaded;
        if (provenance && !haveProvenance && read(provenanceValueName(camera), &text))
            haveProvenance = parseProvenance(text, *provenance);
    }
    RegCloseKey(key);
    return loaded;
}

// ---- Calibration state ---------------------------------------------------------------------------

CalibrateCamerasFn defaultCalibrateCameras() {
    return [](int n, const CameraIntrinsics* intrinsics, TsSize innerCorners, float squareSize,
              PxlImage** images, CameraInfo* infos, TrinocleCameraFit* fits) {
        // The tracker library fills its own fit type, which is copied over whether or not the
        // calibration succeeded, so that a failed attempt still tells which cameras saw the board.
        // The refused flag starts as false because accuracy is judged later.
        std::vector<TsCameraFit> measured(n);
        const bool ok = ts3dTrackerCalibrateCamerasFit(n, intrinsics, innerCorners, squareSize, images, infos,
                                                       measured.data());
        for (int c = 0; c < n; ++c)
            fits[c] = {measured[c].boardFound != 0, measured[c].rmsError,          measured[c].maxError,
                       measured[c].focalRatio,      measured[c].rmsWithFocalRatio, false};
        return ok;
    };
}

// Registers itself with the engine and keeps a reference to it, so the engine must outlive this
// object. The destructor withdraws the registration.
Calibration::Calibration(Engine& engine, CalibrateCamerasFn calibrate)
    : m_engine(engine), m_calibrate(calibrate) {
    m_engine.setCalibrationStep(this);
}

Calibration::~Calibration() { m_engine.setCalibrationStep(nullptr); }

HRESULT Calibration::start(int boardWidth, int boardHeight, const char* const* intrinsicsFilenames,
                           float squareSize, bool continuous) {
    // Records the reason for report() and passes the result code through. It takes m_lock, so it
    // is used only where start does not hold the lock.
    const auto failed = [this](HRESULT hr, std::string why) {
        com::MutexLock lock(m_lock);
        m_startError = std::move(why);
        return hr;
    };
    // A board needs at least 2 x 2 inner corners, and the square size sets the world unit.
    if (boardWidth < 3 || boardHeight < 3)
        return failed(E_INVALIDARG, "a " + std::to_string(boardWidth) + " x " + std::to_string(boardHeight) +
                                        " board: a board has at least 3 squares along each side");
    if (!std::isfinite(squareSize) || squareSize <= 0)
        return failed(E_INVALIDARG, "the square size " + formatG(squareSize) + " is not a positive number");
    // The files are read outside the receive lock, so streaming is not held up by a slow disk.
    const int count = m_engine.cameraCount();
    std::vector<CameraIntrinsics> intrinsics(count);
    for (int i = 0; i < count; ++i) {
        // Tested inside the loop, so the names may be null when there are no cameras.
        if (!intrinsicsFilenames) return failed(E_FAIL, "no intrinsics file names");
        std::string error;
        if (HRESULT hr = readIntrinsicsFile(intrinsicsFilenames[i], intrinsics[i], &error); FAILED(hr)) {
            std::fprintf(stderr, "trinocle: calibration of camera %d not started: %s\n", i, error.c_str());
            return failed(hr, "camera " + std::to_string(i) + ": " + error);
        }
    }

    // The board and intrinsics first, so that no attempt of the new mode sees the old ones.
    TsSize oldCorners;
    float oldSquareSize;
    {
        com::MutexLock lock(m_lock);
        // The previous board is kept so that it can be put back if the engine refuses to start.
        oldCorners = std::exchange(m_boardCorners, tsSize(boardWidth - 1, boardHeight - 1));
        oldSquareSize = std::exchange(m_squareSize, squareSize);
        m_intrinsics = std::move(intrinsics);
        m_report = TrinocleCalibrationReport{};
        m_source = TrinocleCalibrationSource::None;
        m_sourceDetail.clear();
        m_checks.clear();
        m_startError.clear();
        m_lastVerdict.clear();
        m_sinceLastLine = 0;
    }
    // Mode 1 ends with the first accepted set, mode 2 goes on calibrating. The count the
    // intrinsics were read for is passed along so that the engine can refuse if it no longer
    // matches.
    if (m_engine.startCalibration(count, continuous ? 2 : 1)) return S_OK;
    // The cameras changed while the files were read: these intrinsics belong to another set-up, and
    // the count change discarded the old ones.
    com::MutexLock lock(m_lock);
    m_startError = "the number of cameras changed while the intrinsics files were read";
    m_boardCorners = oldCorners;
    m_squareSize = oldSquareSize;
    // With no intrinsics left, calibrateSet returns early until another start succeeds.
    m_intrinsics.clear();
    return E_FAIL;
}

void Calibration::setCameraNames(std::vector<std::string> names) {
    com::MutexLock lock(m_lock);
    m_cameraNames = std::move(names);
}

std::vector<std::string> Calibration::cameraNames() const {
    com::MutexLock lock(m_lock);
    return m_cameraNames;
}

void Calibration::loadStoredResults() {
    std::vector<std::string> names;
    {
        com::MutexLock lock(m_lock);
        // Stored results must not replace a finished calibration or interfere with a running one.
        if (m_calibrated || m_engine.calibrationMode() != 0) return;
        names = m_cameraNames;
    }
    // The registry is read without a lock; the results are applied only if no calibration started or
    // finished meanwhile and the cameras are the same.
    std::vector<CameraInfo> infos = m_engine.cameraInfos();
    StoredProvenance provenance;
    const int loaded = loadCalibrationFromRegistry(names, infos, &provenance);
    // The condition is tested through the lambda, which takes m_lock itself; that is why the lock
    // is not held around this call.
    const bool applied = m_engine.restoreCameraInfos(infos, [this] {
        com::MutexLock lock(m_lock);
        return !m_calibrated;
    });
    if (!applied) return;
    com::MutexLock lock(m_lock);
    // Only a complete set counts. If two of three cameras were found, their infos have been
    // applied, but the state stays uncalibrated and no source is recorded.
    m_calibrated = !infos.empty() && loaded == static_cast<int>(infos.size());
    if (!m_calibrated) return;
    m_source = TrinocleCalibrationSource::Stored;
    m_sourceDetail = provenance.storedOn;
    // The board it was made with, unless this run named one.
    if (m_boardCorners.width < 2 && provenance.squareSize > 0) {
        m_boardCorners = provenance.boardCorners;
        m_squareSize = provenance.squareSize;
    }
    // The cameras may have been moved since the results were stored, so the checks start afresh
    // with all cameras.
    m_checks.assign(infos.size(), TrinocleCameraCheck{});
    m_checkAll = true;
    m_checkAllSets = 0;
}

// Records where the infos came from and restarts the checks. It does not touch m_calibrated, which
// setCalibrated sets.
void Calibration::setLoadedFromFile(const std::string& path, TrinocleCalibrationSource source) {
    com::MutexLock lock(m_lock);
    m_source = source;
    m_sourceDetail = path;
    m_checks.assign(static_cast<std::size_t>(m_engine.cameraCount()), TrinocleCameraCheck{});
    m_checkAll = true;
    m_checkAllSets = 0;
}

bool Calibration::wantsCheck() {
    com::MutexLock lock(m_lock);
    // Only loaded results are checked; those just measured from the board are not. A board size
    // and a square size are also needed, since the check compares with a known pattern.
    if (m_source != TrinocleCalibrationSource::Stored && m_source != TrinocleCalibrationSource::File &&
        m_source != TrinocleCalibrationSource::RigFile)
        return false;
    if (m_boardCorners.width < 2 || m_boardCorners.height < 2 || !(m_squareSize > 0)) return false;
    // Asking changes state: each call counts one set, except while m_checkAll holds, when the
    // count is not reached.
    return m_checkAll || ++m_setsSinceCheck >= kCheckEvery;
}

void Calibration::checkSet(PxlImage* const* images, int count) {
    com::MutexLock lock(m_lock);
    m_setsSinceCheck = 0;
    const std::vector<CameraInfo> infos = m_engine.cameraInfos();
    if (count <= 0 || static_cast<int>(infos.size()) != count) return;
    m_checks.resize(static_cast<std::size_t>(count));
    // Outside the initial phase one camera is checked per call, in turn. With three cameras and
    // m_nextCheck at 2, camera 2 is checked and m_nextCheck returns to 0.
    const int first = m_checkAll ? 0 : m_nextCheck % count;
    const int last = m_checkAll ? count : first + 1;
    m_nextCheck = last % count;
    std::vector<TsBoardPoint> corners(static_cast<std::size_t>(m_boardCorners.width) * m_boardCorners.height);
    for (int c = first; c < last; ++c) {
        if (!images[c] || !images[c]->imageData || !infos[c].valid) continue;
        int found = 0;
        // A camera that does not see the whole board keeps its earlier verdict: a hidden board
        // says nothing about movement.
        if (!tsFindCheckerboardCorners(images[c], m_boardCorners, corners.data(), &found)) continue;
        TrinocleCameraCheck& check = m_checks[c];
        check.checked = true;
        const double error = boardCornerError(infos[c], m_boardCorners, m_squareSize, corners);
        // The error may be INFINITY; the report gets a finite figure instead.
        check.rmsError = static_cast<float>(std::min(error, 1e6));
        // Written as a negation so that an error that is not a number counts as moved too.
        const bool moved = !(error <= kMovedPixels);
        if (moved && !check.moved) {
            const std::string name =
                c < static_cast<int>(m_cameraNames.size()) ? m_cameraNames[c] : cameraDigit(c);
            std::fprintf(
                stderr,
                "trinocle: camera %d (%s) has moved since its calibration (%s): the board's corners are "
                "%.1f px off; its rays are left out until the cameras are calibrated again\n",
                c, name.c_str(), trinocleCalibrationSourceText(m_source, m_sourceDetail).c_str(), error);
            std::fflush(stderr);
        }
        // The engine is told only when the verdict changes. This works both ways: a camera whose
        // error falls back within the limit is included again.
        if (moved != check.moved) m_engine.setCameraExcluded(c, moved);
        check.moved = moved;
    }
    // Every camera is looked at in every set until each has shown the board once (the trackers' drawings
    // may hide it at first), for a while.
    const bool allChecked =
        std::all_of(m_checks.begin(), m_checks.end(), [](const auto& c) { return c.checked; });
    // After kCheckAllSets sets the full checks end even if some camera has not shown the board; it
    // is then looked at in its turn.
    if (m_checkAll && (allChecked || ++m_checkAllSets >= kCheckAllSets)) m_checkAll = false;
}

TrinocleCalibrationReport Calibration::report() const {
    com::MutexLock lock(m_lock);
    // The attempt figures are copied and the rest is filled in from the current state, all under
    // one lock, so the parts belong together. Inner corners become squares again by adding one per
    // side.
    TrinocleCalibrationReport report = m_report;
    report.source = m_source;
    report.sourceDetail = m_sourceDetail;
    report.checks = m_checks;
    if (m_boardCorners.width >= 2) {
        report.boardWidth = m_boardCorners.width + 1;
        report.boardHeight = m_boardCorners.height + 1;
    }
    report.startError = m_startError;
    return report;
}

bool Calibration::calibrated() const {
    com::MutexLock lock(m_lock);
    return m_calibrated;
}

void Calibration::setCalibrated(bool calibrated, TrinocleCalibrationSource source,
                                const std::vector<float>& rms) {
    com::MutexLock lock(m_lock);
    m_calibrated = calibrated;
    // With None only the calibrated flag changes, while the source and the figures stay. Otherwise
    // the report is rebuilt with one entry per given rms.
    if (source != TrinocleCalibrationSource::None) {
        m_source = source;
        // The figures of earlier attempts belong to other infos.
        m_report = TrinocleCalibrationReport{};
        for (float e : rms) {
            TrinocleCameraFit fit;
            fit.rmsError = e;
            m_report.cameras.push_back(fit);
        }
    }
}

void Calibration::camerasChanged() {
    com::MutexLock lock(m_lock);
    // An empty list no longer matches the camera count, so calibrateSet skips its sets until start
    // supplies new intrinsics.
    m_intrinsics.clear();
}

bool Calibration::hasIntrinsics() const {
    com::MutexLock lock(m_lock);
    return !m_intrinsics.empty();
}

TsSize Calibration::boardCorners() const {
    com::MutexLock lock(m_lock);
    return m_boardCorners;
}

float Calibration::squareSize() const {
    com::MutexLock lock(m_lock);
    return m_squareSize;
}

// Makes one attempt on one set of images, holding m_lock throughout, so start cannot exchange the
// board or intrinsics in the middle. A set that lacks an image is skipped without counting as an
// attempt.
void Calibration::calibrateSet(PxlImage* const* images, int count) {
    com::MutexLock lock(m_lock);
    const int mode = m_engine.calibrationMode();
    if (mode == 0 || count <= 0) return;
    // Intrinsics are discarded when the cameras change; a camera without a format has no frame header.
    if (static_cast<int>(m_intrinsics.size()) != count) return;
    m_images.assign(images, images + count);
    for (PxlImage* image : m_images)
        if (!image || !image->imageData) return;

    // The attempt works on a copy, so a failed or refused one leaves the engine's infos as they
    // were.
    std::vector<CameraInfo> infos = m_engine.cameraInfos();
    if (static_cast<int>(infos.size()) != count) return;
    std::vector<TrinocleCameraFit> fits(count, TrinocleCameraFit{true, 0, 0, 0, 0, false});
    const bool calibrated = m_calibrate(count, m_intrinsics.data(), m_boardCorners, m_squareSize,
                                        m_images.data(), infos.data(), fits.data());
    ++m_report.attempts;
    bool accepted = false;
    if (calibrated) {
        // A calibration that succeeded numerically must still meet the accuracy settings. Each
        // attempt is counted, and one without an accepted result adds to either refused or
        // boardMissing.
        accepted = judgeAttempt(fits, m_engine.accuracySettings());
        if (!accepted) ++m_report.refused;
    } else {
        ++m_report.boardMissing;
    }
    m_report.cameras = fits;
    // One line per attempt; the same verdict again only now and then, so a board out of view does not
    // flood the log at the frame rate.
    std::string verdict = accepted ? "accepted" : calibrated ? "refused" : "missing";
    // One letter per camera is added, so a change at a single camera makes a new verdict. For two
    // cameras "refused.r" means that both saw the board and the second was refused.
    for (const TrinocleCameraFit& fit : fits) verdict += fit.boardFound ? (fit.refused ? 'r' : '.') : 'm';
    // The counter advances only while the verdict repeats, because the first comparison ends the
    // test when it differs. Accepted attempts are let through each time.
    if (verdict != m_lastVerdict || ++m_sinceLastLine >= kRepeatEvery || accepted) {
        if (calibrated || verdict.find('m') != std::string::npos) {
            std::fprintf(stderr, "%s\n", attemptLine(fits, accepted).c_str());
            std::fflush(stderr);
        }
        m_lastVerdict = verdict;
        m_sinceLastLine = 0;
    }
    if (!accepted) return;
    m_report.accepted = true;
    m_source = TrinocleCalibrationSource::Board;
    m_sourceDetail.clear();
    // Checks of the previous infos say nothing about the new ones.
    m_checks.clear();
    m_engine.setCameraInfos(infos);
    // A single-shot calibration switches itself off and is stored with its date and board. A
    // continuous one does neither, so its results last only for this run.
    if (mode == 1) {
        m_engine.setCalibrationMode(0);
        const StoredProvenance provenance{provenanceDateNow(), m_boardCorners, m_squareSize};
        saveCalibrationToRegistry(m_cameraNames, infos, &provenance);
    }
}

}  // namespace trinocle
