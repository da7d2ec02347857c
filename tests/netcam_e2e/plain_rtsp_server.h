// A plain RTSP server inside the test (gst-rtsp-server over a GStreamer test pattern), without the
// capture-stamp header extension: what an ordinary IP camera sends.
#pragma once

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <string>
#include <thread>

namespace netcam::test {

// Serves a generated H.264 test picture over RTSP on the loopback address, from a thread that runs
// a GLib main loop on a context of its own. The constructor sets up the whole server before it
// starts that thread, and url asks the server which port it was given. The destructor ends the
// loop and joins the thread before it releases what the thread was using, so that order has to
// stay.
class PlainRtspServer {
  public:
    PlainRtspServer() {
        gst_init(nullptr, nullptr);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, "127.0.0.1");
        // Service 0 lets the system choose a free port, so tests running side by side do not
        // collide.
        gst_rtsp_server_set_service(m_server, "0");
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(
            factory,
            "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert "
            "! x264enc tune=zerolatency speed-preset=ultrafast ! rtph264pay name=pay0 pt=96 "
            "config-interval=-1 )");
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
        // The mount points take over the factory's reference, so only mounts is released here.
        gst_rtsp_mount_points_add_factory(mounts, "/plain", factory);
        g_object_unref(mounts);
        m_source = gst_rtsp_server_create_source(m_server, nullptr, nullptr);
        if (m_source) g_source_attach(m_source, m_context);
        m_thread = std::thread([this] { g_main_loop_run(m_loop); });
    }
    ~PlainRtspServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        if (m_source) {
            g_source_destroy(m_source);
            g_source_unref(m_source);
        }
        g_object_unref(m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    std::string url() const {
        return "rtsp://127.0.0.1:" + std::to_string(gst_rtsp_server_get_bound_port(m_server)) + "/plain";
    }

  private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    GSource* m_source = nullptr;
    std::thread m_thread;
};

}  // namespace netcam::test
