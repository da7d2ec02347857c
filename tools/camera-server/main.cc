// quensa-camera-server: serves this host's cameras over RTSP with capture-time stamps.
#include <glib-unix.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "camera_feed.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "media/devices.h"
#include "netcam/clockmap.h"
#include "quensa/cli.h"
#include "rtsp_server.h"

namespace {

// Prefixes this program's messages on stderr and is what the shared command-line helpers are
// given, so usage errors and start-up failures name the same program.
constexpr const char* kProgram = "quensa-camera-server";

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: quensa-camera-server [OPTIONS] [CAMERA...]\n"
                 "  Serves this host's cameras (V4L2 and simulated) over RTSP, one path per camera,\n"
                 "  every frame stamped with its capture time on this host's wall clock.\n"
                 "  CAMERA is a device name or index as 'quensa-camera-server --list' shows it\n"
                 "  (default: every camera).\n"
                 "options:\n"
                 "  --list              list the cameras and exit\n"
                 "  --address ADDR      listen on this address (default 0.0.0.0, every address)\n"
                 "  --port N            RTSP port (default 8554; 0 picks a free one)\n"
                 "  --codec h264|mjpeg  encoding (default h264, low latency)\n"
                 "  --bitrate KBPS      H.264 bit rate (default 8000)\n"
                 "  --preset NAME       H.264 speed: ultrafast, superfast, veryfast (default), faster\n"
                 "  --epoch SECONDS     Unix time at which simulated cameras show scene time 0; give\n"
                 "                      every server of one scene the same value (default: now)\n"
                 "  --help, --version\n"
                 "Ctrl-C stops the server.\n");
}

// The URL path of a camera: its name without the kind, in letters, digits, '.', '_' and '-'.
std::string pathOf(const std::string& device, std::set<std::string>& taken) {
    // Drops the kind in front, cleans what is left and makes it unique. "v4l2:uvcvideo:HD
    // Cam:usb-1" has its second colon at 13 and its third at 20, so the card is the 6 characters
    // from 14, "HD Cam", and the path becomes "hd-cam".
    std::string name = device;
    if (name.rfind("sim:", 0) == 0) {
        name = name.substr(4);
    } else if (name.rfind("v4l2:", 0) == 0) {
        // v4l2:<driver>:<card>:<bus>: the card names it for people.
        const std::size_t a = name.find(':', 5), b = a == std::string::npos ? a : name.find(':', a + 1);
        // Without a third colon b is npos, and substr cuts the oversized count at the end of the
        // string, so the card runs to the end. Without a second colon everything after "v4l2:" is
        // taken.
        name = a == std::string::npos ? name.substr(5) : name.substr(a + 1, b - a - 1);
    }
    std::string path;
    for (char c : name) {
        // The cast to unsigned char matters: isalnum and tolower are undefined for negative
        // values, which a plain char holds for the bytes of a non-ASCII name.
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        path.push_back(plain ? char(std::tolower(static_cast<unsigned char>(c))) : '-');
    }
    // A bare "sim:" leaves nothing after its prefix, and an empty path would be no usable mount
    // name.
    if (path.empty()) path = "camera";
    std::string unique = path;
    // Numbering starts at 2, so two cameras that both reduce to "hd-cam" are served as "hd-cam"
    // and "hd-cam-2". The result joins `taken` below, so the next call sees it.
    for (int n = 2; taken.count(unique); ++n) unique = path + "-" + std::to_string(n);
    taken.insert(unique);
    return unique;
}

// Set only while the main loop runs in main(), for onSignal to reach the server; null otherwise.
camserver::RtspServer* g_server = nullptr;

// Called by the main loop's signal watch, not in signal context, so printf is allowed here. It
// keeps its source installed (G_SOURCE_CONTINUE) because main() removes both sources by id after
// the loop ends, and an id already gone would draw a GLib warning.
gboolean onSignal(gpointer) {
    std::printf("stopping\n");
    std::fflush(stdout);
    if (g_server) g_server->quit();
    return G_SOURCE_CONTINUE;
}

