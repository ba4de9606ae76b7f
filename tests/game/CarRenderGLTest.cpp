// The demo race car on "Tracks\Texas" drawn for real on the headless GL
// device at 640 x 480, through the game objects' draw passes as a race view
// draws them: the track, the sky, "Car Render" (the cars and their shadow
// quads), the tyre-mark decals and the particles. Braked from 150 mph with
// locked wheels it stops on the front straight, its marks laid and its
// shadow darkening the road beside its body, smoke from its wheels while
// it slides; its brake lights glow red
// while the brake is held; the shadow still draws after a device reset.
// From the start line, one particle of each kind shows its colour and size
// at its projected centre.
#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKGameObject.h"
#include "engine/QKSysDevice.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPart.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/cars/DynamicObjects.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/Instances.h"
#include "game/track/Scenery.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/Decals.h"
#include "game/view/Particles.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/game/TexasRoad.h"
#include "tests/game/EmptyGameWorlds.h"
#include "tests/game/PictureFrame.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/EyeLooking.h"
#include "tests/support/PixelDump.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/TexasTrack.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCleared = 0xff400040u;  // a colour nothing in the scene has
constexpr uint32_t kFullBrake = 31u << 15;
constexpr float kMph = 89.38889f;

struct Rgb {
    int r, g, b;
};
Rgb Channels(uint32_t p) { return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)}; }

// Whether a pixel is the surface colour under one light level: every
// channel scaled by the same factor, within a step of rounding; the factor
// when it is.
bool Lit(uint32_t pixel, uint32_t colour, double *factorOut = nullptr)
{
    double factor = -1.0;
    for (int shift : {16, 8, 0}) {
        const double c = double((colour >> shift) & 0xff), p = double((pixel >> shift) & 0xff);
        if (c < 8.0) continue;
        const double f = p / c;
        if (factor < 0.0) factor = f;
        else if (std::fabs(f - factor) > 0.05 * factor + 2.0 / c) return false;
    }
    if (factorOut) *factorOut = factor;
    return factor > 0.1 && factor < 2.05;
}

// Whether every channel of a pixel is at most k times the reference's.
bool Darker(uint32_t pixel, uint32_t reference, double k)
{
    const Rgb p = Channels(pixel), r = Channels(reference);
    return p.r <= k * r.r && p.g <= k * r.g && p.b <= k * r.b;
}

class CarRenderGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        StartEmptyGameWorlds();
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
        gSkyVariant = 2;
        gTrackFlags = 0;
        gSunAzimuth = 0.0f;
        gViewClipScale = 1500000.0f;
        gViewDetailScale = 1500000.0f;
        gCameraMode = CAMERA_MODE_TV;
        // The shared texture sets as main holds them; the cars take theirs
        // from "GlobTex".
        gStandardLibrary = QKTexFileOpen("Standard");
        gGlobTexLibrary = QKTexFileOpen("GlobTex");
        ASSERT_GE(gStandardLibrary, 0);
        ASSERT_GE(gGlobTexLibrary, 0);
        gCarTextures = gGlobTexLibrary;
        TextureInfo info;
        QKTexFileUseTexture(gStandardLibrary, 1, &info);  // the glows'

        gLanguage = 0;
        SeasonDatabaseLoad("2002");
        ASSERT_GE(gSeason.carCount, 1u);
        CarDataEnableModels();
        hooks.Save();
        DynamicObjectsInit();
        std::memset(teams, 0, sizeof teams);
        seasonTeams = gSeason.teams;
        seasonTeamCount = gSeason.teamCount;
        gSeason.teams = teams;
        gSeason.teamCount = 8;
        std::memset(&track, 0, sizeof track);
        track.airDensity = 1.225f;
        gCurrentTrackRecord = &track;
        data = CarDataLoad(0);
        ASSERT_NE(data, nullptr);
        gRaceOptions[0] = gRaceOptions[1] = gGameMode = gMasterclassActive = gFastForward = 0;
        gCurrentSession = SESSION_INIT;
        gFuelPerLap = 500000.0f;
        gViewedDriver = 0;
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};

        for (QKGameObjectClass *c : kClasses) QKGameObjectClassRegister(c);
        if (withTrack) {
            ASSERT_EQ(TrackGeometryLoad("Tracks\\Texas", 0), 1);
            TrackGeometryCreateObjects();
        }
        const SkyCreateRecord sky = {0, -1.0f};
        ASSERT_NE(SkyCreateObject(&sky), nullptr);
        if (withTrack) {
            texas.Install(false);
            // The track's surfaces (section 0 of its data): the wheels mark
            // and smoke on the road's.
            trackData = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
            uint32_t materials;
            std::memcpy(&materials, trackData.data() + 8, 4);
            ASSERT_EQ(MaterialsSectionHandler(trackData.data() + materials, uint32_t(trackData.size() - materials)),
                      0);
        }
        dynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = dynamics;
        QKGameObjectCreate(&gCarRenderClass, 0);
        ASSERT_NE(gCarRenderObject, nullptr);
        // The race's decals and particles, as the session makes them.
        for (const SessionDecalRecord &d : gSessionDecalRecords) {
            const DecalCreateRecord r = {uint32_t(gGlobTexLibrary), d.a, d.b, d.colour, d.count, d.kind};
            ASSERT_NE(DecalCreateObject(&r), nullptr) << d.kind;
        }
        const ParticlesCreateRecord particles = {384, gGlobTexLibrary, 0};
        particleObject = ParticlesCreateObject(&particles);
        ASSERT_NE(particleObject, nullptr);
        // The device-reset callbacks main installs.
        QKSysSetDeviceCallbacks(DecalDeviceRestore, DecalDeviceLost);
        sorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
        gQKCurrentTime = 1000;
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            QKSysSetDeviceCallbacks(nullptr, nullptr);
            gDynamicsWorld = nullptr;
            QKGameObjectDestroyAll();
            QKDepthSortSelect(nullptr);
            QKDepthSortFree(sorter);
            if (withTrack) {
                MaterialsSectionHandler(nullptr, 0);
                texas.Remove();
                TrackGeometryUnload();
            }
            for (QKGameObjectClass *c : kClasses) QKGameObjectClassUnregister(c);
            CarDataRelease(data);
            gCurrentTrackRecord = nullptr;
            gSeason.teams = seasonTeams;
            gSeason.teamCount = seasonTeamCount;
            DynamicObjectsShutdown();
            hooks.Restore();
            CarDataShutdown();
            SeasonShutdown();
            LanguageFree();
        }
        if (gStandardLibrary >= 0) {
            QKTexFileReleaseTexture(gStandardLibrary, 1);
            QKTexFileClose(gStandardLibrary);
        }
        if (gGlobTexLibrary >= 0) QKTexFileClose(gGlobTexLibrary);
        gStandardLibrary = gGlobTexLibrary = gCarTextures = -1;
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
        gSkyVariant = 0;
        gTrackTextureUses = 0;
        gQKDrawPass = 0;
        gCarRenderFixed = 0;
        gViewedDriver = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        StartedEngine::TearDown();
    }

    // The race car of driver slot 0 on the front straight, at rest.
    CarRecord *PlaceCar(double distance, double lateral)
    {
        std::memset(start, 0, sizeof start);
        CarCreateRecord cr{0, 7, CONTROLLER_LOCAL_PLAYER, start, nullptr, CAR_RACE_ENTRANT, 0x400, 0.75f};
        QKGameObject *o = CarCreateObject(&cr);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        carObject = o;
        CarRecord *car = CarRecordOf(o);
        CarApplyStartRecord(car, car->startRecord);
        gDriverSlots[0] = {0, o->handle, 0, -1};
        TexasPlace(car, distance, lateral);
        return car;
    }
    // One 20 ms tick of the car, the parts and the dynamics; the particles
    // every second one (their period is 40 ms).
    void Tick(uint32_t word)
    {
        gDriverSlots[0].pressedWord = word;
        CarProcess(carObject);
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gCarPartClass) CarPartUpdate(o);
        gQKCurrentTime += 20;
        gGameWorld.clock.time = gQKCurrentTime;  // the draws' render time
        QKDynamicsUpdate(dynamics);
        if ((ticks++ & 1) && gParticlesClass.update) gParticlesClass.update(particleObject);
        // The frame where the draw puts it, at the newest pose.
        CarRecord *car = CarRecordOf(carObject);
        car->renderFraction = 1.0f;
        CarPlaceAtRenderTime(car);
    }
    // Frames until nothing streams: the models and the textures the first
    // frames asked for.
    void Settle(const QKMatrix &eye)
    {
        for (int frame = 0; frame < 2000; frame++) {
            Picture(eye);
            QKTexFileUpdate();
            if (frame > 2 && !QKTexFileBusy() && !QK3DModelsPending()) break;
        }
    }
    // One frame from the eye: the three draw passes of every object, the
    // sorted sprites in the frame's list, read back.
    std::vector<uint32_t> Picture(const QKMatrix &eye)
    {
        PictureFrameBegin(eye, kCleared);
        // A camera standing still: its last frame's view is this one's.
        gCameraPreviousInverse = *QKFrameGetChain(gQKRootFrame);
        QKDepthSortSelect(sorter);
        QKRenderPush(&sorter->header, &gRenderLists[4]);
        gCarRenderFixed = 1;
        gCarRenderFixedFraction = 1.0f;
        for (uint32_t pass = 0; pass < 3; pass++) QKGameObjectDrawPass(pass);
        gQKDrawPass = 0;
        QKEngineFrameEndNoPresent();
        return D3D8ReadBackBuffer(gQKDevice);
    }
    // Where a world point lands on the screen; false off it or behind the eye.
    static bool Project(const QKVector &world, float *x, float *y)
    {
        const QKVector w = {world.x, world.y, world.z, 1.0f};
        QKVector p;
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        QKCameraToView(&w, &p);
        if (p.z <= 0.0f) return false;
        QKCameraProject(&p);
        *x = p.x, *y = p.y;
        return p.x >= 0.0f && p.y >= 0.0f && p.x < 640.0f && p.y < 480.0f;
    }
    static uint32_t Pixel(const std::vector<uint32_t> &pixels, int x, int y)
    {
        if (x < 0 || y < 0 || x >= 640 || y >= 480) return 0;
        return pixels[size_t(y) * 640 + size_t(x)] | 0xff000000u;
    }
    static uint32_t At(const std::vector<uint32_t> &pixels, const QKVector &world)
    {
        float x, y;
        if (!Project(world, &x, &y)) return 0;
        return Pixel(pixels, int(std::floor(x)), int(std::floor(y)));
    }
    static QKMatrix EyeAt(const QKVector &p, float height, double heading, double pitch)
    {
        return EyeLooking(p.x, p.y + height, p.z, heading, pitch);
    }
    // A point of the car in its own axes, in the world.
    QKVector OnCar(float x, float y, float z) const
    {
        const QKMatrix &m = *QKFrameGetWorld(CarRecordOf(carObject)->frame);
        const QKVector local = {x, y, z, 1.0f};
        QKVector w;
        QKMatrixTransformPointTo(&m, &local, &w);
        return w;
    }
    static double Heading(const CarRecord *car)
    {
        const QKMatrix &m = car->frame->local;
        return std::atan2(double(m.m[2][0]), double(m.m[2][2]));
    }

    static inline QKGameObjectClass *const kClasses[] = {
        &gSkyClass,      &gTrackGeometryClass, &gSceneryClass, &gInstancesClass, &gCarClass,      &gLapTimesClass,
        &gCarPartClass,  &gCarRenderClass,     &gDecalClass,   &gParticlesClass, &gRaceFlagsClass};

    CarWorldHooks hooks{};
    SeasonTeamRecord teams[8];
    const SeasonTeamRecord *seasonTeams = nullptr;
    uint32_t seasonTeamCount = 0;
    SeasonTrackRecord track;
    CarDataRecord *data = nullptr;
    TexasTrack texas;
    std::vector<uint8_t> trackData;
    QKGameObject *dynamics = nullptr, *carObject = nullptr, *particleObject = nullptr;
    DepthSorter *sorter = nullptr;
    uint8_t start[48];
    uint32_t ticks = 0;
    bool started = false;
    bool withTrack = true;  // a fixture may start its world without one
};

