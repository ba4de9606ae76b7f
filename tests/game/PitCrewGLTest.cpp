// The director's first cut of a stop drawn headless on the GL device: from
// the shot's eye toward its look point, the demo car standing in pit box 0
// (green) and the crew's figures (red) lie where the camera projects them.
#include "tests/game/PitCrewStopFixture.h"

#include "engine/QKEngine.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/engine_3d/SceneView.h"
#include "tests/support/CaseFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs one whole stop and draws a single frame of it, at the first director shot that begins once
// the car has stopped. The models are given plain colours through gSceneColours beforehand, so
// that a pixel tells what was drawn there. The watch callback points the scene camera along the
// shot, draws, dumps the picture and copies the members' matrices within the same update. After
// the run, points placed by those matrices are projected through that camera and their pixels
// compared with the colours.
const uint32_t kClear = 0xff000000u, kCar = 0xff20c020u, kCrew = 0xffe02020u;  // the car's before lighting

void Colour(Model *model, const char *node, uint32_t colour)
{
    // A failed assertion leaves only this helper; the test itself carries on, with the failure
    // recorded.
    MeshTreeNode *n = model ? QKMeshTreeFindNode(model, node, 0) : nullptr;
    ASSERT_NE(n, nullptr) << node;
    for (uint32_t k = 0; k < uint32_t(n->meshCount); k++) {
        QKMeshTreeSetMeshParam(n, k, SceneFlatSurface);
        gSceneColours[QKMeshTreeGetMesh(n, k)] = colour;
    }
}

class PitCrewGL : public PitCrewStop {
protected:
    D3D8Backend Backend() const override { return D3D8_BACKEND_GL; }
};

QKVector Placed(const QKMatrix &m, float x, float y, float z)
{
    const QKVector local = {x, y, z, 1.0f};
    QKVector w;
    QKMatrixTransformPointTo(&m, &local, &w);
    return w;
}

uint32_t At(const DecodedRgb &tga, const QKVector &p)
{
    const QKVector s = SceneProjected(p.x, p.y, p.z);
    // A point outside the picture reads as 0, the same as kClear without its alpha, so it can
    // match neither the car's green nor the crew's red.
    if (s.x < 0.0f || s.y < 0.0f || s.x >= float(tga.width) || s.y >= float(tga.height)) return 0;
    return tga.Pixel(uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
}

TEST_F(PitCrewGL, TheFirstCutOfTheStopShowsTheCarInItsBoxAndTheCrewAroundIt)
{
    Model *carModel = DemoCarModel();
    ASSERT_NE(carModel, nullptr);
    for (int i = 0; i < 50 && !QKMeshTreeUsable(carModel); i++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    gSceneColours.clear();
    Colour(carModel, "body_lod0", kCar);
    Colour(carModel, "body_lod1", kCar);
    for (uint32_t kind = 0; kind < 4; kind++) Colour(PitCrewModel(kind), "body", kCrew);
    FrameNode *carFrame = QKFrameCreate(gQKRootFrame);
    carFrame->local = *box;
    // The local matrix was written straight into the frame, so the frame has to be told that its
    // world matrix is out of date.
    QKFrameInvalidate(carFrame);
    ModelInstance *carInstance = QK3DInstanceCreate(carFrame, carModel);
    ASSERT_NE(carInstance, nullptr);
    const std::string folder = CaseTempFolder("pitcrew_gl_dumps");

    DecodedRgb tga;
    bool drawn = false;
    QKMatrix members[PIT_CREW_MEMBERS];
    uint32_t seen = 0;
    const PitStopPlan plan = {PIT_REQUEST_TYRES | PIT_REQUEST_FUEL, r->handle, 1.0f, 0.0f};
    uint32_t lastCut = gDirector.lastShotTime;
    Run(plan, 2000, 0, [&](int32_t since) {
        if (gDirector.lastShotTime == lastCut) return;
        // Taken over before the test for the arrival, so a shot that began while the car was
        // coming in is not drawn late, after it has stopped.
        lastCut = gDirector.lastShotTime;
        if (drawn || since < 0) return;
        drawn = true;
        SceneLookAt(gDirector.shot.eyeStart, gDirector.shot.lookStart);
        QKEngineFrameBegin();
        gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        PlainColourStates(gQKDevice, D3DCMP_LESSEQUAL, TRUE);
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gAnimObjectClass) gAnimObjectClass.draw(o, o->due - 40);
        gPitCrewClass.draw(gPitCrew, gPitCrew->due - 40);  // the props
        RenderList list = nullptr;
        QK3DInstanceDraw(carInstance, &list);
        QKEngineFrameEnd();
        tga = DumpFrameAsTga(folder);
        // The figures move on after this update, so their matrices are copied now, to match the
        // picture. Bit m of seen marks which entries of members were filled.
        for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
            if (gPitCrewMembers[m].flags & 1) {
                members[m] = *QKFrameGetWorld(gPitCrewMembers[m].frame);
                seen |= 1u << m;
            }
    });
    ASSERT_TRUE(drawn) << "the stop had a cut after the car stopped";
    ASSERT_EQ(tga.error, "");
    // The car's body is lit: green, whatever the light made of its shade.
    for (float z : {-15000.0f, 0.0f}) {
        // The pixel is 0xRRGGBB. kCar has 0xc0 of green and 0x20 of red and blue, which leaves the
        // light room on both sides of these limits.
        const uint32_t c = At(tga, Placed(*box, 0.0f, 6000.0f, z));
        EXPECT_TRUE((c >> 8 & 0xff) >= 0x80 && (c >> 16 & 0xff) <= 0x40 && (c & 0xff) <= 0x40)
            << "the car's body in its box at z " << z << ": " << std::hex << c;
    }
    uint32_t crewShown = 0, inView = 0;
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
        if (!(seen >> m & 1u)) continue;
        const QKVector chest = Placed(members[m], 0.0f, 12000.0f, 0.0f);
        const QKVector s = SceneProjected(chest.x, chest.y, chest.z);
        // A point behind the camera can still project inside the picture's edges, so its depth is
        // checked as well.
        if (s.x < 0.0f || s.y < 0.0f || s.x >= float(tga.width) || s.y >= float(tga.height) || s.z <= 0.0f) continue;
        inView |= 1u << m;
        if (At(tga, chest) == (kCrew & 0xffffffu)) crewShown |= 1u << m;
    }
    // From behind the car, 8 m back and 0.4 m above the box: the car hides
    // most of the crew, but the front-left changer stands clear beside it.
    EXPECT_NE(inView & 1u, 0u);
    EXPECT_NE(crewShown & 1u, 0u) << "the front-left changer where the camera projects him";
    QK3DInstanceDestroy(carInstance);
    QKFrameDestroy(carFrame);
    QK3DModelFree(carModel);
}

}  // namespace
