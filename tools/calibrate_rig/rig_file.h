// The rig file (docs/formats/rig.md): a 3D tracker calibration file, so that the filter's
// LoadCalibration and Trinoview read it as it is, followed by the rig's own section (camera names,
// image sizes, full-precision intrinsics and poses, the figures). And the TOML export of the cameras.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarsel/rig_calibration.h"

namespace calibrig {

struct RigFile {
    struct Camera {
        std::string name;
        TsSize size{0, 0};
        double intrinsics[8] = {};   // fx fy cx cy k1 k2 p1 p2
        double rotation[9] = {};     // cameraFromWorld, row-major
        double translation[3] = {};  // x_cam = R x_world + t
        tarsel::RigCameraReport figures;
    };
    std::vector<Camera> cameras;
    std::string world = "camera";  // board, floor or camera
    double wandLength = 0;         // 0: no wand
    double wandMeasured = 0, wandErrorMean = 0, wandErrorSpread = 0, wandErrorMedian = 0;
    std::string created;  // free text: when and from what (one line)
};

// The file of a successful calibration.
RigFile rigFileFrom(const tarsel::RigCalibrationResult& result, const std::vector<tarsel::RigCamera>& cameras,
                    double wandLength, const std::string& created);
// The 3D tracker's records of the cameras, in order.
std::vector<CameraInfo> cameraInfos(const RigFile& rig);

std::string rigFileText(const RigFile& rig);
// Parses a rig file; false with *error "line N: what" when it is not one (nothing is changed then).
bool parseRigFile(std::string_view text, RigFile* rig, std::string* error);
bool readRigFile(const std::string& path, RigFile* rig, std::string* error);

// The cameras as TOML tables [cam_N] (name, size, matrix, distortions, rotation as an axis-angle vector,
// translation; world-to-camera), the layout that open multi-camera pose tools read.
std::string tomlText(const RigFile& rig);

}  // namespace calibrig