// The car of the test braked from 150 mph on the front straight, 20 m past
// the start line, its wheels locked until it stops: what the slide left.
struct Slide {
    std::vector<QKVector> rearPath[2];  // the rear wheels' ground points while locked
    std::vector<uint32_t> smokePicture; // from behind and above, halfway through
    std::vector<uint32_t> smokeHidden;  // the same frame with the particles switched off
    std::vector<QKVector> smoke;        // the smoke particles' drawn centres then
    QKVector carThen{};
    QKVector forward{};
    bool locked = false;
};

class CarSlideGL : public CarRenderGL {
protected:
    static constexpr uint32_t kTyreMarksOption = 12, kParticlesOption = 13;

    // Behind the car and above it, looking along it.
    QKMatrix Chase(float back, float up, double pitch) const
    {
        const CarRecord *car = CarRecordOf(carObject);
        return EyeAt(OnCar(0.0f, 0.0f, -back), up, Heading(car), pitch);
    }
    Slide BrakeToAStop()
    {
        Slide run;
        CarRecord *car = AtRest();
        if (!car) return run;
        Settle(Chase(60000.0f, 30000.0f, 0.3));
        const QKMatrix &m = car->frame->local;
        const float v = 150.0f * kMph;
        car->body->velocity = {m.m[2][0] * v, 0.0f, m.m[2][2] * v, 0.0f};
        for (uint32_t w = 0; w < 4; w++) car->wheelSpin[w] = v / car->wheelRadius[w];
        CarSetGear(car, 7);
        bool pictured = false;
        for (int tick = 0; tick < 3000 && (tick < 10 || car->speed > 0.5f * kMph); tick++) {
            Tick(kFullBrake | 7u << 20);
            for (uint32_t w = 2; w < 4; w++)
                if ((car->wheelFlags[w] & CAR_WHEEL_LOCKED) && (car->wheelFlags[w] & CAR_WHEEL_GROUND)) {
                    run.rearPath[w - 2].push_back(car->groundPoint[w]);
                    run.locked = true;
                }
            // Drawn now and again on the way: the wheels light their smoke
            // as the car was last drawn.
            if (!pictured && car->speed < 90.0f * kMph && tick % 4 == 0) Picture(Chase(30000.0f, 40000.0f, 0.35));
            if (!pictured && car->speed < 75.0f * kMph) {
                pictured = true;
                const QKMatrix eye = Chase(30000.0f, 40000.0f, 0.35);
                run.smokePicture = Picture(eye);
                for (const Particle *p = ParticleFirst(); p; p = ParticleNext(p))
                    if (p->kind == PARTICLE_SMOKE) {
                        // Drawn lifted along its ground normal by its size.
                        const float size = (1.0f - float(p->life) / 100.0f) * 8500.0f + 1500.0f;
                        run.smoke.push_back({float(p->x) + float(p->nx) / 127.0f * size,
                                             float(p->y) + float(p->ny) / 127.0f * size,
                                             float(p->z) + float(p->nz) / 127.0f * size, 1.0f});
                    }
                run.carThen = OnCar(0.0f, 0.0f, 0.0f);
                run.forward = {m.m[2][0], m.m[2][1], m.m[2][2], 0.0f};
                gGameOptions[kParticlesOption] = 0;
                run.smokeHidden = Picture(eye);
                gGameOptions[kParticlesOption] = 1;
                DumpPixelsIfAsked(run.smokePicture, 640, 480, "car-smoke");
            }
        }
        EXPECT_LT(car->speed, 0.5f * kMph) << "the car stops";
        return run;
    }
    struct Stopped {
        std::vector<uint32_t> pixels;
        std::vector<uint32_t> unmarked;  // the same frame with the tyre marks switched off
        uint32_t beside = 0;    // the road 3.5 m to the car's right
        uint32_t shadow[2] = {};  // 0.65 m either side of the body's middle, on the road
    };
    // The stopped car from 15 m up and 6 m behind, looking down along it.
    Stopped View()
    {
        Stopped s;
        const QKMatrix eye = Chase(60000.0f, 150000.0f, 1.2);
        Settle(eye);
        s.pixels = Picture(eye);
        DumpPixelsIfAsked(s.pixels, 640, 480, "car-stopped");
        gGameOptions[kTyreMarksOption] = 0;
        s.unmarked = Picture(eye);
        gGameOptions[kTyreMarksOption] = 1;
        const float y = RoadY();
        const auto ground = [&](float x) {
            QKVector p = OnCar(x, 0.0f, 0.0f);
            p.y = y;
            return At(s.pixels, p);
        };
        s.beside = ground(35000.0f);
        s.shadow[0] = ground(-6500.0f);
        s.shadow[1] = ground(6500.0f);
        return s;
    }
    // The car on the front straight, 20 m past the start line, settled on
    // its wheels.
    CarRecord *AtRest()
    {
        CarRecord *car = PlaceCar(DemoOvalGet().gates[0].distance + 200000.0, 0.0);
        if (car)
            for (int i = 0; i < 50; i++) Tick(1u << 20);
        return car;
    }
    // The road's height under the stopped car: its wheels' ground points.
    float RoadY() const
    {
        const CarRecord *car = CarRecordOf(carObject);
        float y = 0.0f;
        for (const QKVector &g : car->groundPoint) y += g.y * 0.25f;
        return y;
    }
};