// The number in front of each camera is its position in the device list, which CAMERA accepts in
// place of the name. An empty list is not a failure: the status is 0 either way.
int listCameras() {
    const auto devices = media::listVideoInputDevices();
    std::printf("Cameras (%zu):\n", devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i)
        std::printf("  %zu  %s  \"%s\"\n", i, com::utf16ToUtf8(devices[i].name).c_str(),
                    com::utf16ToUtf8(devices[i].friendlyName).c_str());
    if (devices.empty()) std::printf("  (none: no V4L2 camera, and $QUENSA_SIM_SCENE names no scene)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative result means that no standard option was answered and parsing goes on; anything
    // else is the exit status.
    if (int s = quensa::cli::answerStandardOptions(argc, argv, kProgram, usage); s >= 0) return s;
    camserver::ServerOptions options;
    std::vector<std::string> cameras;
    bool list = false;
    // NAN means that --epoch was not given. Zero could not serve as the mark, since 0 is a valid
    // Unix time.
    double epoch = NAN;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the option's value, so the loop doesn't read the value again as a camera.
        // Gives null when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // Accepts only text that strtod consumes to its end: "8554" passes, while "8554x", an
        // empty string and a missing value (null) fail.
        auto number = [&](const char* text, double* out) {
            char* end = nullptr;
            *out = text ? std::strtod(text, &end) : 0;
            return text && *text && end && !*end;
        };
        double n = 0;
        if (a == "--list") {
            list = true;
        } else if (a == "--address") {
            const char* v = value();
            if (!v || !*v) return quensa::cli::badUsage(kProgram, "--address needs an address");
            options.address = v;
        } else if (a == "--port") {
            // The comparison with floor refuses fractions such as 8554.5, which the conversion to
            // int would otherwise cut silently.
            if (!number(value(), &n) || n < 0 || n > 65535 || n != std::floor(n))
                return quensa::cli::badUsage(kProgram, "--port needs a number from 0 to 65535");
            options.port = int(n);
        } else if (a == "--codec") {
            const char* v = value();
            if (!v || (std::strcmp(v, "h264") != 0 && std::strcmp(v, "mjpeg") != 0))
                return quensa::cli::badUsage(kProgram, "--codec is h264 or mjpeg");
            options.codec = v;
        } else if (a == "--bitrate") {
            if (!number(value(), &n) || n < 100 || n > 100000)
                return quensa::cli::badUsage(kProgram, "--bitrate needs kbit/s from 100 to 100000");
            options.bitrateKbps = int(n);
        } else if (a == "--preset") {
            const char* v = value();
            const std::string p = v ? v : "";
            if (p != "ultrafast" && p != "superfast" && p != "veryfast" && p != "faster")
                return quensa::cli::badUsage(kProgram,
                                             "--preset is ultrafast, superfast, veryfast or faster");
            options.preset = p;
        } else if (a == "--epoch") {
            if (!number(value(), &n) || n < 0)
                return quensa::cli::badUsage(kProgram, "--epoch needs Unix seconds");
            epoch = n;
        } else if (a == "--") {
            // Everything after "--" is a camera, also a name that begins with a dash.
            for (++i; i < argc; ++i) cameras.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return quensa::cli::unknownOption(kProgram, a.c_str());
        } else {
            cameras.push_back(a);
        }
    }
    // Line buffering even when stdout is a pipe or a file, where output would otherwise wait for a
    // full buffer and the "serving" lines would reach a reading program late.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Paired with CoUninitialize on both ways out below. The inner block makes sure that the rig
    // and the server are destroyed before COM is shut down.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = 0;
    {
        if (list) {
            status = listCameras();
        } else {
            if (cameras.empty())
                for (const auto& d : media::listVideoInputDevices())
                    cameras.push_back(com::utf16ToUtf8(d.name));
            if (cameras.empty()) {
                std::fprintf(stderr,
                             "%s: this host has no camera (no V4L2 camera, and $QUENSA_SIM_SCENE names "
                             "no scene)\n",
                             kProgram);
                // This return leaves before the common exit, so it has to balance CoInitializeEx
                // itself.
                CoUninitialize();
                return 1;
            }
            // The server is declared after the rig and is therefore destroyed first, although the
            // rig's handlers point into it. That is why rig.stop() has to come before the end of
            // this block.
            camserver::CameraRig rig;
            camserver::RtspServer server(options);
            std::set<std::string> taken;
            struct Served {
                std::string device, path;
                camserver::FeedFormat format;
            };
            std::vector<Served> served;
            for (const std::string& c : cameras) {
                Served s;
                std::string error;
                // The first camera that can't be added ends the start-up. The status then skips
                // listening, running and serving below, but still passes through rig.stop().
                if (!rig.addCamera(c, &s.device, &s.format, &error)) {
                    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                    status = 1;
                    break;
                }
                s.path = pathOf(s.device, taken);
                // served.size() is this camera's index in the rig only because each successful
                // addCamera is followed by exactly one push_back, and a failure leaves the loop.
                // The path uses the name addCamera returned, so a camera given as an index is
                // still served under its name.
                rig.setHandler(served.size(), server.addPath(s.path, s.format));
                served.push_back(s);
            }
            std::string error;
            // Listening comes before the cameras run, so a taken port or a missing GStreamer
            // element is reported without starting the graph.
            if (status == 0 && !server.start(&error)) {
                std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                status = 1;
            }
            // Read once, so that without --epoch the start equals this value exactly and no
            // waiting time is printed below.
            const double wallNow = double(netcam::wallNs()) / 1e9;
            const double zeroWall = std::isnan(epoch) ? wallNow : epoch;
            // Turns the wall-clock start into the monotonic instant the rig expects by subtracting
            // the offset between the clocks: with wall time 900 s ahead of monotonic, an epoch of
            // 1000 s becomes 100 s. An epoch already past is valid and lets the scene be under way
            // at once.
            if (status == 0 &&
                !rig.run(std::int64_t(zeroWall * 1e9) - netcam::wallMinusMonotonicNs(), &error)) {
                std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                status = 1;
            }
            if (status == 0) {
                // A wildcard address is something to listen on, not something a client can connect
                // to, so the printed URL carries the host's name instead.
                const std::string host = options.address == "0.0.0.0" || options.address == "::"
                                             ? std::string(g_get_host_name())
                                             : options.address;
                // Uses server.port(), not options.port, since --port 0 leaves the choice of port
                // to the system.
                for (const Served& s : served)
                    std::printf("serving rtsp://%s:%d/%s  (%s, %dx%d at %.3g frames/s, %s)\n", host.c_str(),
                                server.port(), s.path.c_str(), s.device.c_str(), s.format.width,
                                s.format.height, s.format.fps,
                                options.codec == "mjpeg" ? "Motion-JPEG" : "H.264");
                if (zeroWall > wallNow + 0.001)
                    std::printf("simulated cameras start in %.1f s\n", zeroWall - wallNow);
                // The pointer is set before the signal sources exist and cleared after they are
                // removed, so onSignal can't meet a stale one. run() blocks here until a signal
                // calls quit().
                g_server = &server;
                const guint sigint = g_unix_signal_add(SIGINT, onSignal, nullptr);
                const guint sigterm = g_unix_signal_add(SIGTERM, onSignal, nullptr);
                server.run();
                g_source_remove(sigint);
                g_source_remove(sigterm);
                g_server = nullptr;
            }
            // Also reached after a failed start-up. The cameras' handlers hold raw pointers into
            // the server, so the frames must end before it is destroyed.
            rig.stop();
        }
    }
    CoUninitialize();
    return status;
}
