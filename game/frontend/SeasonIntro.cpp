/*
 * Shows the season introduction: a map flies in, a star drops on it for each event while a track
 * picture fades in, and then the map flies away and the launch goes on. ClassInit loads the models
 * and frames that all later steps share through sScene. Create loads the narration bank, and
 * Update starts its first sample. From there SeasonIntroSampleEnded chains the samples and counts
 * them, and Update compares that count with the current star to move on. Draw changes no state: it
 * works out positions and fades from the state and the time it began.
 */
#include "game/frontend/SeasonIntro.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKSound.h"
#include "engine/QKSoundInstance.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/Panels.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"

#include <cstdio>
#include <cstring>

QKGameObject *gSeasonIntro = nullptr;
// Index of the narration sample in progress, or -1 before Update has started the first. It goes on
// to the bank's sample count when the last one ends.
int32_t gSeasonIntroSample = -1;
FrameNode *gSeasonIntroMapFrame = nullptr, *gSeasonIntroStarFrame = nullptr;
float gSeasonIntroMapSize = 0.0f;
float gSeasonIntroFadeOld = 0.0f, gSeasonIntroFadeNew = 0.0f;

// Star positions on the map in hundredths of its units: SeasonIntroPlace multiplies them by 100.
// Entries 5 and 14 are the same place.
const float kSeasonIntroStars[SEASON_INTRO_STARS][2] = {
    {-84.269f, -64.859f}, {75.578f, -23.839f}, {95.541f, -10.681f}, {-89.272f, 22.049f}, {-46.714f, 8.897f},
    {4.717f, -36.291f},   {39.197f, 3.365f},   {-87.439f, 1.583f},  {-11.719f, -0.42f},  {-47.114f, -14.884f},
    {-51.547f, 32.317f},  {-54.641f, 2.24f},   {-27.909f, -3.325f}, {-38.143f, 22.276f}, {4.717f, -36.291f},
};

