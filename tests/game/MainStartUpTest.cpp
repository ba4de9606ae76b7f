// The game's start-up and shut-down run whole on a started engine with a
// fake clock that moves 50 ms with every picture drawn: the stand-ins'
// calls in their two orders, the classes, the pictures and their timing, the
// first session and the cars' resources at shut-down; on the GL device, the
// pictures as they reach the screen.
#include "game/shell/Main.h"

#include "engine/QKGameObjectMessage.h"
#include "engine/QKSound.h"
#include "engine/QKVideo.h"
#include "game/race/Marshals.h"
#include "game/race/PitCrew.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "tests/support/D3D8ReadBack.h"
#include "game/cars/CarData.h"
#include "tests/support/FakeClock.h"
#include "tests/support/SlotCars.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The engine's own class, registered before the game starts.
const char kEngineClass[] = "QKDynamics";

struct Line {
    uint32_t time;
    std::string text;
};

class MainStartUp : public StartedEngine {
protected:
    void Run(D3D8Backend backend)
    {
        StartEngine(backend);
        if (!up) return;
        sSelf = this;
        // The videos wait on the clock: it runs on its own until the first
        // picture and again from the intro video.
        clock.SetDrift(1);
        QKVideoSetSkipHook([]() -> uint32_t { return 1; });
        gShellStubHook = [](const std::string &text) { sSelf->OnLine(text); };
        gPitRadioMessages[0].saidAt = 0;
        ShellStubClearLog();
        ShellStubRecording(true);
        gLanguage = 0;
        gMainPassLimit = 2;
        gSessionSwitchCount = 0;
        // "GameControl2" lives from the end of start-up to the shut-down:
        // the passes between see it run.
        void (*update)(QKGameObject *) = gGameControl2Class.update;
        gGameControl2Class.update = [](QKGameObject *o) {
            if (sSelf->gameControl2Handle) return;
            sSelf->gameControl2Handle = o->handle;
            sSelf->gameControl2Answer = QKGameObjectSend(o->handle, 1, 0);
        };
        MainEngineStarted();
        GameMain();
        gGameControl2Class.update = update;
        ShellStubRecording(false);
        clock.SetDrift(0);
        gShellStubHook = nullptr;
        QKVideoSetSkipHook(nullptr);
    }
    virtual void OnLine(const std::string &text)
    {
        if (text == "ScreensLoadPicture 0") clock.SetDrift(0);
        lines.push_back({clock.Now(), text});
        // The intro video follows the first session at once.
        // The first switch's entry into the front end resets the pit radio:
        // the first line after it.
        if (!radioReset && gPitRadioMessages[0].saidAt == PIT_RADIO_NEVER) {
            radioReset = true;
            clock.SetDrift(1);
            AtFirstSession();
        }
        if (text.rfind("ScreensDrawPicture", 0) == 0) clock.Advance(50);
    }
    void AtFirstSession()
    {
        for (uint32_t id = 0; id < QKGAMEOBJECT_MAX_CLASSES; id++)
            if (QKGameObjectClass *c = QKGameObjectGetClass(id))
                if (std::string(c->name) != kEngineClass) classes.push_back(c->name);
        for (int32_t slot : {3, 4, 5}) SlotCarAdd(slot);
        for (const Model *m : gMarshalModels) marshalModels += m ? 1 : 0;
        pitCrewModels = 0;
        for (uint32_t kind = 0; kind < 7; kind++) pitCrewModels += PitCrewModel(kind) ? 1 : 0;
        // The entries the cars play: crashes 1-3, the wheel drop 4, the
        // skid and rolling loops 5-10; the engine voices 0-2, the pops 3-4.
        for (int32_t e = 1; e <= 10; e++) globalEntries += QKSoundBankIsValid(gGlobalSoundBank, e) ? 1 : 0;
        for (int32_t e = 0; e <= 4; e++) carEntries += QKSoundBankIsValid(gCarSoundBank, e) ? 1 : 0;
    }
    uint32_t TimeOf(const std::string &text) const
    {
        for (const Line &l : lines)
            if (l.text == text) return l.time;
        ADD_FAILURE() << "no " << text;
        return 0;
    }
    // The opacity of each frame of a cross-fade to picture `to`, by the time
    // since the fade began.
    std::vector<std::pair<uint32_t, uint32_t>> Fade(uint32_t to) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> fade;
        char prefix[40];
        std::snprintf(prefix, sizeof prefix, "ScreensDrawPicture %u 0 ", to);
        uint32_t start = 0;
        for (const Line &l : lines) {
            if (l.text.rfind(prefix, 0) != 0) continue;
            if (fade.empty()) start = l.time;
            fade.push_back({l.time - start, uint32_t(std::stoul(l.text.substr(std::string(prefix).size())))});
            if (fade.back().second == 255) break;
        }
        return fade;
    }

    FakeClock clock;
    std::vector<Line> lines;
    bool radioReset = false;
    uint32_t marshalModels = 0, pitCrewModels = 0;
    uint32_t globalEntries = 0, carEntries = 0;
    std::vector<std::string> classes;
    QKObjectHandle gameControl2Handle = 0;
    uintptr_t gameControl2Answer = 1;
    static MainStartUp *sSelf;
};
MainStartUp *MainStartUp::sSelf = nullptr;

