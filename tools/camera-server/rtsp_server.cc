/*
 * Carries frames from the cameras' streaming threads into GStreamer pipelines that exist only
 * while clients want them. addPath mounts a pipeline description and returns a handler; when a
 * client asks for the path, onMediaConfigure stores the pipeline's appsrc in its Path, and from
 * then on Impl::push feeds it until onUnprepared clears it. That pointer is shared between threads
 * and guarded by the path's lock. Frames that arrive without a session are dropped. The order of
 * calls is constructor, addPath for each camera, start, then run, which blocks until quit.
 */
#include "rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <list>
#include <mutex>

#include "com/mutex.h"
#include "netcam/clockmap.h"

namespace camserver {

namespace {

constexpr const char* kNtp64Uri = "urn:ietf:params:rtp-hdrext:ntp-64";

// One camera's mount. A null `appsrc` is the normal idle state and tells push to drop the frame.
struct Path {
    std::string path;
    FeedFormat format;
    com::Mutex lock;  // a leaf: the camera's streaming thread and GStreamer's threads take it
    GstElement* appsrc QUENSA_GUARDED_BY(lock) = nullptr;  // one reference while a session is prepared
};

// `fmt` may use one or two %s: printf ignores surplus arguments, so callers with one value leave
// `b` out. The flush makes each event visible at once.
void logLine(const char* fmt, const std::string& a, const std::string& b = "") {
    std::printf(fmt, a.c_str(), b.c_str());
    std::fflush(stdout);
}

// The connection and the address text belong to the client, so neither is released here; the text
// is copied into the returned string.
std::string clientAddress(GstRTSPClient* client) {
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    const char* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return ip ? ip : "?";
}

void onClientClosed(GstRTSPClient* client, gpointer) { logLine("client %s left\n", clientAddress(client)); }

void onPlayRequest(GstRTSPClient* client, GstRTSPContext* ctx, gpointer) {
    const char* path = ctx && ctx->uri && ctx->uri->abspath ? ctx->uri->abspath : "?";
    logLine("client %s plays %s\n", clientAddress(client), path);
}

// The closed and play signals belong to the single client, so they have to be connected anew for
// each one that arrives.
void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer) {
    logLine("client %s connected\n", clientAddress(client));
    g_signal_connect(client, "closed", G_CALLBACK(onClientClosed), nullptr);
    g_signal_connect(client, "play-request", G_CALLBACK(onPlayRequest), nullptr);
}

// Sender reports map RTP time to capture time, not to the time a packet leaves.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    // Compares the factory's name because element names are numbered per instance ("rtpbin0").
    // Other elements lack the property, and setting it on them would draw a GLib warning.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string(GST_OBJECT_NAME(factory)) == "rtpbin")
        g_object_set(element, "rtcp-sync-send-time", FALSE, nullptr);
}

// Runs when the session's pipeline is taken down. Taking the lock waits for a push in progress, so
// the element isn't released under it.
void onUnprepared(GstRTSPMedia*, gpointer data) {
    auto* path = static_cast<Path*>(data);
    com::MutexLock lock(path->lock);
    if (path->appsrc) gst_object_unref(path->appsrc);
    path->appsrc = nullptr;
}

// Runs when the factory has built a media but before it is prepared, the last moment to change the
// payloader before packets flow. "pay0" and "src" are the element names given in launchLine and
// must stay the same in both places. The lookups return references of their own, hence the unrefs.
void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    auto* path = static_cast<Path*>(data);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* pay = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "pay0");
    if (pay) {
        // The capture stamp rides on every frame's first packet.
        GstRTPHeaderExtension* ntp = gst_rtp_header_extension_create_from_uri(kNtp64Uri);
        if (ntp) {
            // Extension ids must be from 1 to 14 to fit RTP's one-byte header form. Receivers
            // learn from the session description which URI the id stands for.
            gst_rtp_header_extension_set_id(ntp, 1);
            g_signal_emit_by_name(pay, "add-extension", ntp);
            gst_object_unref(ntp);
        } else {
            std::fprintf(stderr,
                         "quensa-camera-server: GStreamer lacks the NTP-64 header extension "
                         "(gstreamer1.0-plugins-good): frames leave without capture stamps\n");
        }
        gst_object_unref(pay);
    }
    // The rtpbin joins the pipeline only when the media is prepared, so it can't be looked up yet;
    // the signal catches it on arrival.
    if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(bin))) {
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
        gst_object_unref(pipeline);
    }
    GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
    gst_object_unref(bin);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), path);
    // Locked only for the swap, so the camera's thread doesn't wait for the lookups above. The
    // reference held by `src` passes to the path, after any earlier one is dropped.
    com::MutexLock lock(path->lock);
    if (path->appsrc) gst_object_unref(path->appsrc);
    path->appsrc = src;
}