namespace {

// Milliseconds for each state. Update uses fixed indices and the drawing uses state & 3, so the
// order here must match the state values.
constexpr uint32_t kDuration[4] = {3000, 1000, 1000, 3000};
constexpr float kHalfPi = 1.5707964f;

// Index 0 is the map and 1 the star. A model that could not be loaded stays null along with its
// instance, and users test for that.
struct Scene {
    QKFileDescriptor files[2] = {QK_INDEX_NONE, QK_INDEX_NONE};
    Model *models[2] = {};
    FrameNode *frames[2] = {};
    ModelInstance *instances[2] = {};
};
Scene sScene;
// The narration sound in progress, or null. It is cleared when the sound ends, so StopSample never
// stops a finished instance.
SoundInstance *sPlaying = nullptr;

SeasonIntroData *Data(QKGameObject *o) { return reinterpret_cast<SeasonIntroData *>(o->data); }

// Answers 0 when no world is active.
uint32_t Now() { return gActiveWorld ? gActiveWorld->clock.current : 0; }

// The end callback is what starts the following sample.
const SoundParams kNarration = {SOUND_STOP_FLAGGED, 4, 0, SeasonIntroSampleEnded};

void Play(QKMemoryHandle bank, int32_t sample)
{
    // With no bank, or an index past its end, nothing plays and sPlaying becomes null.
    sPlaying = bank != QK_MEMORY_NONE && sample < QKSoundBankCount(bank)
                   ? QKSoundPlay(QK_NO_OBJECT, bank, uint32_t(sample), &kNarration)
                   : nullptr;
}

void StopSample()
{
    if (sPlaying) QKSoundStop(sPlaying);
    sPlaying = nullptr;
}

void Load(uint32_t i, const char *name)
{
    char path[QK_FILE_NAME_SIZE];
    std::snprintf(path, sizeof path, "Season\\2002\\m1\\%s.mtm", name);
    QKFileDescriptor fd = QKFileOpen(path);
    if (fd == QK_INDEX_NONE) return;
    // Without the season's texture library the model is not loaded either, since its index is
    // passed to the loader.
    if (!QKFileExists(fd) || gSeasonTextures < 0) {
        QKDebugPrint("SeasonIntro: \"%s\" is missing; the intro goes without it.", path);
        QKFileClose(fd);
        return;
    }
    sScene.files[i] = fd;
    sScene.models[i] = QK3DModelLoad(fd, 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
}

void SetResident(uint32_t on)
{
    for (Model *m : sScene.models)
        if (m) QK3DModelSetResident(m, on);
}

void ClassInit()
{
    Load(0, "USMap");
    Load(1, "Star");
    for (uint32_t i = 0; i < 2; i++) {
        sScene.frames[i] = QKFrameCreate(nullptr);
        if (sScene.models[i]) sScene.instances[i] = QK3DInstanceCreate(sScene.frames[i], sScene.models[i]);
    }
    // Runs main frames until the models have arrived, with a cap so that a load that never
    // finishes cannot hang the start. The loading depth is raised for just these frames.
    gLoadingDepth++;
    for (uint32_t frames = 0; QK3DModelsPending() && frames < 100000; frames++) MainFrame();
    gLoadingDepth--;
    // The models stay loaded but not resident until an intro is created; Destroy puts them back to
    // this state.
    SetResident(0);
    if (sScene.models[1]) QK3DModelSetFlags(sScene.models[1], 0x900);
    // The map's bounding radius sets the scale of all its placement. It stays 0 when the model is
    // missing or not usable.
    gSeasonIntroMapSize = 0.0f;
    if (sScene.models[0] && QKMeshTreeUsable(sScene.models[0]))
        if (MeshTreeNode *root = QKMeshTreeRoot(QKMeshTreeHeaderOf(sScene.models[0]))) gSeasonIntroMapSize = root->bound.radius;
    gSeasonIntroMapFrame = sScene.frames[0];
    gSeasonIntroStarFrame = sScene.frames[1];
    // As a child of the map the star follows its flight, and its position is given in map space.
    QKFrameAttach(gSeasonIntroStarFrame, gSeasonIntroMapFrame);
}

void ClassShutdown()
{
    for (uint32_t i = 0; i < 2; i++) {
        if (sScene.instances[i]) QK3DInstanceDestroy(sScene.instances[i]);
    }
    // The star hangs under the map: free it first.
    for (int32_t i = 1; i >= 0; i--)
        if (sScene.frames[i]) QKFrameDestroy(sScene.frames[i]);
    // Models go after the instances that show them, and each file is closed only after its model
    // is released.
    for (uint32_t i = 0; i < 2; i++) {
        if (sScene.models[i]) QK3DModelRelease(sScene.models[i]);
        if (sScene.files[i] != QK_INDEX_NONE) QKFileClose(sScene.files[i]);
    }
    sScene = Scene{};
    gSeasonIntroMapFrame = gSeasonIntroStarFrame = nullptr;
}

void Create(QKGameObject *o, uint32_t)
{
    gSeasonIntro = o;
    SeasonIntroData *d = Data(o);
    d->state = SEASON_INTRO_FLY_IN;
    // No star yet; the first one dropped is number 0.
    d->star = -1;
    d->stateStart = Now();
    SetResident(1);
    char name[QK_FILE_NAME_SIZE];
    // A language outside the table takes the first letter.
    const char letter = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][gLanguage < LANGUAGE_COUNT ? gLanguage : 0];
    std::snprintf(name, sizeof name, "Season\\%s\\sintro%c", gSeasonText ? gSeasonText : "2002", letter);
    d->bank = QKSoundBankLoad(name);
    // Tells the first Update to start the narration.
    gSeasonIntroSample = -1;
    sPlaying = nullptr;
}

void Destroy(QKGameObject *o)
{
    // The sound has to stop before the bank it plays from is freed.
    StopSample();
    SeasonIntroData *d = Data(o);
    if (d->bank != QK_MEMORY_NONE) QKSoundBankFree(d->bank);
    d->bank = QK_MEMORY_NONE;
    SetResident(0);
    // Leaves the pointer alone if it already names another intro.
    if (gSeasonIntro == o) gSeasonIntro = nullptr;
}

void Enter(SeasonIntroData *d, uint8_t state, uint32_t now)
{
    d->state = state;
    d->stateStart = now;
}

void Update(QKGameObject *o)
{
    SeasonIntroData *d = Data(o);
    // The unsigned difference stays right when the clock wraps.
    const uint32_t now = Now(), e = now - d->stateStart;
    if (gSeasonIntroSample == -1) {
        gSeasonIntroSample = 0;
        Play(d->bank, 0);
    }
    switch (d->state) {
    case SEASON_INTRO_FLY_IN:
        if (e > kDuration[0]) Enter(d, SEASON_INTRO_WAIT, now);
        break;
    case SEASON_INTRO_DROP:
        if (e > kDuration[1]) Enter(d, SEASON_INTRO_WAIT, now);
        break;
    case SEASON_INTRO_WAIT:
        // Samples 0 and 1 play before any star. Star 0 drops once sample 2 is reached, star 1 at
        // sample 3, and so on.
        if (gSeasonIntroSample > d->star + 2) {
            d->star = int8_t(d->star + 1);
            d->stateStart = now;
            // One star past the last event means the list is done. With 10 events, star 10 comes
            // up at sample 12; it is set back to 9, so the last star and picture stay for the
            // flight away.
            if (uint32_t(d->star) != gSeason.eventCount) {
                d->state = SEASON_INTRO_DROP;
            } else {
                d->star = int8_t(d->star - 1);
                d->state = SEASON_INTRO_FLY_AWAY;
            }
        }
        break;
    case SEASON_INTRO_FLY_AWAY:
        if (e > kDuration[3]) {
            d->stateStart = now;
            StopSample();
            gFrontEndLaunchState = 10;
            FrontEndClosePage();
            // The object is destroyed last, and neither it nor its data is touched afterwards.
            QKGameObjectDestroy(o);
        }
        break;
    default: break;
    }
}

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

int32_t PictureFrame(int32_t star)
{
    const SeasonTrackRecord *t = SeasonEventTrack(SeasonEvent(uint32_t(star)));
    if (!t) return 0;
    int16_t frame;
    // Copies the 16-bit frame number from byte 72 of the record, which avoids reading it through a
    // pointer of another type.
    std::memcpy(&frame, reinterpret_cast<const uint8_t *>(t) + 72, sizeof frame);
    return frame;
}

void DrawPicture(const SeasonIntroData *d, float p)
{
    float a = 0.0f, b = 0.0f;
    // During a drop the old picture fades out in the first half and the new one fades in during
    // the second: p 0.25 gives a 0.5 and p 0.75 gives b 0.5. The first star has no old picture.
    if (d->state == SEASON_INTRO_DROP) {
        if (p >= 0.5f) b = Clamp01(2.0f * (p - 0.5f));
        else if (d->star > 0) a = Clamp01(1.0f - 2.0f * p);
    } else if (d->state == SEASON_INTRO_WAIT) {
        // In the flight away the picture is gone after a fifth of the time, 600 of the 3000 ms.
        b = 1.0f;
    } else if (d->state == SEASON_INTRO_FLY_AWAY && p < 0.2f) {
        a = Clamp01(1.0f - 5.0f * p);
    }
    gSeasonIntroFadeOld = a;
    gSeasonIntroFadeNew = b;
    const int32_t texture = FrontEndSeasonTexture(SEASON_PICTURE_TRACK);
    if (texture < 0 || gSeasonTextures < 0) return;
    float alpha = 0.0f;
    // While the old picture fades the texture's frame is not touched, so it still shows the
    // previous star's track. The frame changes only once the new one becomes visible.
    if (a > 0.0f) {
        alpha = 255.0f * a;
    } else if (b > 0.0f) {
        QKTexFileSetFrame(gSeasonTextures, texture, PictureFrame(d->star));
        alpha = 255.0f * b;
    }
    const uint32_t alphaByte = uint32_t(alpha);
    if (!alphaByte) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_CENTRED;
    s.library = gSeasonTextures;
    s.textureId = uint32_t(texture);
    s.list = &gRenderLists[19];
    s.x = gLogoBoxLeft + 0.83f * (gLogoBoxRight - gLogoBoxLeft);
    s.y = gLogoBoxTop + 0.67f * (gLogoBoxBottom - gLogoBoxTop);
    s.colour = alphaByte << 24 | 0xFFFFFFu;
    s.blendMode = 2;
    QK2DDrawSprite(&s);
}

void Draw(QKGameObject *o, uint32_t)
{
    SeasonIntroData *d = Data(o);
    const uint32_t now = Now();
    MainSetClipPreset(4);
    // Saved and restored at the end, because the field of view is shared with whatever is drawn
    // later.
    const float fov = gQKFieldOfView;
    QKCameraSetFov(kHalfPi);
    // Frames must be placed before the instances standing on them are drawn.
    SeasonIntroPlace(d, now);
    if (gLogoZoomScale > 0.0f && sScene.instances[0]) QK3DInstanceDraw(sScene.instances[0], &gRenderLists[8]);
    const bool star = d->star >= 0 && d->star < int32_t(SEASON_INTRO_STARS);
    if (star && sScene.instances[1]) QK3DInstanceDraw(sScene.instances[1], &gRenderLists[8]);
    if (d->star >= 0) {
        const float p = float(now - d->stateStart) / float(kDuration[d->state & 3]);
        DrawPicture(d, p);
    }
    QKCameraSetFov(fov);
}

} // namespace

