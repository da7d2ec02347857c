// Filter settings of graph descriptions.
#include "filter_settings.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "com/category.h"
#include "com/errortext.h"
#include "com/number.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "media/devices.h"
#include "media/errortext.h"
#include "media/media.h"
#include "quensa/trinocle.h"

namespace graphtool {

namespace {

// Applies the key=value settings of a description to a filter through whichever settings interface
// it offers, and describes the settings a filter can take with their present values. When settings
// are applied, the filter is asked first for the 3D tracker's interface and then for the camera's;
// the one that answers decides which keys are known. Tracker settings are read and checked as a
// set before the first one is applied, whereas a camera's setting is applied as it is read. A
// tracker class is found by id or registered name and has to prove that it can create a tracker.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<int> parseCount(const std::string& text, int max) {
    // Accepts plain digits alone, so signs, blanks and an empty text fail. Four digits at most
    // keep the number at 9999 or less, well inside int, before the comparison with max; 0003 is
    // read as 3.
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int v = 0;
    if (!com::parseNumber(text, &v) || v > max) return std::nullopt;
    return v;
}

// The registered name of a class: the default value of HKCR\CLSID\{id}.
std::string className(const CLSID& clsid) {
    std::string name;
    com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(clsid), "", name);
    return name;
}

// The filter would quietly run its cameras without trackers: a class (registered in the category or
// not) must make a tracker here first; its module may be missing or fail to load.
bool canCreateTracker(const CLSID& clsid, const std::string& named, std::string* error) {
    // The probe is released on return; creating it shows that the class yields ITracker, not
    // merely that it is registered.
    ComPtr<ITracker> probe;
    const HRESULT hr = com::createInstance(clsid, probe);
    if (SUCCEEDED(hr)) return true;
    *error = "tracker class " + named + " cannot be created as a tracker (" + media::errorText(hr) +
             "; is its module registered and present?)";
    return false;
}

// A tracker class by class id, by the registered name of a class in "Video Trackers", or "none".
bool trackerClass(const std::string& text, CLSID* clsid, std::string* error) {
    if (lower(text) == "none") {
        *clsid = GUID_NULL;
        return true;
    }
    if (!text.empty() && text[0] == '{') {
        auto id = com::guidFromString(std::string_view(text));
        if (!id) {
            *error = "tracker=" + text + " is not a class id";
            return false;
        }
        // *clsid is written after the probe succeeds, so a failed lookup leaves the caller's value
        // as it was.
        if (!canCreateTracker(*id, text, error)) return false;
        *clsid = *id;
        return true;
    }
    std::vector<std::string> known;
    ComPtr<ICatInformation> info;
    ComPtr<IEnumGUID> classes;
    CATID category = CATID_VideoTrackers;
    if (SUCCEEDED(com::createInstance(CLSID_StdComponentCategoriesMgr, info)) &&
        SUCCEEDED(info->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put())) && classes) {
        GUID id;
        ULONG n = 0;
        while (classes->Next(1, &id, &n) == S_OK && n == 1) {
            std::string name = className(id);
            if (lower(name) == lower(text)) {
                // The first class with a matching name settles the search: if it cannot create a
                // tracker, later classes of that name are not tried.
                if (!canCreateTracker(id, text + " " + com::guidToString(id), error)) return false;
                *clsid = id;
                return true;
            }
            known.push_back(name.empty() ? com::guidToString(id) : name);
        }
    }
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    *error = "no tracker class in \"Video Trackers\" is named \"" + text + "\" (" +
             (list.empty() ? "none is registered; see quensa-regsvr" : "registered: " + list) + ")";
    return false;
}

bool applyTrackerSettings(ITrinocleFilter* tracker, const std::vector<Setting>& settings,
                          std::string* error) {
    // Empty means the key was not given, which differs from cameras=0, size=any and tracker=none,
    // whose values are real settings to apply.
    std::optional<int> cameras, size;
    std::optional<CLSID> clsid;
    for (const Setting& s : settings) {
        if (s.key == "cameras") {
            cameras = parseCount(s.value, TRINOCLE_MAX_CAMERAS);
            if (!cameras) {
                *error = "cameras=" + s.value + ": the camera count is a number from 0 to " +
                         std::to_string(TRINOCLE_MAX_CAMERAS);
                return false;
            }
        } else if (s.key == "tracker") {
            CLSID id = GUID_NULL;
            if (!trackerClass(s.value, &id, error)) return false;
            clsid = id;
        } else if (s.key == "size") {
            const std::string v = lower(s.value);
            // Maps both spellings to one number: 320x240 and 1 give 1. Anything unknown becomes
            // -1, which the next test turns into an error.
            size = v == "any" || v == "0"       ? 0
                   : v == "320x240" || v == "1" ? 1
                   : v == "640x480" || v == "2" ? 2
                                                : -1;
            if (*size < 0) {
                *error = "size=" + s.value + ": the image size is any, 320x240 or 640x480 (or 0, 1, 2)";
                return false;
            }
        } else {
            *error = "unknown setting '" + s.key + "' for the 3D tracker (it takes cameras, tracker, size)";
            return false;
        }
    }
    // Calls go out in a fixed order, however the keys were written, because SetTrackers comes last
    // and works with the class set before it. hr carries the first failure past the remaining
    // calls.
    HRESULT hr = S_OK;
    if (size) hr = tracker->SetImageSize(*size);
    if (SUCCEEDED(hr) && clsid) hr = tracker->SetTrackerClsid(&*clsid);
    // A new class without cameras= still goes through SetTrackers, with the count the filter has
    // now, so that trackers are made from it. With size= alone the cameras are left untouched.
    if (SUCCEEDED(hr) && (cameras || clsid)) {
        int count = 0;
        tracker->GetNumberOfCameras(&count);
        hr = tracker->SetTrackers(cameras ? *cameras : count, nullptr);
    }
    if (FAILED(hr)) {
        *error = "the 3D tracker refuses the settings (" + media::errorText(hr) + ")";
        return false;
    }
    return true;
}

