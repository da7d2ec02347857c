// Programs that name no network camera never load GStreamer: the media library reaches it only through
// the receiver library that quensa_netcam loads for the first URL. (Its own executable: the other
// network camera tests link GStreamer for a server of their own.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/utf.h"
#include "media/devices.h"
#include "media/testing/registry_test.h"
#include "server_process.h"

namespace netcam::test {
namespace {

const std::string kScene = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";

class NetworkCameraLoading : public media::test::RegistryTest {
  protected:
    NetworkCameraLoading() : RegistryTest("netcam_loading") {}
};

bool gstreamerLoaded() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps))
        found = std::strstr(line, "libgstreamer-1.0") != nullptr;
    std::fclose(maps);
    return found;
}

TEST_F(NetworkCameraLoading, GStreamerIsLoadedOnlyOnceANetworkCameraIsNamed) {
    setenv("QUENSA_SIM_SCENE", kScene.c_str(), 1);
    ComPtr<IBaseFilter> local;
    ASSERT_EQ(media::createVideoInputDeviceByName(u"sim:left", local.put()), S_OK);
    EXPECT_FALSE(gstreamerLoaded()) << "a graph of local cameras pays for GStreamer";
    ComPtr<IBaseFilter> remote;
    media::createVideoInputDeviceByName(
        com::utf8ToUtf16("rtsp://127.0.0.1:" + std::to_string(freePort()) + "/x"), remote.put());
    EXPECT_TRUE(gstreamerLoaded());
}

}  // namespace
}  // namespace netcam::test
