// The demo sequences in the whole game: the front end's attract loop on
// the title page 68 (no curtain over it), its shape strip drawn on the GL
// device at the shapes' points, the loop restarting at its end; and page
// 70's race playing its intro with the narration in order and its
// subtitles shown (the option on through the profile) into the pre-race.
#include "tests/game/WholeGame.h"

#include "engine/QK2D/QK2D.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/Screens.h"
#include "game/frontend/Sequencer.h"
#include "game/race/RaceControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"
#include "tests/support/D3D8ReadBack.h"
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

struct Strip {
    std::vector<Vertex2D> vertices;
};
std::vector<Strip> sFrameStrips, sLastStrips;
uint32_t sStripFrame = 0;
std::vector<std::pair<uint32_t, uint32_t>> sCommands;  // (op, time) as performed

void NoteStrip(const Vertex2D *v, uint32_t n)
{
    if (gMainFrameNumber != sStripFrame) {
        sLastStrips = sFrameStrips;
        sFrameStrips.clear();
        sStripFrame = gMainFrameNumber;
    }
    sFrameStrips.push_back({std::vector<Vertex2D>(v, v + n)});
}
void NoteCommand(uint32_t op, uint32_t time) { sCommands.push_back({op, time}); }

class SequencerGame : public WholeGame {
protected:
    void SetUp() override
    {
        WholeGame::SetUp();
        sFrameStrips.clear();
        sLastStrips.clear();
        sCommands.clear();
        gShapeStripHook = NoteStrip;
        gSequencerCommandHook = NoteCommand;
    }
    void TearDown() override
    {
        gShapeStripHook = nullptr;
        gSequencerCommandHook = nullptr;
        WholeGame::TearDown();
    }
};

// Every strip of the title page's list complete in the frames drawn last:
// the underline (3 points), the arrow (3) and the ring (13).
bool StripsComplete(const std::vector<Strip> &strips)
{
    return strips.size() == 3 && strips[0].vertices.size() == 6 && strips[1].vertices.size() == 6 &&
           strips[2].vertices.size() == 26;
}

// The attract loop at the title page: its commands in file order, the
// strip's points on screen in their colours (the underline yellow, the
// arrow green, the ring grey), then the loop's end restarting it.
TEST_F(SequencerGame, TheAttractLoopDrawsItsStripOnTheTitlePageAndRestarts)
{
    drift = 16;
    std::vector<uint32_t> picture;
    std::vector<Strip> drawn;
    size_t firstPass = 0;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70 && gSequenceObject != QK_NO_OBJECT; },
         [] {
             // The recorded scene's race runs (the block predates the
             // recorded race states).
             EXPECT_EQ(RaceControlGetState(), 1u);
             gClearTarget = 1;
             // As the main menu's idle time-out leaves for it: the curtain
             // goes up and the title page has none.
             gFrontEndCurtainAction = 0;
             gFrontEndCurtainState = 4;
             FrontEndGotoPage(68, 0);
         }},
        {"the title page", [] { return gMenuPageId == 68 && gFrontEndCurtainState == 0; }, nullptr},
        {"the strip whole", [] { return StripsComplete(sFrameStrips) && StripsComplete(sLastStrips); },
         [&] {
             UINT w = 0, h = 0;
             picture = D3D8ReadBackBuffer(gQKDevice, &w, &h);
             drawn = sLastStrips;
         }},
        {"the loop's end", [&] {
             for (size_t i = 1; i < sCommands.size(); i++)
                 if (sCommands[i].first == SEQ_CAR_PATH_SCENE) return firstPass = i, true;
             return false;
         }, nullptr},
        {"played again", [] { return StripsComplete(sFrameStrips); }, nullptr},
    }, D3D8_BACKEND_GL);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(picture.size(), size_t(640 * 480));
    // The file's commands in order, then the scene built again.
    std::vector<uint32_t> ops;
    for (size_t i = 0; i < firstPass; i++) ops.push_back(sCommands[i].first);
    EXPECT_EQ(ops, (std::vector<uint32_t>{16, 5, 2, 7, 2, 1, 1, 2, 12}));
    EXPECT_EQ(sCommands[firstPass].second, 0u);
    // The shapes' points: the underline's middle (500, 700) of 1023 across
    // 640 x 480, the arrow's tip (80, 50) from the corner's (20, 20), the
    // ring's first point (632, 400).
    ASSERT_EQ(drawn.size(), 3u);
    const struct {
        uint32_t strip, point;
        float x, y;
        int colour;  // 0 yellow, 1 green, 2 grey
    } points[] = {{0, 1, 312.8f, 328.4f, 0}, {1, 1, 80.0f, 50.0f, 1}, {2, 0, 395.3f, 187.7f, 2}};
    for (const auto &p : points) {
        SCOPED_TRACE(p.strip);
        const Vertex2D &a = drawn[p.strip].vertices[2 * p.point], &b = drawn[p.strip].vertices[2 * p.point + 1];
        const float x = (a.x + b.x) / 2.0f, y = (a.y + b.y) / 2.0f;
        EXPECT_NEAR(x, p.x, 0.6f);
        EXPECT_NEAR(y, p.y, 0.6f);
        const uint32_t c = picture[size_t(std::lround(y)) * 640 + size_t(std::lround(x))];
        const uint32_t r = c >> 16 & 0xff, g = c >> 8 & 0xff, bl = c & 0xff;
        switch (p.colour) {
        case 0: EXPECT_TRUE(r > 0x60 && g > 0x60 && bl < r / 2) << std::hex << c; break;
        case 1: EXPECT_TRUE(g > 0x60 && r < g / 2 && bl < g / 2) << std::hex << c; break;
        default: EXPECT_TRUE(r > 0x60 && g > 0x60 && bl > 0x60) << std::hex << c; break;
        }
    }
}

// Page 70's first race plays the demo oval's intro: narration lines 0 to 3
// one after the other, each subtitle the line's text while it plays; its
// end goes on to the pre-race.
TEST_F(SequencerGame, TheMainMenuRacePlaysItsIntroWithSubtitlesIntoThePreRace)
{
    gFrontEndIntroPending = 0;
    maxTicksPerStep = 20000;
    std::vector<int32_t> lines;
    std::vector<std::string> texts;
    uint32_t shownWithOption = 0;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] {
             // The subtitles option (byte 51 of the profile's options).
             gProfile.menuOptions[51] = 1;
             FrontEndSetOptions(gProfile.menuOptions);
         }},
        {"the race item", Focused(70, 34), [this] { Tap(DIK_RETURN); }},
        {"race intro", [] { return At(SESSION_RACE_INTRO); },
         [&] { EXPECT_EQ(gMenuPages[21].items[5].value, 1) << "the profile's option is the sound page's item"; }},
        {"pre-race", [&] {
             if (At(SESSION_RACE_INTRO) && gSequenceSampleCount > 0 && SequencerSubtitleLine()) {
                 if (lines.empty() || lines.back() != gSequenceSubtitleLine) {
                     lines.push_back(gSequenceSubtitleLine);
                     texts.push_back(SequencerSubtitleLine());
                 }
                 shownWithOption += gMenuPages[21].items[5].value == 1 ? 1 : 0;
             }
             return At(SESSION_PRE_RACE);
         }, nullptr},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race"}));
    EXPECT_EQ(lines, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(texts, SequenceIntroLines());
    EXPECT_GT(shownWithOption, 0u);
}

}  // namespace