TEST(MainLanguagePicture, LanguagesZeroAndOneShowPictureThreeTheOthersTheirIndexPlusTwo)
{
    const uint32_t expected[6] = {3, 3, 4, 5, 6, 7};
    for (uint32_t language = 0; language < 6; language++)
        EXPECT_EQ(MainLanguagePicture(language), expected[language]) << language;
}

TEST_F(MainStartUp, StartUpAndShutDownCallTheModulesInTheirOrder)
{
    Run(D3D8_BACKEND_RECORDING);
    ASSERT_TRUE(up);
    // Modules built for real keep their place in the code; these are the
    // stand-ins' calls.
    const std::vector<std::string> start = {
        "TrackLightsGlowTypeInit", "EngineSoundInit"};
    const std::vector<std::string> stop = {};
    std::set<std::string> names(start.begin(), start.end());
    names.insert(stop.begin(), stop.end());
    std::vector<std::string> got;
    for (const Line &l : lines)
        if (names.count(l.text)) got.push_back(l.text);
    std::vector<std::string> expected = start;
    expected.insert(expected.end(), stop.begin(), stop.end());
    EXPECT_EQ(got, expected);

    // 34 classes, in order, "Catchup" after the modules; none left after.
    const std::vector<std::string> registered = {
        "QKWidgets", "System", "GameControl", "Dynamics", "Car", "Car Render", "Sky", "Scenery", "Decal",
        "Camera", "Particles", "Effects", "TrackLights", "FrontEnd", "LapTimes", "Instances", "Evolver",
        "BigText", "RaceControl", "Gravel", "CarPart", "Race Flags", "Sequencer", "AnimObject", "PitRadio",
        "PitCrew", "TrackGeometry", "AIVars", "Garage", "Podium", "Director", "TrackSound", "AIBUpdate",
        "Catchup"};
    EXPECT_EQ(classes, registered);
    for (uint32_t id = 0; id < QKGAMEOBJECT_MAX_CLASSES; id++)
        if (QKGameObjectClass *c = QKGameObjectGetClass(id)) {
            EXPECT_EQ(std::string(c->name), kEngineClass) << "class " << id << " left registered";
        }

    // "GameControl2" carries the unregistered class id and answers nothing.
    EXPECT_EQ(gameControl2Handle >> 16, 0xffffu);
    EXPECT_EQ(gameControl2Answer, 0u);
}

TEST_F(MainStartUp, TheFirstPassFindsTheFrontEndServedAndShutDownReleasesTheCarsOnce)
{
    Run(D3D8_BACKEND_RECORDING);
    ASSERT_TRUE(up);
    EXPECT_EQ(gSessionSwitchCount, 1u);  // the main loop found no request left
    EXPECT_EQ(gCurrentSession, 1);
    EXPECT_EQ(gPendingSessionRequest, 0u);
    // The cars went with the game world, and every car-resource reference
    // taken for them was given back.
    EXPECT_EQ(gActiveCount, 0);
    for (int32_t slot : {3, 4, 5}) EXPECT_EQ(GameControlSlotCar(slot), nullptr) << slot;
    EXPECT_EQ(gCarResourceRefs, 0u);
    EXPECT_EQ(gCarResourceCount, 0u);
    EXPECT_EQ(CarDataRecordsInUse(), 0u);
    EXPECT_EQ(gMainCarResourcesHeld, 0u);
    // The flag marshals' five figures and flags and the pit crew's seven
    // models are loaded into the season's texture set, open by then.
    EXPECT_EQ(marshalModels, 5u);
    EXPECT_EQ(pitCrewModels, 7u);
}

TEST_F(MainStartUp, TheSoundBanksAreLoadedForTheFirstSessionAndFreedAtShutDown)
{
    testing::internal::CaptureStderr();
    Run(D3D8_BACKEND_RECORDING);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(up);
    EXPECT_EQ(globalEntries, 10u) << "\"Sound\\GlobSnd\" with the cars' entries 1 to 10";
    EXPECT_EQ(carEntries, 5u) << "\"Sound\\DefCar\" with entries 0 to 4";
    EXPECT_EQ(log.find("the sound bank"), std::string::npos) << log;
    EXPECT_EQ(gGlobalSoundBank, QK_MEMORY_NONE);
    EXPECT_EQ(gCarSoundBank, QK_MEMORY_NONE);
}