// Full-resolution colour for H.264 (colour trackers find edges in the chroma planes); RTP's JPEG
// payload carries 4:2:0 and 4:2:2 only, so Motion-JPEG keeps full rows of chroma.
std::string launchLine(const FeedFormat& f, const ServerOptions& o) {
    const bool jpeg = o.codec == "mjpeg";
    gint num = 30, den = 1;
    // Caps need the rate as a fraction: 12.5 becomes 25/2. A camera that reports no rate is
    // announced with 30/1.
    gst_util_double_to_fraction(f.fps > 0 ? f.fps : 30, &num, &den);
    char head[400];
    // The source must not hold up the camera: with block=false and leaky-type=downstream, a full
    // queue of 2 buffers discards its oldest instead of making push wait. do-timestamp=false keeps
    // the times push sets from capture, where appsrc would otherwise stamp the arrival.
    std::snprintf(head, sizeof head,
                  "( appsrc name=src is-live=true format=time do-timestamp=false block=false max-buffers=2 "
                  "leaky-type=downstream caps=video/x-raw,format=BGR,width=%d,height=%d,framerate=%d/%d "
                  "! videoconvert ! video/x-raw,format=%s ",
                  f.width, f.height, num, den, jpeg ? "Y42B" : "Y444");
    char tail[300];
    // For H.264, key-int-max=30 bounds how long a client that joins a running stream waits for a
    // picture it can decode: at most 30 frames, or 1 s at 30 frames/s. config-interval=-1 repeats
    // the parameter sets with every key frame for the same reason.
    if (jpeg)
        std::snprintf(tail, sizeof tail, "! jpegenc quality=95 ! rtpjpegpay name=pay0 pt=26 )");
    else
        std::snprintf(tail, sizeof tail,
                      "! x264enc tune=zerolatency speed-preset=%s bitrate=%d key-int-max=30 threads=2 "
                      "! video/x-h264,profile=high-4:4:4 ! rtph264pay name=pay0 pt=96 config-interval=-1 )",
                      o.preset.c_str(), o.bitrateKbps);
    return std::string(head) + tail;
}

// GStreamer calls this when the last user of the buffer's memory is done, possibly on one of its
// own threads. Deleting the holder gives up this buffer's share of the camera sample.
void releaseSample(gpointer data) { delete static_cast<std::shared_ptr<void>*>(data); }

}  // namespace

struct RtspServer::Impl {
    ServerOptions options;
    GstRTSPServer* server = nullptr;
    GMainLoop* loop = nullptr;
    // Null until start() succeeds, which the destructor relies on.
    GSource* source = nullptr;
    GstClock* clock = nullptr;
    // Labels the reference timestamp on each buffer; the NTP-64 extension looks for a stamp with
    // these caps.
    GstCaps* ntpCaps = nullptr;
    std::list<Path> paths;  // stable addresses: the factories' callbacks point at them

    // Runs on the camera's streaming thread and holds the path's lock throughout, so the element
    // can't be released before the buffer is in it.
    void push(Path& path, CapturedFrame&& frame) {
        com::MutexLock lock(path.lock);
        // The base time used below is settled only once the element is playing; frames before that
        // are dropped.
        if (!path.appsrc || GST_STATE(path.appsrc) != GST_STATE_PLAYING) return;
        const GstClockTime base = gst_element_get_base_time(path.appsrc);
        // Besides skipping old frames, this protects the unsigned subtraction below, which would
        // wrap to an enormous timestamp.
        if (GstClockTime(frame.captureMonotonicNs) < base) return;  // captured before this session
        // A copy of the owner on the heap lets the buffer point straight at the camera's memory.
        // It is made after the last early return, so a dropped frame leaves nothing behind.
        auto* keep = new std::shared_ptr<void>(std::move(frame.keep));
        GstBuffer* buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data),
                                        frame.size, 0, frame.size, keep, releaseSample);
        // Capture time and base time are on the same clock because addPath gives the pipelines the
        // system clock. With a base of 5.000 s, a frame captured at 5.040 s gets a timestamp of 40
        // ms.
        GST_BUFFER_PTS(buffer) = GstClockTime(frame.captureMonotonicNs) - base;
        GST_BUFFER_DURATION(buffer) =
            frame.durationNs > 0 ? GstClockTime(frame.durationNs) : GST_CLOCK_TIME_NONE;
        // The offset is asked for with each frame and not kept from the start of the session, as
        // the wall clock can be adjusted while the monotonic clock runs on.
        const std::int64_t captureWall = frame.captureMonotonicNs + netcam::wallMinusMonotonicNs();
        gst_buffer_add_reference_timestamp_meta(buffer, ntpCaps, netcam::ntpNsFromUnixNs(captureWall),
                                                GST_CLOCK_TIME_NONE);
        // Takes over the buffer, so there is no unref here.
        gst_app_src_push_buffer(GST_APP_SRC(path.appsrc), buffer);
    }
};