// The stopped car from 15 m up, 6 m behind it. The road 3.5 m beside it
// shows the road's colour; beside the body between the wheels its shadow
// darkens the road; the rear wheels locked and laid marks in the first
// tyre-mark decal, which darken the ground along their path.
TEST_F(CarSlideGL, StoppedByLockedWheelsTheCarLeavesMarksAndItsShadowDarkensTheRoad)
{
    const Slide run = BrakeToAStop();
    ASSERT_TRUE(run.locked) << "the rear wheels lock";
    const DecalMarks *marks = DecalGetMarks(gDecals[0]);
    ASSERT_NE(marks, nullptr);
    EXPECT_NE(marks->markHead, marks->markTail) << "marks were laid";
    const Stopped s = View();
    EXPECT_TRUE(Lit(s.beside, DemoOvalGet().textureColours[DEMO_SURFACE_ROAD])) << std::hex << s.beside;
    for (const uint32_t p : s.shadow) EXPECT_TRUE(Darker(p, s.beside, 0.8)) << std::hex << p << " " << s.beside;
    // From 4 m to 8 m back along each rear wheel's path the marks darken
    // the ground. The demo mark texture fades toward each segment's ends,
    // so the marks show as dashes: a good part of the points, not all.
    const QKVector rear = OnCar(0.0f, 0.0f, -14000.0f);
    uint32_t points = 0, dark = 0;
    for (const std::vector<QKVector> &path : run.rearPath)
        for (const QKVector &at : path) {
            const float back = (rear.x - at.x) * run.forward.x + (rear.z - at.z) * run.forward.z;
            if (back < 40000.0f || back > 80000.0f) continue;
            points++;
            if (Darker(At(s.pixels, at), At(s.unmarked, at), 0.85)) dark++;
        }
    EXPECT_GE(points, 8u) << "points of the paths 4 to 8 m back";
    EXPECT_GE(4 * dark, points) << dark << " of " << points << " marked";
}