// The class starts unregistered, which is the state SeasonIntroCreate refuses.
QKGameObjectClass gSeasonIntroClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, Update,   Draw,
                                       Create,           Destroy,              nullptr,  nullptr,
                                       ClassInit,        ClassShutdown,        SEASON_INTRO_PERIOD,
                                       "SeasonIntro",    0};

void SeasonIntroPlace(const SeasonIntroData *d, uint32_t now)
{
    FrameNode *map = gSeasonIntroMapFrame, *starFrame = gSeasonIntroStarFrame;
    if (!map || !d) return;
    const float p = Clamp01(float(now - d->stateStart) / float(kDuration[d->state & 3]));
    const float S = gLogoZoomScale, O = gLogoZoomOffset, size = gSeasonIntroMapSize;
    // Without a published logo zoom there is nowhere to put the map.
    const float k = S > 0.0f ? size / (0.62f * S) : 0.0f;
    QKMatrix &m = map->local;
    QKMatrixIdentity(&m);
    m.m[3][0] = -(O - 0.5624f * S) * k;
    m.m[3][1] = (O - 0.228f * S) * k;
    m.m[3][2] = k;
    if (d->state == SEASON_INTRO_FLY_IN || d->state == SEASON_INTRO_FLY_AWAY) {
        // At q 1 the map is in its resting place. At q 0 it is at depth -1.5 size and height -0.75
        // size, turned by 90 degrees about X and 120 about Z. Flying away runs the same path
        // backwards.
        const float q = CameraEaseInOut(d->state == SEASON_INTRO_FLY_IN ? p : 1.0f - p);
        m.m[3][2] = (1.5f * size + m.m[3][2]) * q - 1.5f * size;
        m.m[3][1] = (m.m[3][1] + 0.75f * size) * q - 0.75f * size;
        QKFrameInvalidate(map);
        QKFrameRotateX(map, (1.0f - q) * kHalfPi);
        QKFrameRotateZ(map, (1.0f - q) * 2.0943952f);
    }
    QKFrameInvalidate(map);
    // A star number outside the table leaves the star frame as it was; Draw applies the same
    // limits.
    if (!starFrame || d->star < 0 || d->star >= int32_t(SEASON_INTRO_STARS)) return;
    QKMatrix &s = starFrame->local;
    QKMatrixIdentity(&s);
    s.m[3][0] = kSeasonIntroStars[d->star][0] * 100.0f;
    s.m[3][1] = kSeasonIntroStars[d->star][1] * 100.0f;
    s.m[3][2] = 0.0f;
    QKFrameInvalidate(starFrame);
    if (d->state == SEASON_INTRO_DROP) {
        // u shrinks as the drop proceeds, so the star closes in from up to 10000 units away while
        // its spin of up to 1280 degrees unwinds to none.
        const float u = 1.0f - CameraEaseInOut(p);
        s.m[3][2] -= 10000.0f * u;
        QKFrameRotateZ(starFrame, u * 22.340216f);
    }
}

void SeasonIntroCreate()
{
    if (gSeasonIntroClass.classId == QKCLASS_UNREGISTERED) {
        QKDebugPrint("SeasonIntro: the class is not registered; no intro.");
        return;
    }
    QKGameObjectCreate(&gSeasonIntroClass, 0);
}

// Works from any state. The star number is kept, so a picture already reached fades out during the
// flight, and calling this again starts the flight's time over.
void SeasonIntroSkip()
{
    if (!gSeasonIntro) return;
    SeasonIntroData *d = Data(gSeasonIntro);
    d->state = SEASON_INTRO_FLY_AWAY;
    d->stateStart = Now();
    StopSample();
}

void SeasonIntroSampleEnded(SoundInstance *)
{
    sPlaying = nullptr;
    if (!gSeasonIntro) return;
    // Counts even when no further sample exists, because Update waits for this number to pass the
    // last star.
    gSeasonIntroSample++;
    const QKMemoryHandle bank = Data(gSeasonIntro)->bank;
    if (bank != QK_MEMORY_NONE && gSeasonIntroSample < QKSoundBankCount(bank)) Play(bank, gSeasonIntroSample);
}