// format=auto|mjpeg|yuyv|uyvy|FOURCC for a camera source.
bool applyCameraSettings(ICameraProperties* camera, const std::vector<Setting>& settings,
                         std::string* error) {
    for (const Setting& s : settings) {
        if (s.key != "format") {
            *error = "unknown setting '" + s.key + "' for a camera (it takes format)";
            return false;
        }
        // The named formats ignore case and have aliases: YUY2 and yuyv both ask for YUYV. A code
        // of four characters is packed from s.value as typed, so its case counts.
        const std::string v = lower(s.value);
        std::uint32_t fourcc = 0;
        if (v == "mjpeg" || v == "mjpg")
            fourcc = v4l2_fourcc('M', 'J', 'P', 'G');
        else if (v == "yuyv" || v == "yuy2")
            fourcc = v4l2_fourcc('Y', 'U', 'Y', 'V');
        else if (v == "uyvy")
            fourcc = v4l2_fourcc('U', 'Y', 'V', 'Y');
        else if (s.value.size() == 4)
            fourcc = v4l2_fourcc(s.value[0], s.value[1], s.value[2], s.value[3]);
        else if (v != "auto") {
            *error =
                "format=" + s.value + ": the camera format is auto, mjpeg, yuyv, uyvy or four characters";
            return false;
        }
        const HRESULT hr = camera->SetPixelFormat(fourcc);
        if (FAILED(hr) && !(hr == E_NOTIMPL && fourcc == 0)) {  // automatic is what a simulated camera does
            *error = "format=" + s.value + ": " +
                     (hr == E_INVALIDARG ? std::string("the camera does not send that format")
                      : hr == E_NOTIMPL  ? std::string("a simulated camera has no formats to choose")
                                         : media::errorText(hr)) +
                     " (quensa-graph inspect lists the camera's formats)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool applySettings(IBaseFilter* filter, const std::vector<Setting>& settings, std::string* error) {
    // Returns before the filter is touched, so an addition without settings works with a filter
    // that has no settings interface.
    if (settings.empty()) return true;
    ComPtr<ITrinocleFilter> tracker;
    if (SUCCEEDED(filter->QueryInterface(IID_ITrinocleFilter, tracker.putVoid())) && tracker)
        return applyTrackerSettings(tracker.get(), settings, error);
    ComPtr<ICameraProperties> camera;
    if (SUCCEEDED(filter->QueryInterface(IID_ICameraProperties, camera.putVoid())) && camera)
        return applyCameraSettings(camera.get(), settings, error);
    *error = "the filter takes no settings ('" + settings.front().key + "=" + settings.front().value +
             "'); settings are known for the 3D tracker and cameras";
    return false;
}

std::vector<std::string> describeSettings(IBaseFilter* filter) {
    if (!filter) return {};
    ComPtr<ICameraProperties> camera;
    if (SUCCEEDED(filter->QueryInterface(IID_ICameraProperties, camera.putVoid())) && camera) {
        CameraDescription d;
        // A camera that lists no formats has nothing to choose, so no setting is described for it.
        if (FAILED(camera->GetDescription(&d)) || d.formats.empty()) return {};
        return {"format=auto|mjpeg|yuyv|uyvy|FOURCC  the format the camera streams in (now " +
                (d.formatChoice.empty() ? std::string("automatic") : d.formatChoice) + ")"};
    }
    ComPtr<ITrinocleFilter> tracker;
    if (FAILED(filter->QueryInterface(IID_ITrinocleFilter, tracker.putVoid())) || !tracker) return {};
    int cameras = 0, size = 0;
    GUID clsid = GUID_NULL;
    tracker->GetNumberOfCameras(&cameras);
    tracker->GetImageSize(&size);
    tracker->GetTrackerClsid(&clsid);
    // Three cases are told apart: no tracker class, a class with a name, and a class whose name is
    // empty, which is shown by its id.
    const std::string trackerName = clsid == GUID_NULL ? "none" : className(clsid);
    // Indexed by the number SetImageSize takes, so the order has to match the mapping in
    // applyTrackerSettings; a number outside 0 to 2 prints as a question mark.
    const char* sizes[] = {"any", "320x240", "640x480"};
    // The range 0..63 is fixed text, while applyTrackerSettings checks against
    // TRINOCLE_MAX_CAMERAS; a change of that constant has to be carried over here.
    return {"cameras=0..63             camera count: an input and an output pin per camera (now " +
                std::to_string(cameras) + ")",
            "tracker=NAME              2D tracker class of \"Video Trackers\", by name or {class id} (now " +
                (trackerName.empty() ? com::guidToString(clsid) : trackerName) + ")",
            "size=any|320x240|640x480  frame sizes the inputs accept (now " +
                std::string(size >= 0 && size <= 2 ? sizes[size] : "?") + ")"};
}

}  // namespace graphtool