// Left to mend: the car's body draws black (its top shows no livery red).
TEST_F(CarSlideGL, StoppedByLockedWheelsTheBodyShowsItsLiveryFromAbove)
{
    const Slide run = BrakeToAStop();
    ASSERT_TRUE(run.locked);
    const Stopped s = View();
    const Rgb body = Channels(At(s.pixels, OnCar(0.0f, 7500.0f, 0.0f)));
    EXPECT_GT(body.r, 2 * body.g) << "the livery's red";
    EXPECT_GT(body.r, 2 * body.b);
}

// The car where no track is loaded, under the sky's lights alone, as the
// garage draws it.
class CarWithoutTrackGL : public CarRenderGL {
protected:
    CarWithoutTrackGL() { withTrack = false; }
};

// With the mesh switch as the engine starts it (on), which leaves the sun
// out of the body's lights, the body shows its livery (192, 16, 16) at the
// sky's ambient alone, 160 of 255 (halved for the device and doubled by the
// texture stage); no other light darkens it.

TEST_F(CarWithoutTrackGL, WithTheMeshSwitchOnTheSkysAmbientAloneShowsTheBodysLivery)
{
    CarRecord *car = PlaceCar(DemoOvalGet().gates[0].distance + 200000.0, 0.0);
    ASSERT_NE(car, nullptr);
    car->renderFraction = 1.0f;
    CarPlaceAtRenderTime(car);
    // The sky's ambient as a sky file would set it (none is loaded here).
    ASSERT_NE(gSkyAmbientLight, nullptr);
    QKLightSetColour(gSkyAmbientLight, 160, 160, 160);
    QK3DSetMeshFlagMask(1);
    const QKMatrix eye = EyeAt(OnCar(0.0f, 0.0f, -60000.0f), 150000.0f, Heading(car), 1.2);
    Settle(eye);
    const std::vector<uint32_t> pixels = Picture(eye);
    DumpPixelsIfAsked(pixels, 640, 480, "car-without-track");
    const uint32_t top = At(pixels, OnCar(0.0f, 7500.0f, 0.0f));
    double factor = 0.0;
    ASSERT_TRUE(Lit(top, 0xffc01010u, &factor)) << "the livery's colour at one light level: " << std::hex << top;
    EXPECT_NEAR(factor, 0.627, 0.03) << "the ambient's 160 alone";
}

// The depth range each car body was drawn at, by a body routine that notes
// it and draws on.
std::vector<std::pair<float, float>> sBodyDepths;
void BodyNotingDepth(InstanceNode *node, void *car, RenderList *list)
{
    sBodyDepths.emplace_back(gQK2DDepth.nearDepth, gQK2DDepth.farDepth);
    CarModelNodeBody(node, car, list);
}

// The viewed car from its own cockpit (camera mode 4) is drawn at the
// cockpit's depth range, 0.1 m to 4 m, and the frame's range comes back
// after it; from the chase camera it is drawn at the frame's own range.
TEST_F(CarWithoutTrackGL, FromItsOwnCockpitTheViewedCarIsDrawnAtTheCockpitDepthRange)
{
    CarRecord *car = PlaceCar(DemoOvalGet().gates[0].distance + 200000.0, 0.0);
    ASSERT_NE(car, nullptr);
    car->renderFraction = 1.0f;
    CarPlaceAtRenderTime(car);
    const QKMatrix eye = EyeAt(OnCar(0.0f, 0.0f, -60000.0f), 150000.0f, Heading(car), 1.2);
    Settle(eye);
    for (CarModelLod &lod : car->model.lods)
        if (lod.body) QKMeshTreeSetNodeHook(lod.body, BodyNotingDepth);
    const struct {
        uint16_t mode;
        float nearDepth, farDepth;
    } cases[] = {{CAMERA_MODE_CHASE, 10000.0f, 5.0e7f}, {CAMERA_MODE_IN_CAR, 1000.0f, 40000.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        gCameraMode = c.mode;
        sBodyDepths.clear();
        Picture(eye);
        ASSERT_EQ(sBodyDepths.size(), 1u) << "the body drawn once";
        EXPECT_EQ(sBodyDepths[0].first, c.nearDepth);
        EXPECT_EQ(sBodyDepths[0].second, c.farDepth);
        EXPECT_EQ(gQK2DDepth.nearDepth, 10000.0f) << "the frame's range after the cars";
    }
    gCameraMode = CAMERA_MODE_TV;
    for (CarModelLod &lod : car->model.lods)
        if (lod.body) QKMeshTreeSetNodeHook(lod.body, CarModelNodeBody);
}

// Halfway through the slide, from 3 m behind and 4 m up: the locked wheels
// have left smoke, none of it ahead of the car, and it shows light grey
// over the road.
TEST_F(CarSlideGL, SmokeRisesBehindTheSlidingCar)
{
    const Slide run = BrakeToAStop();
    ASSERT_FALSE(run.smokePicture.empty());
    ASSERT_FALSE(run.smoke.empty()) << "the locked wheels smoke";
    for (const QKVector &p : run.smoke) {
        // From the wheels' contacts: none ahead of the front wheels (1.6 m
        // ahead of the car's middle, 0.3 m in radius).
        const float behind = (run.carThen.x - p.x) * run.forward.x + (run.carThen.z - p.z) * run.forward.z;
        EXPECT_GT(behind, -19000.0f) << "not ahead of the car";
    }
    // Drawn, it lightens the road in grey.
    uint32_t lighter = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const Rgb a = Channels(Pixel(run.smokePicture, x, y)), b = Channels(Pixel(run.smokeHidden, x, y));
            if (!(a.r > b.r + 30 && a.g > b.g + 30 && a.b > b.b + 30)) continue;
            EXPECT_LE(std::abs(a.r - a.g), 16) << "grey";
            EXPECT_LE(std::abs(a.g - a.b), 16) << "grey";
            lighter++;
        }
    EXPECT_GE(lighter, 20u) << run.smoke.size() << " puffs";
}

