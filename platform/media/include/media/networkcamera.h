// Network cameras: a video input device named by its RTSP URL ("rtsp://host:port/name", as
// quensa-camera-server or an IP camera serves it), wherever a device name is taken
// (createVideoInputDeviceByName, "@device:rtsp://..." in saved graphs).
//
// The source offers RGB24 at the stream's size (learnt from the first frame when it binds: a URL that
// does not answer within kNetworkCameraAnswerSeconds fails the bind with VFW_E_NO_CAPTURE_HARDWARE and
// a message on standard error). Sample start times are the frames' capture stamps (the sender's wall
// clock, RFC 6051 NTP-64) mapped through this host's wall clock onto the graph clock, so hosts whose
// wall clocks agree give frames that pair as local cameras do. Frames without a stamp, frames captured
// before the graph ran and frames older than the last one delivered are counted, not delivered. When
// the stream stops (server gone, no frame for kNetworkCameraStallSeconds) the source waits for the
// server and takes the stream back, without ending its own stream downstream.
#pragma once

#include <cstdint>
#include <string>

#include "media/interfaces.h"

inline constexpr int kNetworkCameraAnswerSeconds = 5;
inline constexpr int kNetworkCameraStallSeconds = 2;

// {05208F56-4968-4620-B30E-4CCE36830AB8}
QUENSA_GUID(CLSID_NetworkCameraSource, 0x05208F56, 0x4968, 0x4620, 0xB3, 0x0E, 0x4C, 0xCE, 0x36, 0x83, 0x0A,
            0xB8);
// {F84961F5-D407-42DE-8A72-83AF43EBA2E2}
QUENSA_GUID(IID_INetworkCameraStatus, 0xF84961F5, 0xD407, 0x42DE, 0x8A, 0x72, 0x83, 0xAF, 0x43, 0xEB, 0xA2,
            0xE2);

struct NetworkCameraStatus {
    std::string url;
    std::string state;            // "connected", "waiting for the server" or "stopped"
    std::int64_t frames = 0;      // delivered since the graph last started
    std::int64_t late = 0;        // of those, arrived more than 100 ms after capture
    std::int64_t unstamped = 0;   // arrived without a capture stamp (not delivered)
    std::int64_t dropped = 0;     // missing from the stream (gaps between capture stamps) or refused
    std::int64_t reconnects = 0;  // sessions taken back after the stream stopped
    double delayMedianMs = 0;     // arrival minus capture, over the last 300 frames
    double delayP95Ms = 0;
    double offsetMs = 0;    // least arrival minus capture of the last 5 s: latency + clock offset
    std::string clockNote;  // empty, or what is wrong with the stamps (drift, jump, clocks apart)
    std::string lastError;  // why the last session ended, if one did
};

// Offered by the network camera source. Any thread.
struct INetworkCameraStatus : IUnknown {
    STDMETHOD(GetNetworkStatus)(NetworkCameraStatus* status) PURE;

  protected:
    ~INetworkCameraStatus() = default;
};
QUENSA_INTERFACE_ID(INetworkCameraStatus, IID_INetworkCameraStatus);

// One line for people, e.g. "connected, 912 frames (0 late, 0 unstamped, 3 dropped, 1 reconnect),
// capture to arrival 41.2 ms median / 55.0 ms p95, offset 38.9 ms".
std::string networkCameraStatusText(const NetworkCameraStatus& status);