TEST_F(MainStartUp, PicturesFadeOverASecondAndTheLoadingPictureHoldsFiveSeconds)
{
    Run(D3D8_BACKEND_RECORDING);
    ASSERT_TRUE(up);
    EXPECT_NE(TimeOf("ScreensLoadPicture 3"), 0u);

    // Each fade frame draws two pictures: 100 ms a frame.
    for (uint32_t to : {3u, 8u}) {
        SCOPED_TRACE(to);
        std::vector<std::pair<uint32_t, uint32_t>> fade = Fade(to);
        ASSERT_EQ(fade.size(), 11u);
        EXPECT_EQ(fade[0], std::make_pair(0u, 0u));
        EXPECT_EQ(fade[5], std::make_pair(500u, 128u));
        EXPECT_EQ(fade[10], std::make_pair(1000u, 255u));
        for (size_t i = 1; i < fade.size(); i++) EXPECT_GE(fade[i].second, fade[i - 1].second);
    }
    // Loading starts when picture 0 goes; the fade to picture 8 starts 5000 ms
    // later (its first frame draws the language picture first, 50 ms).
    const uint32_t loadStart = TimeOf("ScreensFreePicture 0");
    EXPECT_EQ(TimeOf("ScreensDrawPicture 8 0 0") - 50 - loadStart, 5000u);
}

// The frame presented last is still in the back buffer when the next frame
// draws its first picture.
class MainStartUpGL : public MainStartUp {
protected:
    void OnLine(const std::string &text) override
    {
        if (text.rfind("ScreensDrawPicture", 0) == 0 && wantNext) {
            pictures.push_back(D3D8ReadBackBuffer(gQKDevice, &width, &height));
            wantNext = false;
        }
        // The third frame of the hold, and the frame of the first fade at 500 ms.
        if (text == "ScreensDrawPicture 3 0 255" && ++holdFrames == 3 && holdShot < 0) {
            holdShot = int(pictures.size());
            wantNext = true;
        }
        if (text == "ScreensDrawPicture 3 0 128" && fadeShot < 0) {
            fadeShot = int(pictures.size());
            wantNext = true;
        }
        if (text == "ScreensFreePicture 0") holdFrames = 0;
        MainStartUp::OnLine(text);
    }
    uint32_t At(int shot, uint32_t x800, uint32_t y600) const
    {
        const std::vector<uint32_t> &p = pictures.at(size_t(shot));
        return p.at(size_t(y600 * height / 600) * width + x800 * width / 800);
    }

    std::vector<std::vector<uint32_t>> pictures;
    bool wantNext = false;
    int holdFrames = -1000, holdShot = -1, fadeShot = -1;
    UINT width = 0, height = 0;
};

bool Near(uint32_t got, uint32_t want)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((got >> shift) & 0xff) - int((want >> shift) & 0xff);
        if (d < -3 || d > 3) return false;
    }
    return true;
}

uint32_t Blend(uint32_t under, uint32_t over, uint32_t alpha)
{
    uint32_t out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t a = (under >> shift) & 0xff, b = (over >> shift) & 0xff;
        out |= ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
    }
    return out;
}

TEST_F(MainStartUpGL, TheHoldShowsTheLanguagePictureAndTheFadeBlendsItOverTheFirst)
{
    Run(D3D8_BACKEND_GL);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_GE(holdShot, 0);
    ASSERT_GE(fadeShot, 0);
    ASSERT_GT(width, 0u);
    // Tile 0 lies at the top left, tile 5 in the middle row, tile 11 at the bottom right.
    struct Point {
        uint32_t x, y, tile;
    };
    const Point points[] = {{100, 100, 0}, {300, 350, 5}, {780, 550, 11}};
    const uint32_t picture0[3] = {0xff2040a0u, 0xff2068a0u, 0xff2098a0u};
    const uint32_t picture3[3] = {0xffa02020u, 0xffa04820u, 0xffa07820u};
    for (int i = 0; i < 3; i++) {
        const Point &p = points[i];
        SCOPED_TRACE(p.tile);
        uint32_t hold = At(holdShot, p.x, p.y) | 0xff000000u, fade = At(fadeShot, p.x, p.y) | 0xff000000u;
        EXPECT_TRUE(Near(hold, picture3[i])) << std::hex << hold;
        EXPECT_TRUE(Near(fade, Blend(picture0[i], picture3[i], 128))) << std::hex << fade;
    }
}

}  // namespace