// Seen from 9 m behind, at rest on the road: with the brake held its brake
// lights glow red over the car's tail (the glow adds red only, and nothing
// 1.5 glow sizes above); released, they glow dim.
TEST_F(CarSlideGL, TheBrakeLightsGlowRedWhileTheBrakeIsHeld)
{
    CarRecord *car = AtRest();
    ASSERT_NE(car, nullptr);
    const QKMatrix eye = Chase(90000.0f, 8000.0f, 0.0);
    Settle(eye);
    Tick(kFullBrake);
    ASSERT_NE(car->brake, 0.0f);
    const std::vector<uint32_t> held = Picture(eye);
    Tick(1u << 20);
    ASSERT_EQ(car->brake, 0.0f);
    const std::vector<uint32_t> released = Picture(eye);
    DumpPixelsIfAsked(held, 640, 480, "brake-held");
    DumpPixelsIfAsked(released, 640, 480, "brake-released");
    // The lamp node of the demo car: 1 m below the body's top, 0.6 m in
    // from its tail.
    const QKVector lamp = OnCar(0.0f, 5900.0f, -21400.0f);
    const Rgb on = Channels(At(held, lamp)), off = Channels(At(released, lamp));
    EXPECT_GE(on.r - off.r, 0x40) << on.r << " " << off.r;
    EXPECT_LE(std::abs(on.g - off.g), 8);
    EXPECT_LE(std::abs(on.b - off.b), 8);
    float x, y;
    ASSERT_TRUE(Project(lamp, &x, &y));
    // The corona is 64 texels of 117.1875 units, 3750 units each way.
    float xe, ye;
    ASSERT_TRUE(Project(OnCar(0.0f, 5900.0f + 3750.0f * 1.5f, -21400.0f), &xe, &ye));
    EXPECT_EQ(Pixel(held, int(xe), int(ye)), Pixel(released, int(xe), int(ye)));
}

// A device reset releases the shadows' quad buffer and makes it again: the
// shadow beside the car at rest darkens the road as before.
TEST_F(CarSlideGL, TheShadowStillDrawsAfterADeviceReset)
{
    CarRecord *car = AtRest();
    ASSERT_NE(car, nullptr);
    const QKMatrix eye = Chase(0.0f, 120000.0f, 1.5);
    Settle(eye);
    const uint32_t road = DemoOvalGet().textureColours[DEMO_SURFACE_ROAD];
    const float y = RoadY();
    const auto shading = [&](const std::vector<uint32_t> &pixels, float x) {
        QKVector p = OnCar(x, 0.0f, 0.0f);
        p.y = y;
        double k = -1.0;
        EXPECT_TRUE(Lit(At(pixels, p), road, &k)) << std::hex << At(pixels, p);
        return k;
    };
    const auto at = [&](const std::vector<uint32_t> &pixels, float x) {
        QKVector p = OnCar(x, 0.0f, 0.0f);
        p.y = y;
        return At(pixels, p);
    };
    const std::vector<uint32_t> before = Picture(eye);
    DumpPixelsIfAsked(before, 640, 480, "shadow-before-reset");
    const double open = shading(before, 35000.0f);
    const uint32_t shadow = at(before, 6500.0f);
    EXPECT_TRUE(Darker(shadow, at(before, 35000.0f), 0.8)) << std::hex << shadow;

    QKSysReleaseDeviceObjects();
    EXPECT_FALSE(DecalQuadBufferExists());
    QKSysResetDevice();
    ASSERT_TRUE(DecalQuadBufferExists());
    Settle(eye);
    const std::vector<uint32_t> after = Picture(eye);
    DumpPixelsIfAsked(after, 640, 480, "shadow-after-reset");
    EXPECT_NEAR(shading(after, 35000.0f), open, 0.02);
    for (const int shift : {16, 8, 0})
        EXPECT_NEAR(int(at(after, 6500.0f) >> shift & 0xff), int(shadow >> shift & 0xff), 2) << shift;
}

