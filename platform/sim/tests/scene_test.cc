#include <gtest/gtest.h>
#include "sim/scene.h"
TEST(Scene, Smoke) {
    sim::SceneDesc s; std::string e;
    ASSERT_TRUE(sim::loadScene(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &s, &e)) << e;
}
