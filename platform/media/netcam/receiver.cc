// rtspsrc (reference-timestamp meta on) -> decodebin -> videoconvert -> BGR appsink.
#include "netcam/receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

#include "netcam/clockmap.h"

namespace netcam {

namespace {

void initGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

struct Needed {
    const char* element;
    const char* package;
};
constexpr Needed kNeeded[] = {
    {"rtspsrc", "gstreamer1.0-plugins-good"},      {"decodebin", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"}, {"appsink", "gstreamer1.0-plugins-base"},
    {"rtph264depay", "gstreamer1.0-plugins-good"}, {"avdec_h264", "gstreamer1.0-libav"}};

// The decoder's frame threads hold frames back; slices keep it at one frame.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const char* name = GST_OBJECT_NAME(factory);
    if (std::strncmp(name, "avdec_", 6) == 0 &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type"))
        gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
}

}  // namespace

bool parseRtspUrl(const std::string& url, RtspUrl* out, std::string* error) {
    const std::string scheme = "rtsp://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        *error = "'" + url + "' is not an rtsp:// URL";
        return false;
    }
    const std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    RtspUrl u;
    u.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (authority.empty() || authority.find('@') != std::string::npos) {
        *error = "'" + url + "' names no host (rtsp://HOST[:PORT]/NAME, without user names)";
        return false;
    }
    std::string host = authority;
    std::size_t colon = std::string::npos;
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) {
            *error = "'" + url + "': unterminated [IPv6 address]";
            return false;
        }
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') {
                *error = "'" + url + "': expected ':PORT' after the address";
                return false;
            }
            colon = close + 1;
        }
    } else {
        colon = host.rfind(':');
    }
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host = host.substr(0, colon);
        char* end = nullptr;
        const long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end || p < 1 || p > 65535) {
            *error = "'" + url + "': the port must be a number from 1 to 65535";
            return false;
        }
        u.port = int(p);
    }
    for (char c : host + u.path)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\' || c == 0x7f) {
            *error = "'" + url + "' has spaces or control characters";
            return false;
        }
    if (host.empty()) {
        *error = "'" + url + "' names no host";
        return false;
    }
    u.host = host;
    *out = u;
    return true;
}

bool receiverAvailable(std::string* error) {
    initGstreamer();
    for (const Needed& n : kNeeded) {
        GstElementFactory* f = gst_element_factory_find(n.element);
        if (!f) {
            *error = std::string("the GStreamer element ") + n.element + " is missing (Debian package " +
                     n.package + ")";
            return false;
        }
        gst_object_unref(f);
    }
    return true;
}

struct Receiver::Impl {
    std::string url;
    ReceiverOptions options;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* convert = nullptr;
    GstSample* held = nullptr;
    GstCaps* ntpCaps = nullptr;

    ~Impl() {
        close();
        if (ntpCaps) gst_caps_unref(ntpCaps);
    }