// From 10 m above the start line looking along the lap, one particle at a
// time at a known point straight ahead: the sprite kinds cover a square of
// their size around their projected centre (lifted by it for smoke, dark
// puffs and dust) in their colour over what was there, and leave the
// picture alone from 1.6 sizes out; a spark is its orange at its point, a
// shard a triangle of the sun's half colour.
class ParticleKindsGL : public CarRenderGL {
protected:
    static constexpr uint32_t kParticlesOption = 13;
    struct Shown {
        std::vector<uint32_t> with, without;
    };
    QKMatrix StartLine() const
    {
        const DemoOval &o = DemoOvalGet();
        const DemoOvalSample line = o.Sample(o.gates[0].distance);
        const DemoOvalVec p = DemoOval::At(line, 0.0);
        return EyeAt({float(p.x), float(p.y), float(p.z), 1.0f}, 100000.0f, line.heading, 0.1);
    }
    // The world point depth ahead of the eye, on its axis.
    static QKVector Ahead(const QKMatrix &eye, float depth)
    {
        return {eye.m[3][0] + eye.m[2][0] * depth, eye.m[3][1] + eye.m[2][1] * depth,
                eye.m[3][2] + eye.m[2][2] * depth, 1.0f};
    }
    // A fresh pool holding one particle of the kind at the point.
    Particle *Only(uint32_t kind, const QKVector &at)
    {
        QKGameObjectDestroy(particleObject);
        const ParticlesCreateRecord r = {16, gGlobTexLibrary, 0};
        particleObject = ParticlesCreateObject(&r);
        if (!particleObject) return nullptr;
        const QKIVector point = {int32_t(std::lrint(at.x)), int32_t(std::lrint(at.y)), int32_t(std::lrint(at.z)), 0};
        return ParticleSpawn(kind, &point);
    }
    Shown Draw(const QKMatrix &eye)
    {
        Shown s;
        s.with = Picture(eye);
        gGameOptions[kParticlesOption] = 0;
        s.without = Picture(eye);
        gGameOptions[kParticlesOption] = 1;
        return s;
    }
    // The screen point and the size in pixels of a world point and a size.
    static bool Screen(const QKVector &world, float size, float *x, float *y, float *r)
    {
        const QKVector w = {world.x, world.y, world.z, 1.0f};
        QKVector v;
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        QKCameraToView(&w, &v);
        if (v.z <= 0.0f) return false;
        QKVector edge = {v.x + size, v.y, v.z, 1.0f};
        QKCameraProject(&v);
        QKCameraProject(&edge);
        *x = v.x, *y = v.y, *r = std::fabs(edge.x - v.x);
        return true;
    }
};

// A channel blended toward c by alpha a (0 to 255), or added at full alpha.
int Blend(int bg, int c, int a) { return bg + (c - bg) * a / 255; }
int Add(int bg, int c) { return std::min(255, bg + c); }

