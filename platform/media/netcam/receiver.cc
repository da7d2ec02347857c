// The GStreamer receiver: rtspsrc (reference-timestamp meta on) -> decodebin -> videoconvert -> BGR
// appsink. Built as libquensa_netcam_gst.so and loaded by createReceiver().
#include "netcam/receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

#include "netcam/clockmap.h"

namespace netcam {

namespace {

// Receives one RTSP camera through a GStreamer pipeline and hands out BGR frames with their
// capture and arrival times. The exported factory checks that the needed elements exist before it
// makes a receiver; open() then builds and starts the pipeline, whose pads are linked from
// GStreamer's own threads as streams appear. Decoded samples queue in the appsink until next()
// pulls one and holds it, and copyFrame() reads that held sample until the following next() or
// close() drops it. Background failures arrive on the pipeline's bus, which next() polls before
// and after it waits.
void initGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

struct Needed {
    const char* element;
    const char* package;
};
// The depayloader and the H.264 decoder are never named when the pipeline is built, because
// decodebin picks them itself. Listing them here reports a missing package up front instead of in
// the middle of a session.
constexpr Needed kNeeded[] = {
    {"rtspsrc", "gstreamer1.0-plugins-good"},      {"decodebin", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"}, {"appsink", "gstreamer1.0-plugins-base"},
    {"rtph264depay", "gstreamer1.0-plugins-good"}, {"avdec_h264", "gstreamer1.0-libav"}};

// The decoder's frame threads hold frames back; slices keep it at one frame.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const char* name = GST_OBJECT_NAME(factory);
    // Not every avdec_ element has a thread-type (audio decoders may lack it), so the property is
    // looked up before it is set.
    if (std::strncmp(name, "avdec_", 6) == 0 &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type"))
        gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
}

}  // namespace

static bool receiverAvailable(std::string* error) {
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

// The pipeline owns sink and convert, so those pointers are borrowed and are cleared together with
// it. held is a reference of this object's own, and ntpCaps outlives single sessions: it is made
// by the first open() and freed by the destructor.
class GstReceiver final : public Receiver {
  public:
    GstReceiver(std::string u, ReceiverOptions o) : url(std::move(u)), options(o) {}
    bool isOpen() const override { return pipeline != nullptr; }

    std::string url;
    ReceiverOptions options;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* convert = nullptr;
    GstSample* held = nullptr;
    GstCaps* ntpCaps = nullptr;

    ~GstReceiver() override {
        close();
        if (ntpCaps) gst_caps_unref(ntpCaps);
    }

    // rtspsrc has no pads until the server has described its streams, so this link cannot be made
    // in open(). The first pad offered takes decodebin's only sink; a later one, such as a second
    // stream, finds it linked and is left alone.
    static void onSourcePad(GstElement*, GstPad* pad, gpointer data) {
        auto* decode = static_cast<GstElement*>(data);
        GstPad* sinkPad = gst_element_get_static_pad(decode, "sink");
        if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }
    static void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
        auto* convert = static_cast<GstElement*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        // A pad may not have settled on its caps yet; the query then tells what it could carry,
        // which is enough to tell video from audio.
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

    bool open(std::string* error) override {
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
            // Nothing has been added to the pipeline yet, so each element that was made must be
            // released on its own.
            for (GstElement* e : {source, decode, convert, sink})
                if (e) gst_object_unref(e);
            if (pipeline) gst_object_unref(pipeline);
            pipeline = sink = convert = nullptr;
            return false;
        }
        // tcp-timeout is in microseconds, so an answerMs of 5000 becomes 5,000,000. The reference
        // timestamp meta switched on here is what next() reads the capture stamp from.
        g_object_set(source, "location", url.c_str(), "latency", guint(options.latencyMs),
                     "add-reference-timestamp-meta", TRUE, "tcp-timeout", guint64(options.answerMs) * 1000,
                     nullptr);
        if (options.tcp) gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
        GstCaps* bgr = gst_caps_from_string("video/x-raw,format=BGR");
        // Without sync a frame is available as soon as it is decoded rather than at its
        // presentation time. A reader that falls behind loses the oldest frames, since at most
        // four are queued.
        g_object_set(sink, "caps", bgr, "sync", FALSE, "max-buffers", guint(4), "drop", TRUE, nullptr);
        gst_caps_unref(bgr);
        // The bin takes ownership of the elements here; from now on releasing the pipeline
        // releases them too.
        gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, sink, nullptr);
        gst_element_link(convert, sink);
        g_signal_connect(source, "pad-added", G_CALLBACK(onSourcePad), decode);
        g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedPad), convert);
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
        // Success only means that the start is under way. A refused or unanswered connection shows
        // up later as a bus error in next().
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The reason has to be read before close(), because the bus goes away with the
            // pipeline.
            std::string ignored;
            *error = busError(&ignored) ? ignored : "the session does not start";
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (held) {
            gst_sample_unref(held);
            held = nullptr;
        }
        if (pipeline) {
            // Going to NULL stops the streaming threads, so no pad callback can still run on
            // elements that the unref below frees.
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
        // The whole queue is drained but only the first message is reported, as later ones are
        // often consequences of it.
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

    Result next(FrameInfo* info, int timeoutMs, std::string* error) override {
        // The previous frame is dropped before anything else, so after Timeout or Ended
        // copyFrame() finds nothing held and returns false.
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
            // The wait also ends early when the stream stops, so the bus is asked again before an
            // empty result is called a timeout.
            if (busError(error)) return Result::Ended;
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                *error = "the server ended the stream";
                return Result::Ended;
            }
            return Result::Timeout;
        }
        // Taken right after the pull, so the time a frame spent queued in the appsink counts
        // towards its delay.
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

    bool copyFrame(std::uint8_t* dst, std::ptrdiff_t step, int width, int height) const override {
        if (!held) return false;
        GstVideoInfo vi;
        if (!gst_video_info_from_caps(&vi, gst_sample_get_caps(held))) return false;
        if (GST_VIDEO_INFO_WIDTH(&vi) != width || GST_VIDEO_INFO_HEIGHT(&vi) != height) return false;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &vi, gst_sample_get_buffer(held), GST_MAP_READ)) return false;
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const std::size_t row = std::size_t(width) * 3;
        // Rows are copied singly because both sides may pad them: at a width of 642 a row has 1926
        // bytes, while GStreamer's default BGR stride is 1928. With a negative step, dst is the
        // top row and later rows go to lower addresses.
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + step * y, src + std::ptrdiff_t(srcStride) * y, row);
        gst_video_frame_unmap(&frame);
        return true;
    }
};

}  // namespace netcam

// What libquensa_netcam loads: a new receiver, or null with the reason in error.
extern "C" __attribute__((visibility("default"))) netcam::Receiver* quensa_netcam_new_receiver(
    const char* url, const netcam::ReceiverOptions* options, std::string* error);
// C linkage keeps the symbol name plain for the loader's dlsym. The caller owns the returned
// object; createReceiver() puts it in a unique_ptr.
extern "C" netcam::Receiver* quensa_netcam_new_receiver(const char* url,
                                                        const netcam::ReceiverOptions* options,
                                                        std::string* error) {
    if (!netcam::receiverAvailable(error)) return nullptr;
    return new (std::nothrow) netcam::GstReceiver(url, *options);
}
