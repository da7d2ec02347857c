// Why a 3D tracker filter renders nothing: camera inputs that are not connected (a set needs a frame
// from every camera). For the programs that load graphs.
#pragma once

#include <string>

#include "com/comptr.h"
#include "com/utf.h"
#include "media/interfaces.h"
#include "quensa/trinocle.h"

// The camera inputs of a 3D tracker filter that are not connected.
struct TrinocleUnconnectedInputs {
    std::string names;  // "Input 2" or "Input 1, Input 2"; empty when all are connected
    int count = 0;      // how many are not connected
    int cameras = 0;    // the filter's camera count (0 for a filter that is no 3D tracker)
};

inline TrinocleUnconnectedInputs trinocleUnconnectedInputs(IBaseFilter* filter) {
    TrinocleUnconnectedInputs u;
    ComPtr<ITrinocleFilter> tracker;
    if (!filter || FAILED(filter->QueryInterface(IID_ITrinocleFilter, tracker.putVoid())) || !tracker ||
        FAILED(tracker->GetNumberOfCameras(&u.cameras)) || u.cameras <= 0)
        return {};
    for (int c = 0; c < u.cameras; ++c) {
        ComPtr<IPin> pin, peer;
        if (FAILED(filter->FindPin(com::utf8ToUtf16("Input " + std::to_string(c)).c_str(), pin.put())) ||
            !pin)
            continue;
        if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) continue;
        u.names += (u.names.empty() ? "" : ", ") + std::string("Input ") + std::to_string(c);
        ++u.count;
    }
    return u;
}

// "Input 2 of its 3 camera inputs is not connected, and a set needs a frame from every camera: nothing
// will be rendered"; empty when every camera input is connected.
inline std::string trinocleUnconnectedInputsText(const TrinocleUnconnectedInputs& u) {
    if (u.count == 0) return {};
    return u.names + " of its " + std::to_string(u.cameras) + " camera inputs " +
           (u.count == 1 ? "is" : "are") +
           " not connected, and a set needs a frame from every camera: nothing will be rendered";
}
