// Particles drawn for real on the headless GL device at 640 x 480 over a
// grey field, the camera at the origin looking along +z: a flash straight
// ahead lights the screen's centre yellow and leaves the field grey outside
// its sprite; a dark puff, lifted along its normal by its size, darkens the
// field above the centre.
#include "game/view/Particles.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QKFrame.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "tests/support/GreyFieldGL.h"
#include "tests/support/TexturesResident.h"

#include <gtest/gtest.h>

namespace {

// Draws a single particle through the real render path and judges it by the pixels read back.
// SetUp makes a pool of 16 particles, an identity camera and a depth sorter; a test spawns its
// particle and calls Draw, which lets the particle class draw into the sorter and returns the
// picture as one array, row after row from the top. Pixel (x, y) is therefore at y * 640 + x.
class ParticlesGLTest : public GreyFieldGL {
protected:
    void SetUp() override
    {
        GreyFieldGL::SetUp();
        // The base SetUp may skip the test or leave no device; its return does not end this
        // function, so the check has to be made here.
        if (IsSkipped() || !gQKDevice) return;
        world = QKWorld{};
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        savedGlobTex = gGlobTexLibrary;
        gGlobTexLibrary = QKTexFileOpen("GlobTex");
        ASSERT_GE(gGlobTexLibrary, 0);
        TextureInfo info;
        QKTexFileUseTexture(gGlobTexLibrary, 0, &info);
        ASSERT_TRUE(WaitTexturesResident({{gGlobTexLibrary, 0}}));
        QKGameObjectClassRegister(&gParticlesClass);
        const ParticlesCreateRecord r = {16, gGlobTexLibrary, 0};
        particles = ParticlesCreateObject(&r);
        ASSERT_NE(particles, nullptr);
        const QKMatrix identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        QKFrameSetCameraMatrix(&identity);
        savedNear = gCameraNearDistance, savedDetail = gViewDetailScale;
        gCameraNearDistance = 1000.0f;
        gViewDetailScale = 1500000.0f;
        gGameOptions[13] = 1;
        sorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
    }
    void TearDown() override
    {
        // The sorter is the last thing SetUp makes, so a non-null one means that the saved globals
        // hold real values and may be put back.
        if (sorter) {
            QKDepthSortSelect(nullptr);
            QKDepthSortFree(sorter);
            if (particles) QKGameObjectDestroy(particles);
            QKGameObjectClassUnregister(&gParticlesClass);
            QKTexFileReleaseTexture(gGlobTexLibrary, 0);
            gGlobTexLibrary = savedGlobTex;
            gGameOptions[13] = 0;
            gCameraNearDistance = savedNear, gViewDetailScale = savedDetail;
        }
        GreyFieldGL::TearDown();
    }
    std::vector<uint32_t> Draw()
    {
        return DrawOverGreyField([this] {
            // The sorter has to be selected before the particles draw, as their sprites go into
            // the selected one; pushing its header puts its contents into the frame's draw list.
            QKDepthSortSelect(sorter);
            QKRenderPush(&sorter->header, DrawList());
            gParticlesClass.draw(particles, particles->due - 40);
        });
    }
    QKWorld world{};
    QKGameObject *particles = nullptr;
    DepthSorter *sorter = nullptr;
    int32_t savedGlobTex = -1;
    float savedNear = 0.0f, savedDetail = 0.0f;
};

TEST_F(ParticlesGLTest, AFlashLightsItsProjectedCentreAndNothingFarFromIt)
{
    const QKIVector at = {0, 0, 50000, 0};
    ASSERT_NE(ParticleSpawn(6, &at), nullptr);
    const std::vector<uint32_t> pixels = Draw();
    // The second pixel is on the same row, 100 pixels to the right of the centre.
    const uint32_t centre = pixels[240 * 640 + 320], far = pixels[240 * 640 + 420];
    const int r = int(centre >> 16 & 0xff), g = int(centre >> 8 & 0xff), b = int(centre & 0xff);
    EXPECT_GT(r, 0x90) << std::hex << centre;
    EXPECT_GT(g, 0x90) << std::hex << centre;
    EXPECT_LT(b, r) << "yellow: 0x969614";
    // The alpha read back is forced to 0xff, so only the colour is compared with the grey, within
    // 2 per channel.
    EXPECT_TRUE(D3D8ArgbNear(far | 0xff000000u, 0xff808080u, 2)) << std::hex << far;
}

TEST_F(ParticlesGLTest, ADarkPuffDarkensTheFieldAboveItsPoint)
{
    const QKIVector at = {0, 0, 50000, 0};
    Particle *p = ParticleSpawn(2, &at);
    ASSERT_NE(p, nullptr);
    p->life = 30;  // a = 0.3: black at alpha 60, size 0.7 x 10000 + 3000, lifted by it
    const std::vector<uint32_t> pixels = Draw();
    int darkest = 255, row = -1;
    // Searches the centre column. The strict comparison keeps the topmost of equally dark rows.
    for (int y = 0; y < 480; y++) {
        const int g = int(pixels[size_t(y) * 640 + 320] >> 8 & 0xff);
        if (g < darkest) darkest = g, row = y;
    }
    // The field is 0x80, so 0x78 asks for a drop of more than 8, well outside the tolerance of 2.
    EXPECT_LT(darkest, 0x78);
    EXPECT_LT(row, 240) << "above the particle's own point";
    const uint32_t corner = pixels[10 * 640 + 10];
    EXPECT_TRUE(D3D8ArgbNear(corner | 0xff000000u, 0xff808080u, 2)) << std::hex << corner;
}

}  // namespace
