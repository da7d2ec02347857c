// One line on the network cameras feeding a filter's inputs, for the 3D tracker's page and the demo
// program's statistics: "Network: 3/3 connected, arrival 7.3/7.9 ms, 0 late, 2 dropped" (capture to
// arrival, the worst camera's median and 95th percentile), then any camera waiting for its server and
// any note on the stamps. Empty when no input comes from a network camera. Needs quensa_media.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "media/networkcamera.h"

// filter: any interface of the filter whose upstream cameras are meant. UI thread (it takes the pins'
// locks briefly).
inline std::string networkCamerasLine(IUnknown* filter) {
    ComPtr<IBaseFilter> base;
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->QueryInterface(IID_IBaseFilter, base.putVoid())) ||
        FAILED(base->EnumPins(pins.put())))
        return {};
    int cameras = 0, connected = 0, input = 0;
    double median = 0, p95 = 0;
    long long late = 0, dropped = 0, unstamped = 0;
    std::string waiting, note;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_INPUT) continue;
        const int camera = input++;
        ComPtr<IPin> upstream;
        PIN_INFO info{};
        if (FAILED(pin->ConnectedTo(upstream.put())) || FAILED(upstream->QueryPinInfo(&info)) ||
            !info.pFilter)
            continue;
        ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::adopt(info.pFilter);
        ComPtr<INetworkCameraStatus> network;
        NetworkCameraStatus s;
        if (FAILED(source.as(network)) || FAILED(network->GetNetworkStatus(&s))) continue;
        ++cameras;
        if (s.state == "connected") {
            ++connected;
            median = std::max(median, s.delayMedianMs);
            p95 = std::max(p95, s.delayP95Ms);
        } else if (waiting.empty()) {
            waiting = "camera " + std::to_string(camera) + " " + s.state;
        }
        late += s.late;
        dropped += s.dropped;
        unstamped += s.unstamped;
        if (note.empty() && !s.clockNote.empty())
            note = "camera " + std::to_string(camera) + ": " + s.clockNote;
    }
    if (cameras == 0) return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "Network: %d/%d connected, arrival %.1f/%.1f ms, %lld late, %lld dropped", connected,
                  cameras, median, p95, late, dropped);
    std::string line = text;
    if (unstamped > 0) line += ", " + std::to_string(unstamped) + " unstamped";
    if (!waiting.empty()) line += "; " + waiting;
    if (!note.empty()) line += "; " + note;
    return line;
}