RtspServer::RtspServer(ServerOptions options) : m_impl(std::make_unique<Impl>()) {
    // Has to come before every other GStreamer call in this class; further calls in the same
    // process do nothing.
    gst_init(nullptr, nullptr);
    m_impl->options = std::move(options);
    m_impl->server = gst_rtsp_server_new();
    m_impl->loop = g_main_loop_new(nullptr, FALSE);
    m_impl->clock = gst_system_clock_obtain();  // CLOCK_MONOTONIC, the graph clock's own
    m_impl->ntpCaps = gst_caps_from_string("timestamp/x-ntp");
    g_signal_connect(m_impl->server, "client-connected", G_CALLBACK(onClientConnected), nullptr);
}

// The handlers returned by addPath keep raw pointers into m_impl, so the cameras must have stopped
// calling them by now.
RtspServer::~RtspServer() {
    if (m_impl->source) {
        // Destroying detaches the source from the main context, which holds a reference of its
        // own; the unref alone would leave the source attached.
        g_source_destroy(m_impl->source);
        g_source_unref(m_impl->source);
    }
    for (Path& p : m_impl->paths) {
        com::MutexLock lock(p.lock);
        if (p.appsrc) gst_object_unref(p.appsrc);
        p.appsrc = nullptr;
    }
    g_object_unref(m_impl->server);
    g_main_loop_unref(m_impl->loop);
    gst_object_unref(m_impl->clock);
    gst_caps_unref(m_impl->ntpCaps);
}

FrameHandler RtspServer::addPath(const std::string& name, const FeedFormat& format) {
    Path& path = m_impl->paths.emplace_back();
    path.path = name;
    path.format = format;
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    const std::string launch = launchLine(format, m_impl->options);
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    // All clients of a path share one pipeline. The Path has room for a single appsrc, so with a
    // pipeline per client only the last one configured would receive frames.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_clock(factory, m_impl->clock);
    gst_rtsp_media_factory_set_latency(factory, 0);
    g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), &path);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_impl->server);
    gst_rtsp_mount_points_add_factory(mounts, ("/" + name).c_str(), factory);  // takes the factory
    g_object_unref(mounts);
    Impl* impl = m_impl.get();
    Path* p = &path;
    // The handler captures a pointer to the list element, which stays put when later paths are
    // added.
    return [impl, p](CapturedFrame&& frame) { impl->push(*p, std::move(frame)); };
}

bool RtspServer::start(std::string* error) {
    // What every session needs, checked now rather than found missing by the first client.
    struct Needed {
        const char* element;
        const char* package;
    };
    const bool jpeg = m_impl->options.codec == "mjpeg";
    const Needed needed[] = {
        {"appsrc", "gstreamer1.0-plugins-base"},
        {"videoconvert", "gstreamer1.0-plugins-base"},
        {jpeg ? "jpegenc" : "x264enc", jpeg ? "gstreamer1.0-plugins-good" : "gstreamer1.0-plugins-ugly"},
        {jpeg ? "rtpjpegpay" : "rtph264pay", "gstreamer1.0-plugins-good"},
        {"rtphdrextntp64", "gstreamer1.0-plugins-good"}};
    for (const Needed& n : needed) {
        // Only looks the element up by name and creates no instance; the reference it returns is
        // dropped again below.
        GstElementFactory* factory = gst_element_factory_find(n.element);
        if (!factory) {
            *error = std::string("the GStreamer element ") + n.element + " is missing (Debian package " +
                     n.package + ")";
            return false;
        }
        gst_object_unref(factory);
    }
    gst_rtsp_server_set_address(m_impl->server, m_impl->options.address.c_str());
    // The service is passed as text; "0" lets the system pick a port, which port() then reports.
    gst_rtsp_server_set_service(m_impl->server, std::to_string(m_impl->options.port).c_str());
    GError* e = nullptr;
    // Binds the socket, so a port in use shows up here. The error may be unset even on failure,
    // hence the fallback text.
    m_impl->source = gst_rtsp_server_create_source(m_impl->server, nullptr, &e);
    if (!m_impl->source) {
        *error = "cannot listen on " + m_impl->options.address + " port " +
                 std::to_string(m_impl->options.port) + " (" +
                 (e && e->message ? e->message : "unavailable") + ")";
        if (e) g_error_free(e);
        return false;
    }
    // The null context is the default one, the same that the constructor's main loop runs, so
    // clients are accepted once run() is called.
    g_source_attach(m_impl->source, nullptr);
    return true;
}

// Meaningful only after start() has succeeded, since the port is read from the bound socket.
int RtspServer::port() const { return gst_rtsp_server_get_bound_port(m_impl->server); }

void RtspServer::run() { g_main_loop_run(m_impl->loop); }

// Ends a loop that is already running; a quit before run() is lost, because the loop marks itself
// running when it starts.
void RtspServer::quit() { g_main_loop_quit(m_impl->loop); }

}  // namespace camserver