TEST_F(ParticleKindsGL, EachKindShowsItsColourAndSizeAtItsProjectedCentre)
{
    const QKMatrix eye = StartLine();
    Settle(eye);
    TextureInfo info;
    // The sparks' and the shards' textures, held as the effects hold them.
    QKTexFileUseTexture(gGlobTexLibrary, 6, &info);
    QKTexFileUseTexture(gGlobTexLibrary, 11, &info);
    Settle(eye);

    struct Case {
        const char *name;
        uint32_t kind;
        float depth;  // ahead of the eye
        uint8_t life;
        float size;   // world units, the sprite's half width
        float lift;   // of the drawn centre above the particle
        // The colour over the background at alpha: kind's own colour
        // from the particle's lit colour.
        Rgb (*colour)(const Particle &, const Rgb &bg);
    };
    const Case cases[] = {
        {"smoke", PARTICLE_SMOKE, 50000.0f, 100, 1500.0f, 1500.0f,
         [](const Particle &p, const Rgb &bg) {
             const Rgb c = Channels(p.colour);
             return Rgb{Blend(bg.r, c.r, 200), Blend(bg.g, c.g, 200), Blend(bg.b, c.b, 200)};
         }},
        {"puff", PARTICLE_PUFF, 300000.0f, 100, 10000.0f, 0.0f,
         [](const Particle &p, const Rgb &bg) {
             const Rgb c = Channels(p.colour);
             return Rgb{Blend(bg.r, c.r, 200), Blend(bg.g, c.g, 200), Blend(bg.b, c.b, 200)};
         }},
        {"dark puff", PARTICLE_DARK_PUFF, 100000.0f, 100, 3000.0f, 3000.0f,
         [](const Particle &, const Rgb &bg) {
             return Rgb{Blend(bg.r, 0, 200), Blend(bg.g, 0, 200), Blend(bg.b, 0, 200)};
         }},
        // Life 15 of size class 0: a = 0.96, size 3000 (1 - a^2) + 2000,
        // the lit colour tinted 0x8C8A76 at alpha 80 a.
        {"dust", PARTICLE_DUST, 80000.0f, 15, 2235.2f, 2235.2f,
         [](const Particle &p, const Rgb &bg) {
             const Rgb c = Channels(p.colour);
             return Rgb{Blend(bg.r, c.r * 0x8c / 255, 77), Blend(bg.g, c.g * 0x8a / 255, 77),
                        Blend(bg.b, c.b * 0x76 / 255, 77)};
         }},
        // Life 15 is brightness 0.2: 255, 120, 20, added; drawn 800 up.
        {"spark", PARTICLE_SPARK, 30000.0f, 15, 500.0f, 800.0f,
         [](const Particle &, const Rgb &bg) { return Rgb{Add(bg.r, 255), Add(bg.g, 120), Add(bg.b, 20)}; }},
        {"flash", PARTICLE_FLASH, 100000.0f, 2, 3000.0f, 0.0f,
         [](const Particle &, const Rgb &bg) { return Rgb{Add(bg.r, 0x96), Add(bg.g, 0x96), Add(bg.b, 0x14)}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QKVector at = Ahead(eye, c.depth);
        Particle *p = Only(c.kind, at);
        ASSERT_NE(p, nullptr);
        p->life = c.life;
        p->initialLife = std::max(p->initialLife, c.life);
        const Particle kept = *p;
        const Shown s = Draw(eye);
        DumpPixelsIfAsked(s.with, 640, 480, c.name);
        float x, y, r;
        ASSERT_TRUE(Screen({at.x, at.y + c.lift, at.z, 1.0f}, c.size, &x, &y, &r));
        ASSERT_GT(r, 3.0f);
        // Inside: the centre and 0.6 sizes either way (a 3 x 3 window each,
        // one pixel of which matches).
        for (const float dx : {0.0f, -0.6f, 0.6f}) {
            const int px = int(std::floor(x + dx * r)), py = int(std::floor(y));
            bool match = false;
            for (int j = -1; j <= 1 && !match; j++)
                for (int i = -1; i <= 1 && !match; i++) {
                    const Rgb got = Channels(Pixel(s.with, px + i, py + j));
                    const Rgb want = c.colour(kept, Channels(Pixel(s.without, px + i, py + j)));
                    match = std::abs(got.r - want.r) <= 12 && std::abs(got.g - want.g) <= 12 &&
                            std::abs(got.b - want.b) <= 12;
                }
            const Rgb got = Channels(Pixel(s.with, px, py));
            const Rgb want = c.colour(kept, Channels(Pixel(s.without, px, py)));
            EXPECT_TRUE(match) << dx << ": " << got.r << "," << got.g << "," << got.b << " want " << want.r << ","
                               << want.g << "," << want.b;
        }
        // Outside: 1.6 sizes either way, the picture as it was.
        for (const float dx : {-1.6f, 1.6f}) {
            const int px = int(std::floor(x + dx * r)), py = int(std::floor(y));
            EXPECT_EQ(Pixel(s.with, px, py), Pixel(s.without, px, py)) << dx;
        }
    }
    {
        SCOPED_TRACE("shard");
        const QKVector at = Ahead(eye, 40000.0f);
        ASSERT_NE(Only(PARTICLE_SHARD, at), nullptr);
        const Shown s = Draw(eye);
        DumpPixelsIfAsked(s.with, 640, 480, "shard");
        float x, y, r;
        ASSERT_TRUE(Screen(at, 2000.0f, &x, &y, &r));
        float sun[3] = {};
        SkyGetSunParams(sun);
        const uint32_t half = 0xff000000u | uint32_t(std::clamp(sun[0] * 0.5f, 0.0f, 255.0f)) << 16 |
                              uint32_t(std::clamp(sun[1] * 0.5f, 0.0f, 255.0f)) << 8 |
                              uint32_t(std::clamp(sun[2] * 0.5f, 0.0f, 255.0f));
        uint32_t near = 0, far = 0;
        for (int py = 0; py < 480; py++)
            for (int px = 0; px < 640; px++) {
                if (s.with[size_t(py) * 640 + px] == s.without[size_t(py) * 640 + px]) continue;
                const float d = std::hypot(float(px) - x, float(py) - y);
                if (d > 3.0f * r) far++;
                else if (Lit(s.with[size_t(py) * 640 + px] | 0xff000000u, half)) near++;
            }
        EXPECT_GT(near, 20u) << "the shard's pixels in the sun's colour";
        EXPECT_EQ(far, 0u);
    }
    QKTexFileReleaseTexture(gGlobTexLibrary, 11);
    QKTexFileReleaseTexture(gGlobTexLibrary, 6);
}

}  // namespace