    static void onSourcePad(GstElement*, GstPad* pad, gpointer data) {
        auto* decode = static_cast<GstElement*>(data);
        GstPad* sinkPad = gst_element_get_static_pad(decode, "sink");
        if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }
    static void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
        auto* convert = static_cast<GstElement*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        const bool video =
            caps && gst_caps_get_size(caps) > 0 &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
        if (caps) gst_caps_unref(caps);
        if (!video) return;
        GstPad* sinkPad = gst_element_get_static_pad(convert, "sink");
        if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    bool open(std::string* error) {
        close();
        initGstreamer();
        if (!receiverAvailable(error)) return false;
        if (!ntpCaps) ntpCaps = gst_caps_from_string("timestamp/x-ntp");
        pipeline = gst_pipeline_new("netcam");
        GstElement* source = gst_element_factory_make("rtspsrc", nullptr);
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        convert = gst_element_factory_make("videoconvert", nullptr);
        sink = gst_element_factory_make("appsink", nullptr);
        if (!pipeline || !source || !decode || !convert || !sink) {
            *error = "cannot make the GStreamer receiving pipeline";
            for (GstElement* e : {source, decode, convert, sink})
                if (e) gst_object_unref(e);
            if (pipeline) gst_object_unref(pipeline);
            pipeline = sink = convert = nullptr;
            return false;
        }
        g_object_set(source, "location", url.c_str(), "latency", guint(options.latencyMs),
                     "add-reference-timestamp-meta", TRUE, "tcp-timeout", guint64(3'000'000), nullptr);
        if (options.tcp) gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
        GstCaps* bgr = gst_caps_from_string("video/x-raw,format=BGR");
        g_object_set(sink, "caps", bgr, "sync", FALSE, "max-buffers", guint(4), "drop", TRUE, nullptr);
        gst_caps_unref(bgr);
        gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, sink, nullptr);
        gst_element_link(convert, sink);
        g_signal_connect(source, "pad-added", G_CALLBACK(onSourcePad), decode);
        g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedPad), convert);
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::string ignored;
            *error = busError(&ignored) ? ignored : "the session does not start";
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (held) {
            gst_sample_unref(held);
            held = nullptr;
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            pipeline = sink = convert = nullptr;
        }
    }

    // The first error or end of stream waiting on the bus, without blocking.
    bool busError(std::string* error) {
        if (!pipeline) return false;
        GstBus* bus = gst_element_get_bus(pipeline);
        bool ended = false;
        while (GstMessage* m =
                   gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            if (!ended) {
                ended = true;
                if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                    GError* e = nullptr;
                    gst_message_parse_error(m, &e, nullptr);
                    *error = e && e->message ? e->message : "stream error";
                    if (e) g_error_free(e);
                } else {
                    *error = "the server ended the stream";
                }
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return ended;
    }

    Result next(FrameInfo* info, int timeoutMs, std::string* error) {
        if (held) {
            gst_sample_unref(held);
            held = nullptr;
        }
        if (!pipeline) {
            *error = "not open";
            return Result::Ended;
        }
        if (busError(error)) return Result::Ended;
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(timeoutMs) * GST_MSECOND);
        if (!sample) {
            if (busError(error)) return Result::Ended;
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                *error = "the server ended the stream";
                return Result::Ended;
            }
            return Result::Timeout;
        }
        const std::int64_t arrival = wallNs();
        GstVideoInfo vi;
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!caps || !buffer || !gst_video_info_from_caps(&vi, caps)) {
            gst_sample_unref(sample);
            return Result::Timeout;
        }
        held = sample;
        info->width = GST_VIDEO_INFO_WIDTH(&vi);
        info->height = GST_VIDEO_INFO_HEIGHT(&vi);
        info->arrivalUnixNs = arrival;
        info->captureUnixNs = 0;
        if (GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, ntpCaps))
            info->captureUnixNs = unixNsFromNtpNs(meta->timestamp);
        return Result::Frame;
    }

    bool copyFrame(std::uint8_t* dst, std::ptrdiff_t step, int width, int height) const {
        if (!held) return false;
        GstVideoInfo vi;
        if (!gst_video_info_from_caps(&vi, gst_sample_get_caps(held))) return false;
        if (GST_VIDEO_INFO_WIDTH(&vi) != width || GST_VIDEO_INFO_HEIGHT(&vi) != height) return false;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &vi, gst_sample_get_buffer(held), GST_MAP_READ)) return false;
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const std::size_t row = std::size_t(width) * 3;
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + step * y, src + std::ptrdiff_t(srcStride) * y, row);
        gst_video_frame_unmap(&frame);
        return true;
    }
};

Receiver::Receiver(std::string url, ReceiverOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->url = std::move(url);
    m_impl->options = options;
}
Receiver::~Receiver() = default;
bool Receiver::open(std::string* error) { return m_impl->open(error); }
void Receiver::close() { m_impl->close(); }
bool Receiver::isOpen() const { return m_impl->pipeline != nullptr; }
Receiver::Result Receiver::next(FrameInfo* info, int timeoutMs, std::string* error) {
    return m_impl->next(info, timeoutMs, error);
}
bool Receiver::copyFrame(std::uint8_t* dst, std::ptrdiff_t step, int width, int height) const {
    return m_impl->copyFrame(dst, step, width, height);
}

}  // namespace netcam
