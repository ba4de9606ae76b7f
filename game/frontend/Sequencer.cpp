/*
 * Plays a sequence: a binary image with a 12-byte header and a run of commands, each holding an
 * opcode, a time and a payload size. Creation loads the image and checks it once, and the later
 * readers index it without bounds checks. After a rewind, each update performs the commands that
 * are due and the draw shows the shape lists still running. A second clock maps system time to the
 * active world's time through two bases, a speed and an optional ramp. Scene commands stop the
 * race, build another and take new bases, so that loading does not count as played time.
 */
#include "game/frontend/Sequencer.h"

#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKPool.h"
#include "engine/QKSound.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKTimer.h"
#include "game/ai/AIGenes.h"
#include "game/cars/Car.h"
#include "game/cars/CarContact.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/Podium.h"
#include "game/frontend/Screens.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIThink.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/SafetyCars.h"
#include "game/shell/CarPath.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Instances.h"
#include "game/view/Camera.h"
#include "game/view/CameraShot.h"
#include "game/view/Speech.h"
#include "game/view/Views.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Set at creation before the first update and cleared by the destroy. The clock, the ramp and the
// shape slots reach the image through it, so null means that no sequence drives the world.
QKGameObject *gCurrentSequencer = nullptr;
uint32_t gSequenceObject = QK_NO_OBJECT;
uint32_t gSequenceFlags = 0;
void (*gSequencerCommandHook)(uint32_t op, uint32_t time) = nullptr;

// World time is the base world time plus the system time since the base, times the speed. The ramp
// is the byte offset of its speed command in the image; 0 can mean none because the header fills
// the first 12 bytes.
float gSequenceSpeed = 1.0f;
uint32_t gSequenceRamp = 0;
uint32_t gSequenceBaseSystemTime = 0;
uint32_t gSequenceBaseWorldTime = 0;

// Byte offsets of shape commands in the image, 0 for a free slot. Offsets rather than pointers are
// kept, so each use fetches the image's address anew.
uint32_t gSequenceShapeSlots[SEQUENCE_SHAPE_SLOTS];
// Entry 0 is the sample now playing and the rest wait behind it. The count includes the playing
// one, so 0 means silence.
int32_t gSequenceSampleQueue[SEQUENCE_SAMPLE_QUEUE];
uint32_t gSequenceSampleCount = 0;
int32_t gSequenceSubtitleLine = -1;
const char *gSequenceSubtitles[SEQUENCE_SUBTITLE_LINES];
uint32_t gSequenceSubtitleCount = 0;
int32_t gSequenceTextPanel = -1;
uint32_t gSequenceTextPanelShown = 0;
// Remembers whether this code holds the car resources, so that several holds in a row make one
// acquisition and one release.
uint32_t gSequenceCarsHeld = 0;

// The text block that the subtitle pointers point into; freeing it must also set the subtitle
// count to zero.
static QKMemoryHandle sSubtitleText = QK_MEMORY_NONE;
static uint32_t sPreloadedCars = 0;  // byte offset of the op-19 command whose cars are loaded, 0 none
static float sPausedVolume = 1.0f;
static SoundInstance *sSpeechPlaying = nullptr;
// Carries the caller's record into the class's create callback, whose own argument is only a
// number. It is set just for the length of the create call.
static const SequencerCreateRecord *sPendingCreate = nullptr;

static const SoundParams kSampleParams = {0, 4, 0, nullptr};
// Speech differs from a plain sample in two ways: its end callback starts the next queued sample,
// and its stop flag lets the end of a sequence silence it.
static const SoundParams kSpeechParams = {SOUND_STOP_FLAGGED, 4, 0, SequencerSampleEnded};

// ---- reading

static uint32_t U32(const uint8_t *p)
{
    // Built byte by byte, low byte first, because payloads of 2 or 26 bytes leave the following
    // commands at odd addresses.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
static int32_t I32(const uint8_t *p) { return int32_t(U32(p)); }
static float F32(const uint8_t *p)
{
    const uint32_t bits = U32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
static void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

static SequencerData *Data(QKGameObject *object) { return reinterpret_cast<SequencerData *>(object->data); }

static uint8_t *Image(const SequencerData *d, uint32_t *size)
{
    if (d->memory == QK_MEMORY_NONE) {
        *size = 0;
        return nullptr;
    }
    *size = QKMemoryGetSize(d->memory);
    return static_cast<uint8_t *>(QKMemoryGetPointer(d->memory));
}

const uint8_t *SequencerImage(const QKGameObject *object, uint32_t *size)
{
    return Image(reinterpret_cast<const SequencerData *>(object->data), size);
}

// Gives 0 without an image. A rewound sequence with no image therefore has its index equal to the
// count, which the update takes as finished.
static uint32_t Count(const SequencerData *d)
{
    uint32_t size;
    const uint8_t *image = Image(d, &size);
    return image && size >= SEQUENCE_HEADER ? U32(image + 4) : 0;
}

// The current sequence's image, for the ramp and the shape slots.
static uint8_t *CurrentImage()
{
    if (!gCurrentSequencer) return nullptr;
    uint32_t size;
    return Image(Data(gCurrentSequencer), &size);
}

// ---- the check

// Payload sizes by opcode; 0 for opcodes whose payload is checked by its
// own reader (replay, camera path and car-path blocks) or carries nothing.
static const uint32_t kPayloadSize[SEQ_OP_COUNT] = {0, 8, 4, 92, 0, 4, 4, 8, 0, 4, 0, 72, 0, 2, 0, 8, 0, 2, 0, 4, 4, 26, 52};
// Indexed by opcode like the payload sizes above, so both tables must keep the order of the
// opcodes.
static const char *const kOpNames[SEQ_OP_COUNT] = {
    "replay",       "speed",      "camera mode", "camera shot",   "camera path",   "view car",
    "sample",       "shapes",     "nop",         "text panel",    "lesson prompt", "race scene",
    "end",          "car flag clear", "lesson start", "speech",   "car-path scene", "car flag set",
    "lesson garage", "preload cars", "leave",    "scene settings", "tyre temperatures"};

// Walks the commands once and writes the first problem into why. It returns 1 only if every header
// and payload lies inside the image. A header with a count of 0 passes as an empty sequence.
uint32_t SequenceCheck(const uint8_t *image, uint32_t size, const char *file, char *why, uint32_t whySize)
{
    if (!image || size < SEQUENCE_HEADER) {
        std::snprintf(why, whySize, "Sequencer: \"%s\" is %u bytes, shorter than its 12-byte header", file, size);
        return 0;
    }
    const uint32_t count = U32(image + 4);
    if (count > SEQUENCE_MAX_COMMANDS) {
        std::snprintf(why, whySize, "Sequencer: \"%s\": command count %u is above %u", file, count,
                      uint32_t(SEQUENCE_MAX_COMMANDS));
        return 0;
    }
    uint32_t at = SEQUENCE_HEADER;
    for (uint32_t i = 0; i < count; i++) {
        // The subtraction cannot wrap, because at never passes size: a payload is compared with
        // the bytes left before it is added.
        if (size - at < SEQUENCE_COMMAND_HEADER) {
            std::snprintf(why, whySize, "Sequencer: \"%s\": command count %u: command %u lies past the file's %u bytes",
                          file, count, i, size);
            return 0;
        }
        const uint32_t op = U32(image + at), payload = U32(image + at + 8);
        at += SEQUENCE_COMMAND_HEADER;
        // Compared with the bytes left rather than adding payload to at, since a huge payload size
        // would wrap the sum and pass.
        if (payload > size - at) {
            std::snprintf(why, whySize, "Sequencer: \"%s\": command %u: payload size %u runs past the file's %u bytes",
                          file, i, payload, size);
            return 0;
        }
        const uint8_t *p = image + at;
        at += payload;
        if (op >= SEQ_OP_COUNT) continue;  // skipped when played
        if (payload < kPayloadSize[op]) {
            std::snprintf(why, whySize, "Sequencer: \"%s\": command %u (%s): payload size %u is below %u", file, i,
                          kOpNames[op], payload, kPayloadSize[op]);
            return 0;
        }
        // The track folder is the 64 bytes from payload offset 4; a zero among them is required
        // because it is later used as a C string.
        if (op == SEQ_RACE_SCENE && !std::memchr(p + 4, 0, 64)) {
            std::snprintf(why, whySize, "Sequencer: \"%s\": command %u (race scene): track folder has no end", file, i);
            return 0;
        }
        if (op == SEQ_SHAPES) {
            char shape[160];
            if (!ShapeListCheck(p, payload, shape, sizeof shape)) {
                std::snprintf(why, whySize, "Sequencer: \"%s\": command %u (shapes): %s", file, i, shape);
                return 0;
            }
        }
    }
    return 1;
}

// ---- the clock

static QKWorld *ActiveWorld() { return gActiveWorld ? gActiveWorld : &gGameWorld; }

// The ramp's command: time T, target s1, duration d.
static bool Ramp(uint32_t *T, float *s1, uint32_t *d)
{
    const uint8_t *image = CurrentImage();
    // The outputs are written only when this returns true. The offsets count from the command's
    // start: 4 is its time, 12 and 16 are the two payload words after the 12-byte header.
    if (!gSequenceRamp || !image) return false;
    *T = U32(image + gSequenceRamp + 4);
    *s1 = F32(image + gSequenceRamp + 12);
    *d = U32(image + gSequenceRamp + 16);
    return true;
}

static uint32_t StartTime() { return gCurrentSequencer ? Data(gCurrentSequencer)->start : 0; }

// How far the ramp has come at system time t, held to 0..1. With a start of 1000, T = 500 and d =
// 200, the time 1600 gives 100 / 200 = 0.5. The signed difference makes a time before the ramp
// negative, hence 0, instead of a huge number.
static float RampFraction(uint32_t t, uint32_t T, uint32_t d)
{
    if (d == 0) return 1.0f;
    const float p = float(int32_t(t - StartTime() - T)) / float(d);
    return p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
}

// Speed 1 skips the floating-point step, so normal play keeps exact milliseconds.
static int64_t Times(int64_t e, float s) { return s == 1.0f ? e : int64_t(double(e) * double(s)); }

uint32_t SequencerGetTime(uint32_t t)
{
    const int64_t e = int32_t(t - gSequenceBaseSystemTime);
    const float s = gSequenceSpeed;
    int64_t r;
    uint32_t T, d;
    float s1;
    if (!Ramp(&T, &s1, &d)) {
        r = int64_t(gSequenceBaseWorldTime) + Times(e, s);
    } else if (e <= int64_t(d)) {
        const float sn = s + RampFraction(t, T, d) * (s1 - s);
        // Half of the elapsed time, rounded down for negative values too: -3 gives -2, where plain
        // division would give -1.
        const int64_t half = e >= 0 ? e / 2 : -((-e + 1) / 2);
        r = int64_t(gSequenceBaseWorldTime) + int64_t(float(half) * (s + sn));
    } else {
        // The speed command rounds durations up to whole hundreds, so d / 2 loses nothing here.
        r = int64_t(gSequenceBaseWorldTime) + int64_t(float(d / 2) * (s + s1)) + Times(e - d, s1);
    }
    // A time before the world's zero is held at 0, as the unsigned result would otherwise wrap to
    // a huge time.
    return r < 0 ? 0 : uint32_t(r);
}

float SequencerGetSpeed(uint32_t t)
{
    uint32_t T, d;
    float s1;
    if (!Ramp(&T, &s1, &d)) return gSequenceSpeed;
    if (d == 0) return s1;
    return gSequenceSpeed + RampFraction(t, T, d) * (s1 - gSequenceSpeed);
}

// Makes the present moment the new base, so that a speed change bends the clock without a jump.
// Both values are worked out from the old bases before any is replaced; the time depends on the
// speed, so the new speed must not be stored first.
void SequencerRebase()
{
    const uint32_t t = gSystemWorld.clock.current;
    const float s = SequencerGetSpeed(t);
    gSequenceBaseWorldTime = SequencerGetTime(t);
    gSequenceSpeed = s;
    gSequenceBaseSystemTime = t;
}

// After a load: the loading time is dropped from both clocks.
static void RebaseAfterLoading()
{
    // A ramp still running is dropped here, because its progress is measured in system time and
    // the bases it started from are replaced below.
    gSequenceRamp = 0;
    gSystemWorld.clock.time = gSystemWorld.clock.current;
    QKTimerResync(&gSystemWorld.clock);
    gSequenceBaseSystemTime = gSystemWorld.clock.current;
    gSequenceBaseWorldTime = ActiveWorld()->clock.current;
}

// Needs a current sequencer, which both callers test first. A frozen sequence holds the world at
// its present time; otherwise the time follows from the system clock through the bases and the
// speed.
static void SyncActiveWorld()
{
    QKWorld *w = ActiveWorld();
    w->clock.time = (Data(gCurrentSequencer)->flags & SEQUENCER_FROZEN) ? w->clock.current
                                                                        : SequencerGetTime(gSystemWorld.clock.time);
    QKTimerResync(&w->clock);
}

void SequencerSyncClock()
{
    // A paused sequence leaves the world's clock alone, so that others may run it meanwhile.
    if (!gCurrentSequencer || (Data(gCurrentSequencer)->flags & SEQUENCER_PAUSED)) return;
    SyncActiveWorld();
}

// ---- pause, freeze, shift

void SequencerPause(int32_t on)
{
    if (!gCurrentSequencer) return;
    SequencerData *d = Data(gCurrentSequencer);
    if (on) {
        d->flags |= SEQUENCER_PAUSED;
        sPausedVolume = QKSoundGetCategoryLimit(1);
        QKSoundSetCategoryLimit(1, 1.0f);
    } else {
        d->flags &= uint16_t(~SEQUENCER_PAUSED);
        gSequenceBaseSystemTime = gSystemWorld.clock.current;
        gSequenceBaseWorldTime = ActiveWorld()->clock.current;
        QKSoundSetCategoryLimit(1, sPausedVolume);
    }
}

// Stops the clock rates of the active world and of the game world, which may be the same one. The
// bases are not touched here: while the flag is set, the update moves them along on each tick.
void SequencerFreeze(uint32_t on)
{
    if (!gCurrentSequencer) return;
    SequencerData *d = Data(gCurrentSequencer);
    if (on)
        d->flags |= SEQUENCER_FROZEN;
    else
        d->flags &= uint16_t(~SEQUENCER_FROZEN);
    ActiveWorld()->clock.rate = on ? 0.0f : 1.0f;
    gGameWorld.clock.rate = on ? 0.0f : 1.0f;
}

uint32_t SequencerIsFrozen() { return gCurrentSequencer && (Data(gCurrentSequencer)->flags & SEQUENCER_FROZEN) ? 1 : 0; }

// Moving the system base back makes more time seem to have passed, so a positive ms advances the
// sequence's world time and a negative one holds it back.
void SequencerShiftBase(int32_t ms) { gSequenceBaseSystemTime -= uint32_t(ms); }

// ---- speech and subtitles

static void PlayQueued()
{
    gSequenceSubtitleLine = gSequenceSampleQueue[0];
    const SequencerData *d = gCurrentSequencer ? Data(gCurrentSequencer) : nullptr;
    sSpeechPlaying = d && d->bank != QK_MEMORY_NONE ? QKSoundPlay(QK_NO_OBJECT, d->bank, uint32_t(gSequenceSampleQueue[0]), &kSpeechParams)
                                       : nullptr;
}

// Used after the flagged sounds are stopped. With the count at zero, a late end callback returns
// without starting anything.
static void EmptySpeech()
{
    gSequenceSampleCount = 0;
    sSpeechPlaying = nullptr;
}

// Drops the sample that ended and plays the next: a queue of 5, 6, 7 becomes 6, 7 and sample 6
// starts. Comparing the instance keeps a callback from an earlier sound from removing an entry
// that is still playing.
void SequencerSampleEnded(SoundInstance *instance)
{
    if (gSequenceSampleCount == 0 || instance != sSpeechPlaying) return;
    std::memmove(gSequenceSampleQueue, gSequenceSampleQueue + 1, (gSequenceSampleCount - 1) * sizeof(int32_t));
    sSpeechPlaying = nullptr;
    if (--gSequenceSampleCount > 0) PlayQueued();
}

const char *SequencerSubtitleLine()
{
    if (gSequenceSampleCount == 0 || gSequenceSubtitleLine < 0 || uint32_t(gSequenceSubtitleLine) >= gSequenceSubtitleCount)
        return nullptr;
    return gSequenceSubtitles[gSequenceSubtitleLine];
}

void SequencerFreeSubtitles()
{
    if (sSubtitleText != QK_MEMORY_NONE) QKMemoryFree(sSubtitleText);
    sSubtitleText = QK_MEMORY_NONE;
    gSequenceSubtitleCount = 0;
}

// Loads name.txt and splits it into lines in place. The count is cleared first, so a missing file
// leaves no old lines to be shown.
void SequencerLoadSubtitles(const char *name)
{
    gSequenceSubtitleCount = 0;
    char file[QK_FILE_NAME_SIZE];
    const int n = std::snprintf(file, sizeof file, "%s.txt", name);
    if (n < 0 || size_t(n) >= sizeof file) return;
    QKFileDescriptor fd = QKFileOpen(file);
    if (fd == QK_INDEX_NONE) return;
    if (!QKFileExists(fd)) {
        QKFileClose(fd);
        return;
    }
    SequencerFreeSubtitles();
    QKMemoryHandle text = QKFileLoad(fd);
    QKFileClose(fd);
    if (text == QK_MEMORY_NONE) return;
    QKFileWaitLoaded(text);
    // One byte more for the end of the last line.
    const uint32_t size = QKMemoryGetSize(text);
    // The pointer is taken only after the resize, since growing the block may move it.
    QKMemoryResize(text, size + 1);
    char *c = static_cast<char *>(QKMemoryGetPointer(text));
    c[size] = 0;
    sSubtitleText = text;
    uint32_t i = 0;
    while (i < size) {
        if (gSequenceSubtitleCount < SEQUENCE_SUBTITLE_LINES) gSequenceSubtitles[gSequenceSubtitleCount++] = c + i;
        while (i < size && c[i] != '\r') i++;
        // A carriage return ends a line and becomes its terminator; a line feed right after it is
        // skipped. A line feed alone does not end a line.
        if (i < size) c[i++] = 0;
        if (i < size && c[i] == '\n') i++;
    }
}

// ---- scene builders

static void PostLaunchAction(uint32_t action)
{
    gFrontEndLaunchAction = action;
    // State 2 is left as it is; the new action is stored all the same.
    if (gFrontEndLaunchState != 2) gFrontEndLaunchState = 1;
}

static void HoldCars()
{
    if (gSequenceCarsHeld) return;
    GameControlAcquireCarResources();
    gSequenceCarsHeld = 1;
}

static void ReleaseCars()
{
    if (!gSequenceCarsHeld) return;
    GameControlReleaseCarResources();
    gSequenceCarsHeld = 0;
}

// Clears the way for a new scene. The cars are held before the old race stops, and the scene
// builders release them after building, so the hold spans the gap. It leaves the active world
// selected, so callers must select the previous one again on each way out.
static void Stop()
{
    gSequenceFlags &= ~0x6u;
    HoldCars();
    MainStopRaceWorld();
    QKGameObjectSelectWorld(ActiveWorld());
}

// Runs whole main-loop frames until no model is pending. The frame limit ends the wait even if a
// model never arrives, and the raised loading depth marks these frames as part of a load.
static void WaitForModels()
{
    gLoadingDepth++;
    for (uint32_t frames = 0; QK3DModelsPending() && frames < 100000; frames++) MainFrame();
    gLoadingDepth--;
}

static void WaitForLoading()
{
    WaitForModels();
    RebaseAfterLoading();
}

static QKGameObject *FindObject(QKWorld *world, const QKGameObjectClass *c)
{
    for (QKGameObject *o = world->head; o; o = o->next)
        if (o->objectClass == c) return o;
    return nullptr;
}

static void FollowViewedCar()
{
    if (gViewedDriver < 0 || gViewedDriver >= int32_t(GAMECONTROL_SLOTS) || !gMainView) return;
    ViewAttachCamera(gMainView, gDriverSlots[gViewedDriver].carObject, -1);
}

static void SetListener(uint32_t on)
{
    if (gMainView) ViewSetListener(gMainView, on);
}

// The running race is stopped before the block is read, so a refused block leaves no race running;
// that path only undoes the hold and the world selection.
static void ReplayScene(const uint8_t *payload, uint32_t size, QKWorld *previous)
{
    Stop();
    if (ReplayLoadBlock(payload, size) == REPLAY_REFUSED) {
        ReleaseCars();
        QKGameObjectSelectWorld(previous);
        return;
    }
    gGameMode = 6;
    gReplayPauseAtEnd = 0;
    const uint32_t restoring = gReplayRestoring;
    // Raised only around the start of playback, then put back to what it was, so an outer restore
    // keeps its own setting.
    gReplayRestoring = 1;
    ReplayStartPlayback(ReplayFirstTime());
    gReplayRestoring = restoring;
    WaitForLoading();
    ReleaseCars();
    FollowViewedCar();
    QKGameObjectSelectWorld(previous);
    RebaseAfterLoading();
}

// The payload holds the opponent count at 0, the track folder at 4 and the track variant at 68,
// which makes its 72 bytes. The opponent count also serves as the player's grid slot.
static void RaceScene(const uint8_t *payload, QKWorld *previous)
{
    Stop();
    const uint32_t opponents = U32(payload);
    gGameOptions[20] = opponents;
    gPlayerGridSlot = int32_t(opponents);
    gRaceOptions[0] = 0x4F879u;
    FrontEndApplyDifficulty(0);
    gGameMode = 3;
    gRaceLaps = 10;
    gSessionFlags = SessionGetFlags(gCurrentSession);
    SessionSetRaceOptions(gCurrentSession);
    gLoadingDepth++;
    char folder[65];
    std::memcpy(folder, payload + 4, 64);
    folder[64] = 0;
    const SeasonTrackRecord *track = FrontEndFindTrack(folder, I32(payload + 68));
    // The record must lie inside the season's track table before anything is loaded from it. On
    // failure the loading depth, the held cars and the world selection are undone; the current
    // event has not been changed yet.
    if (!gSeason.tracks || track < gSeason.tracks || track >= gSeason.tracks + gSeason.trackCount) {
        QKDebugPrint("Sequencer: race scene on \"%s\" variant %d: no such track record", folder, I32(payload + 68));
        gLoadingDepth--;
        ReleaseCars();
        QKGameObjectSelectWorld(previous);
        return;
    }
    gCurrentTrackRecord = track;
    SessionLoadTrack(I32(payload + 68));
    const uint32_t event = gCurrentEvent;
    // Points one past the season's last event while the race objects are created, so they do not
    // take the settings of the event being played. The real index comes back below.
    gCurrentEvent = gSeason.eventCount;
    SetListener(0);
    QKWorld *w = ActiveWorld();
    w->runDepth++;
    SessionCreateRaceObjects(0, SESSION_RACE);
    if (QKGameObject *rc = FindObject(w, &gRaceControlClass)) RaceControlSessionStart(rc, SESSION_RACE);
    w->runDepth--;
    gLoadingDepth--;
    gCurrentEvent = event;
    ReleaseCars();
    FollowViewedCar();
    QKGameObjectSelectWorld(previous);
    WaitForModels();
    RebaseAfterLoading();
    SetListener(1);
}

// The race as the recording found it. Older blocks know only that the
// race runs: the cars in the pit lane (marker range 1 on route 1) are put
// on their pit modes. Format 5 and later carry the race state, each active
// car's procedure state (its AI mode) and, from 7, the first car's pit
// plan.
void SequencerApplyCarPathRaceState()
{
    uint32_t extraSize = 0;
    const uint8_t *extra = CarPathExtra(&extraSize);
    // Without the recorded state, a car counts as being in the pits only if it is on route 1 and
    // inside the marker range. A human car there also switches the game mode and gets no pit menu.
    if (gCarPathFormat < 5 || !extra) {
        RaceControlSetState(RACE_STATE_RACING);
        const RaceNodeRange lane = RaceMarkerRange(1);
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
            if (!car || car->route != 1 || !RaceNodeInRange(lane, car->trackNode)) continue;
            if (car->flags & CAR_HUMAN) {
                gRaceOptions[0] |= 0x4000u;
                gGameMode = 2;
                car->procedure.flags |= RP_NO_MENU;
            }
            if (AIBState *ai = CarGetAIBState(car->handle)) {
                AIBSetMode(ai, RaceProcedureIsPaceCar(car) ? 9 : 8);
                AIBCheckAutoDrive(ai);
            }
        }
        return;
    }
    // Byte 180 is the race state and bytes 181 to 220 hold one state per car, hence the limit of
    // 40. They are matched by position, so the active cars must stand in the order of the
    // recording.
    RaceControlSetState(extra[180]);
    const int32_t cars = gActiveCount < 40 ? gActiveCount : 40;
    for (int32_t i = 0; i < cars; i++) {
        CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        AIBState *ai = car ? CarGetAIBState(car->handle) : nullptr;
        if (!ai) continue;
        const uint8_t state = extra[181 + i];
        AIBSetMode(ai, state);
        RaceProcedure *procedure = &car->procedure;
        if (state == RP_STATE_CAUTION_FOLLOW || state == RP_STATE_GRID) {
            procedure->lastLapSeen = int8_t(RaceProcedureCurrentLap(procedure));
        } else if (state == RP_STATE_BOX_APPROACH) {
            // As the pit lane's entry leaves a car on its way to the box: the
            // box as its target, the target's braking stretch marked entered.
            AIBSetPitStopTarget(car);
            if (BehaviourNode *target = ai->slots[AIB_SLOT_PIT_BOX]) target->params[0] |= STOP_BRAKING;
            PitPlanEntry plan = PitPlanGet(gActiveSlots[i]);
            // Each car on its way to the box starts from a full service with all fractions at 1.
            // The recorded plan then replaces this for the first car alone, and only if the block
            // reaches byte 247, the end of the wing trim.
            plan.plan = PIT_PLAN_TYRES | PIT_PLAN_REPAIR | PIT_PLAN_FUEL;
            plan.keptFuel = 1.0f;
            plan.fuel = 1.0f;
            if (i == 0 && gCarPathFormat >= 7 && extraSize >= 248) {
                // Read from the file: the services known, the fractions
                // and the trim held to their ranges (NaN to the low end).
                auto held = [](float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; };
                // Only the low five bits are kept, so unknown service bits in the file cannot
                // reach the pit plan.
                plan.plan = uint8_t(extra[232] & 0x1fu);
                plan.allowed = extra[233];
                plan.keptFuel = held(F32(extra + 236), 0.0f, 1.0f);
                plan.fuel = held(F32(extra + 240), 0.0f, 1.0f);
                plan.wingTrim = held(F32(extra + 244), -0.5f, 0.5f);
            }
            PitPlanPut(gActiveSlots[i], plan);
            procedure->requestKind = 2;
            // The flags are replaced, not added to, so those from the car's earlier state are
            // gone. Only the first car gets the pit objects.
            procedure->flags = RaceProcedurePitZone(procedure) | RP_ACTIVE | (i == 0 ? RP_PIT_OBJECTS : 0u);
        }
    }
}

static void CarPathScene(const uint8_t *payload, uint32_t size, QKWorld *previous)
{
    // Unlike the replay scene, a block refused here returns before anything is stopped, and the
    // running race goes on.
    if (!CarPathStart(payload, size)) return;
    if (size < 1024) return;
    // Sets bit 0x2 and clears 0x4. The common stop helper would clear both, so its other steps are
    // written out here.
    gSequenceFlags = (gSequenceFlags & ~0x4u) | 0x2u;
    HoldCars();
    MainStopRaceWorld();
    QKGameObjectSelectWorld(ActiveWorld());
    const uint32_t *h = gCarPathHeader;
    gGameOptions[20] = h[2];
    gPlayerGridSlot = int32_t(h[2]);
    const uint32_t replaced = gReplacedDriver;
    gReplacedDriver = h[1];
    gRaceOptions[1] = h[5];
    // Merges the present and recorded options. Bit 0x100000, which the scene settings command
    // controls, is taken from the present value and masked out of the recorded one, so it survives
    // the scene change.
    gRaceOptions[0] = (gRaceOptions[0] & 0xD00000u) | (h[4] & ~0x510000u) | 0x1200000u;
    FrontEndApplyDifficulty(2);
    gSessionFlags = SessionGetFlags(SESSION_MASTERCLASS);
    gGameMode = 6;
    gAISpeedFactor = 1.0f;
    gRaceLaps = 20;
    if (gMainView) ViewAttachCamera(gMainView, QK_NO_OBJECT, -1);
    const uint32_t event = gCurrentEvent;
    gCurrentEvent = gSeason.eventCount;
    SetListener(0);
    QKWorld *w = ActiveWorld();
    w->runDepth++;
    gLoadingDepth++;
    SessionCreateRaceObjects(1, int32_t(h[3]));
    QKGameObject *rc = FindObject(w, &gRaceControlClass);
    if (rc) RaceControlSessionStart(rc, int32_t(h[3]));
    uint32_t extraSize = 0;
    const uint8_t *extra = CarPathExtra(&extraSize);
    // The restore reads from byte 221, right after the 40 car states; the size test for 226 makes
    // sure that five bytes are there.
    if (gCarPathFormat >= 5 && extra && extraSize >= 226 && !SafetyCarsRestore(extra + 221))
        QKDebugPrint("Sequencer: the car-path block's incident vehicles are refused; they start afresh.");
    CarPathPlay();
    gLoadingDepth--;
    w->runDepth--;
    ReleaseCars();
    QKGameObjectSelectWorld(previous);
    if (rc) RaceControlClearStartFlags(rc);
    // Applied after the session start and the clearing of its start flags, so the recorded race
    // state has the last word.
    SequencerApplyCarPathRaceState();
    WaitForLoading();
    // The bases have just been renewed, so the world's clock is brought in line at once instead of
    // at the next sync. A paused sequence keeps its clock.
    if (gCurrentSequencer && !(Data(gCurrentSequencer)->flags & SEQUENCER_PAUSED)) SyncActiveWorld();
    SetListener(1);
    gCurrentEvent = event;
    gReplacedDriver = replaced;
    CameraSetMode(20);
}

// Loads or frees the car data for the first n entries of the record past the season's events, and
// for team 0 as well. Both directions run the same walk, so the free matches the load as long as
// the command's offset is kept.
static void PreloadCars(uint32_t command, uint32_t load)
{
    // One offset is remembered for the later free, so a second preload is ignored while the first
    // is held.
    if (load && sPreloadedCars) return;
    const uint8_t *image = CurrentImage();
    if (!image) return;
    const uint32_t n = U32(image + command + SEQUENCE_COMMAND_HEADER);
    SetListener(0);
    QKWorld *w = ActiveWorld();
    w->runDepth++;
    const uint32_t event = gCurrentEvent;
    gCurrentEvent = gSeason.eventCount;
    const SeasonEventRecord *extra = SeasonEvent(gCurrentEvent);
    const uint32_t base = gCurrentTrackRecord ? gCurrentTrackRecord->carDataBase : 0;
    auto one = [&](const SeasonTeamRecord *team) {
        CarResourceEntry entry;
        GameControlFillCarEntry(team, int32_t(base + team->carDataId), &entry);
        if (load)
            GameControlLoadCarEntry(&entry);
        else
            GameControlFreeCarEntry(&entry);
    };
    for (uint32_t i = 0; extra && i < n && i < uint32_t(extra->fieldSize); i++) {
        const int32_t team = SeasonEventTeam(extra, i);
        if (const SeasonTeamRecord *record = team >= 0 ? SeasonTeam(uint32_t(team)) : nullptr) one(record);
    }
    if (gSeason.teamCount) one(&gSeason.teams[0]);
    w->runDepth--;
    sPreloadedCars = load ? command : 0;
    WaitForLoading();
    SetListener(1);
    gCurrentEvent = event;
}

static void ApplySceneSettings(const uint8_t *p)
{
    if (gMainView && gMainView->camera != QK_NO_OBJECT) {
        // The low 16 bits of the handle pick the record. Comparing the full handle then rejects a
        // record that has since been reused for another object.
        QKGameObject *camera = QKGameObjectGetRecord(gMainView->camera & 0xffffu);
        if (camera && camera->objectClass && camera->handle == gMainView->camera) CameraSetCurrent(camera);
    }
    const uint32_t layout = U32(p + 4);
    // Layout 0 in the file stands for no layout of its own and becomes -1.
    gHudLayout = layout == 0 ? -1 : int32_t(layout);
    if (gMainView) HudPanelsApplyLayout(gMainView, gHudLayout);
    gSpeechMute = (p[0] & 1) ? 0 : 1;
    if (p[0] & 2)
        gRaceOptions[0] |= 0x100000u;
    else
        gRaceOptions[0] &= ~0x100000u;
    gCrowdExcitement.level = F32(p + 8);
    gCrowdExcitement.target = F32(p + 12);
    QKSoundSetCategoryLimit(1, F32(p + 16));
    const int32_t group = I32(p + 20);
    gCameraSequenceTVGroups = group == -1 ? 0 : uint32_t(group);
    // Read as signed bytes, so 0xFF is slot -1 and breaks nothing. Kinds 1 to 6 map through the
    // table to parts 1, 2, 3, 4, 7 and 8, so kind 5 breaks part 7.
    const int8_t slot = int8_t(p[24]), kind = int8_t(p[25]);
    static const int32_t kParts[7] = {0, 1, 2, 3, 4, 7, 8};
    if (slot >= 0 && kind >= 1 && kind <= 6)
        if (CarRecord *car = GameControlSlotCar(slot)) CarBreakPart(car, kParts[kind]);
}

// ---- ending

static uint32_t LeadsToTest() { return gMasterclassActive && !gMasterclassStepSkippable; }

// Ends the sequence by what the session needs next. In the front end with restart set it starts
// over; in other cases a launch action or session request is posted and the position moves to the
// end, so no further command is performed. A refused or skipped sequence passes restart as false.
static void End(QKGameObject *object, bool restart)
{
    QKSoundStopFlagged();
    EmptySpeech();
    SequencerData *d = Data(object);
    switch (gCurrentSession) {
    case SESSION_FRONTEND:
        if (restart) {
            SequencerRestart(object);
            return;
        }
        break;
    case SESSION_RACE_INTRO: PostLaunchAction(9); break;
    // Launch action 10 asks for no session here: the demo would stand on
    // its last frame. It leaves for the front end, which prints its report.
    case SESSION_TIMEDEMO: gPendingSessionRequest = 1; break;
    case SESSION_PODIUM:
        FrontEndClosePage();
        gInRaceMenuState = 0;
        PostLaunchAction(gSeasonMode ? 13 : 21);
        break;
    default: PostLaunchAction(10); break;
    }
    uint32_t size;
    Image(d, &size);
    // The index equal to the count is the mark of a finished sequence. Without an image both are
    // 0, so this holds for a refused file too.
    d->index = int16_t(Count(d));
    d->next = size;
}

// ---- commands

static void Perform(QKGameObject *object, uint32_t at)
{
    SequencerData *d = Data(object);
    uint32_t size;
    uint8_t *image = Image(d, &size);
    const uint32_t op = U32(image + at), time = U32(image + at + 4), payloadSize = U32(image + at + 8);
    uint8_t *p = image + at + SEQUENCE_COMMAND_HEADER;
    if (gSequencerCommandHook && op < SEQ_OP_COUNT) gSequencerCommandHook(op, time);
    QKWorld *previous = gQKCurrentWorld;
    switch (op) {
    case SEQ_REPLAY: ReplayScene(p, payloadSize, previous); break;
    case SEQ_SPEED: {
        // The time up to now is fixed at the old speed first; otherwise the new speed would also
        // apply to time already played.
        SequencerRebase();
        const uint32_t duration = U32(p + 4);
        if (duration == 0) {
            gSequenceSpeed = F32(p);
            gSequenceRamp = 0;
        } else {
            // The duration is rounded up to whole hundreds, 250 to 300, and written back into the
            // image, where the ramp reads it. A replay after a restart finds 300 and leaves it
            // unchanged.
            PutU32(p + 4, (duration + 99u) / 100u * 100u);
            gSequenceRamp = at;
        }
        break;
    }
    case SEQ_CAMERA_MODE: {
        uint32_t mode = U32(p);
        if (mode == CAMERA_MODE_IN_CAR && LeadsToTest()) mode = gPreferredCameraMode;
        CameraSetMode(mode);
        break;
    }
    case SEQ_CAMERA_SHOT: {
        CameraShot shot;
        std::memcpy(&shot, p, sizeof shot);
        CameraSetCustomShot(&shot);
        break;
    }
    case SEQ_CAMERA_PATH:
        if (CameraSetCustomPath(p, payloadSize, "sequence camera path")) CameraSetMode(CAMERA_MODE_PATH);
        break;
    case SEQ_VIEW_CAR: {
        if (gActiveCount <= 0) break;
        const uint32_t n = U32(p);
        // A number beyond the active cars falls back to the first active one.
        const int32_t slot = gActiveSlots[n < uint32_t(gActiveCount) ? n : 0];
        gViewedDriver = slot;
        CameraSetTargetCar(gDriverSlots[slot].carObject);
        break;
    }
    case SEQ_SAMPLE:
        if (d->bank != QK_MEMORY_NONE && int32_t(U32(p)) >= 0 && int32_t(U32(p)) < QKSoundBankCount(d->bank))
            QKSoundPlay(QK_NO_OBJECT, d->bank, U32(p), &kSampleParams);
        break;
    case SEQ_SHAPES:
        // A payload that starts with two zero bytes clears the slots. Any other list takes the
        // first free slot, and is dropped if none is free.
        if (p[0] == 0 && p[1] == 0) {
            std::memset(gSequenceShapeSlots, 0, sizeof gSequenceShapeSlots);
            break;
        }
        for (uint32_t &slot : gSequenceShapeSlots)
            if (slot == 0) {
                slot = at;
                break;
            }
        break;
    case SEQ_TEXT_PANEL:
        gSequenceTextPanel = I32(p);
        gSequenceTextPanelShown = 1;
        break;
    case SEQ_LESSON_PROMPT:
        if (gMasterclassActive) MasterclassShowPrompt();
        break;
    case SEQ_RACE_SCENE: RaceScene(p, previous); break;
    case SEQ_END: End(object, true); break;
    case SEQ_CAR_FLAG_CLEAR:
    case SEQ_CAR_FLAG_SET: {
        const int32_t n = int8_t(p[0]);
        const bool set = op == SEQ_CAR_FLAG_SET;
        auto apply = [set](int32_t slot) {
            const QKObjectHandle car = gDriverSlots[slot].carObject;
            if (set)
                CarSetFlags(car, SEQUENCE_CAR_FLAG);
            else
                CarClearFlags(car, SEQUENCE_CAR_FLAG);
        };
        if (p[1]) {
            for (int32_t i = 0; i < gActiveCount; i++) apply(gActiveSlots[i]);
        } else if (n >= 0 && n < gActiveCount) {
            // Setting addresses the driver slot itself, clearing the active entry.
            apply(set ? n : gActiveSlots[n]);
        }
        break;
    }
    case SEQ_LESSON_START:
        if (gMasterclassActive) {
            FrontEndBindInputs();
            MasterclassSetupLesson();
        }
        break;
    case SEQ_SPEECH: {
        if (d->bank == QK_MEMORY_NONE) break;
        const uint32_t first = U32(p);
        const int32_t count = I32(p + 4);
        // Playback starts here only if the queue was empty. Otherwise a sample is already playing
        // and its end callback reaches the new ones in turn.
        const bool wasEmpty = gSequenceSampleCount == 0;
        uint32_t added = 0;
        // A full queue drops the rest.
        for (int32_t i = 0; i < count && gSequenceSampleCount < SEQUENCE_SAMPLE_QUEUE; i++, added++)
            gSequenceSampleQueue[gSequenceSampleCount++] = int32_t(first + uint32_t(i));
        if (wasEmpty && added) PlayQueued();
        break;
    }
    case SEQ_CAR_PATH_SCENE: CarPathScene(p, payloadSize, previous); break;
    case SEQ_LESSON_GARAGE:
        if (gMasterclassActive) MasterclassOpenGarage();
        break;
    case SEQ_PRELOAD_CARS: PreloadCars(at, 1); break;
    case SEQ_LEAVE:
        if (U32(p) == 0) PostLaunchAction(30);
        break;
    case SEQ_SCENE_SETTINGS: ApplySceneSettings(p); break;
    case SEQ_TYRE_TEMPS: {
        const uint32_t slot = U32(p);
        CarRecord *car = slot < GAMECONTROL_SLOTS ? GameControlSlotCar(int32_t(slot)) : nullptr;
        if (!car) break;
        // Three readings for each of the four wheels follow the slot number. The last one, wheel 3
        // and reading 2, lies at offset 4 + 44 = 48, which fills the 52-byte payload.
        for (uint32_t w = 0; w < 4; w++)
            for (uint32_t k = 0; k < 3; k++) car->tyreTemperature[w][k] = float(I32(p + 4 + 4 * (3 * w + k)));
        break;
    }
    default: break;
    }
}

// ---- the object

static void Reset(QKGameObject *object)
{
    SequencerData *d = Data(object);
    QKWorld *previous = gQKCurrentWorld;
    QKGameObjectSelectWorld(ActiveWorld());
    d->start = object->due;
    d->next = SEQUENCE_HEADER;
    d->index = 0;
    gSequenceBaseSystemTime = gSystemWorld.clock.current;
    std::memset(gSequenceShapeSlots, 0, sizeof gSequenceShapeSlots);
    gSequenceSpeed = 1.0f;
    gSequenceBaseWorldTime = 0;
    gSequenceRamp = 0;
    HoldCars();
    MainStopRaceWorld();
    QKGameObjectSelectWorld(previous);
    gReplayState &= ~uint32_t(REPLAY_PAUSED_AT_END);
    if (gCurrentSession == SESSION_PODIUM) PodiumCreateScene();
}

void SequencerRestart(QKGameObject *object) { Reset(object); }

static void Create(QKGameObject *object, uint32_t)
{
    const SequencerCreateRecord *record = sPendingCreate;
    SequencerData *d = Data(object);
    std::memset(d, 0, sizeof *d);
    // Set to none before anything can fail, so the later cleanup never mistakes a zeroed field for
    // a loaded block.
    d->memory = QK_MEMORY_NONE;
    d->bank = QK_MEMORY_NONE;
    gCurrentSequencer = object;
    gSequenceTextPanelShown = 0;
    gSequenceTextPanel = -1;
    const char *file = "(in memory)";
    // A named file is loaded and owned here, so the destroy frees it. Memory handed over in the
    // record stays the caller's and is not freed.
    if (record && record->file) {
        file = record->file;
        d->flags |= SEQUENCER_OWNS_FILE;
        QKFileDescriptor fd = QKFileOpen(record->file);
        if (fd != QK_INDEX_NONE && QKFileExists(fd)) {
            d->memory = QKFileLoad(fd);
            if (d->memory != QK_MEMORY_NONE) QKFileWaitLoaded(d->memory);
        }
        if (fd != QK_INDEX_NONE) QKFileClose(fd);
        char bank[QK_FILE_NAME_SIZE];
        const char *base = record->name ? record->name : record->file;
        std::snprintf(bank, sizeof bank, "%s", base);
        char *dot = std::strrchr(bank, '.');
        const uint32_t language = gLanguage < LANGUAGE_COUNT ? gLanguage : 0;
        if (dot) {
            // Bank -1 asks for the bank that belongs to the sequence. The extension is replaced by
            // the language's audio letter, then by its text letter for the subtitles, so "a.seq"
            // gives "a." plus one letter. A bank given by the caller is used but not owned.
            if (record->bank == -1) {
                dot[0] = gLanguageLetters[LANGUAGE_LETTERS_AUDIO][language];
                dot[1] = 0;
                d->bank = QKSoundBankLoad(bank);
                
                d->flags |= SEQUENCER_OWNS_BANK;
                dot[0] = gLanguageLetters[LANGUAGE_LETTERS_TEXT][language];
                SequencerLoadSubtitles(bank);
            } else {
                d->bank = QKMemoryHandle(record->bank);
            }
        }
    } else if (record) {
        d->memory = record->memory;
    }
    uint32_t size;
    const uint8_t *image = Image(d, &size);
    char why[256];
    bool refused = false;
    if (!SequenceCheck(image, size, file, why, sizeof why)) {
        QKDebugPrint("%s; the sequence ends.", why);
        if (d->flags & SEQUENCER_OWNS_FILE && d->memory != QK_MEMORY_NONE) QKMemoryFree(d->memory);
        d->memory = QK_MEMORY_NONE;
        refused = true;
    }
    // The rewind comes before either branch, because it sets the position to the start and would
    // undo the end of a refused sequence. An accepted one updates at once, so commands already due
    // run during creation.
    Reset(object);
    QKWidgetsClearButtons();
    if (refused)
        End(object, false);
    else
        SequencerUpdate(object);
}

QKGameObject *SequencerCreate(const SequencerCreateRecord *record)
{
    // The class must be registered before an object of it can be made; until then the caller gets
    // null.
    if (gSequencerClass.classId == QKCLASS_UNREGISTERED) return nullptr;
    sPendingCreate = record;
    QKGameObject *o = QKGameObjectCreate(&gSequencerClass, 0);
    sPendingCreate = nullptr;
    gSequenceObject = o ? o->handle : QK_NO_OBJECT;
    return o;
}

static bool MaySkip()
{
    if (gCurrentSession == SESSION_RACE_INTRO) return true;
    return gCurrentSession == SESSION_MASTERCLASS && !LeadsToTest();
}

void SequencerUpdate(QKGameObject *object)
{
    SequencerData *d = Data(object);
    // While paused or frozen, the start and the system base move on by one period each tick. The
    // difference between now and the start stays the same, so no command falls due meanwhile.
    if (d->flags & (SEQUENCER_PAUSED | SEQUENCER_FROZEN)) {
        d->start += SEQUENCE_PERIOD;
        gSequenceBaseSystemTime += SEQUENCE_PERIOD;
        return;
    }
    // The accept press is taken last, so it is left for others when skipping is not allowed or the
    // sequence has already finished.
    if (MaySkip() && uint32_t(d->index) != Count(d) && QKWidgetsTakeAccept()) {
        End(object, false);
        return;
    }
    const uint32_t now = gSystemWorld.clock.current;
    while (uint32_t(d->index) != Count(d)) {
        uint32_t size;
        const uint8_t *image = Image(d, &size);
        const uint32_t at = d->next;
        // Commands run in file order: one with a later time also holds back those behind it, even
        // if they are due.
        if (U32(image + at + 4) > now - d->start) break;
        // Moved on before the command is performed, since a restart inside it sets the position
        // anew and would otherwise be overwritten.
        d->next = at + SEQUENCE_COMMAND_HEADER + U32(image + at + 8);
        d->index++;
        Perform(object, at);
        // The command may have replaced this sequencer, paused it or frozen it, and then the rest
        // must wait. The current object is tested first, so the flags are read only if it is still
        // this one.
        if (gCurrentSequencer != object || (d->flags & (SEQUENCER_PAUSED | SEQUENCER_FROZEN))) break;
    }
    // Worked out again from the start, because a restart in the loop may have moved it.
    const uint32_t elapsed = now - d->start;
    const uint8_t *image = CurrentImage();
    for (uint32_t &slot : gSequenceShapeSlots) {
        if (!slot || !image) continue;
        const uint8_t *command = image + slot;
        // A slot is freed once its list has run for its full duration, or if its offset no longer
        // leads to a shape command.
        if (U32(command) != SEQ_SHAPES ||
            elapsed - U32(command + 4) > ShapeListDuration(command + SEQUENCE_COMMAND_HEADER))
            slot = 0;
    }
    uint32_t T, rampDuration;
    float s1;
    // When the ramp is over, its end becomes the new base and its final speed the plain speed.
    // Clearing the ramp after both values are read keeps the clock continuous.
    if (gCurrentSequencer == object && Ramp(&T, &s1, &rampDuration) && elapsed >= T + rampDuration) {
        const uint32_t t = gSystemWorld.clock.current;
        const float s = SequencerGetSpeed(t);
        gSequenceBaseWorldTime = SequencerGetTime(t);
        gSequenceSpeed = s;
        gSequenceBaseSystemTime = t;
        gSequenceRamp = 0;
    }
}

void SequencerDraw(QKGameObject *object, uint32_t renderTime)
{
    if (object != gCurrentSequencer || gFrontEndCurtainState != 0) return;
    const SequencerData *d = Data(object);
    const int32_t age = int32_t(renderTime - d->start);
    // A render time before the start counts as 0 instead of wrapping to a huge age.
    const uint32_t a = age < 0 ? 0 : uint32_t(age);
    const uint8_t *image = CurrentImage();
    if (!image) return;
    for (uint32_t slot : gSequenceShapeSlots) {
        if (!slot || U32(image + slot) != SEQ_SHAPES) continue;
        const uint32_t T = U32(image + slot + 4);
        // Lists that begin after the render time are left out, which also keeps a - T from going
        // below zero.
        if (T <= a) ShapeListDraw(image + slot + SEQUENCE_COMMAND_HEADER, a - T);
    }
}

void SequencerDestroy(QKGameObject *object)
{
    SequencerData *d = Data(object);
    QKSoundStopFlagged();
    EmptySpeech();
    // Must come before the current sequencer is cleared, because the free reads its car count from
    // the current image.
    if (sPreloadedCars && gCurrentSequencer == object) PreloadCars(sPreloadedCars, 0);
    sPreloadedCars = 0;
    if (gCurrentSequencer == object) {
        gCurrentSequencer = nullptr;
        gSequenceRamp = 0;
        std::memset(gSequenceShapeSlots, 0, sizeof gSequenceShapeSlots);
    }
    // Cleared only if it still names this object, so a newer sequencer keeps its handle.
    if (gSequenceObject == object->handle) gSequenceObject = QK_NO_OBJECT;
    if ((d->flags & SEQUENCER_OWNS_FILE) && d->memory != QK_MEMORY_NONE) QKMemoryFree(d->memory);
    d->memory = QK_MEMORY_NONE;
    if ((d->flags & SEQUENCER_OWNS_BANK) && d->bank != QK_MEMORY_NONE) QKSoundBankFree(d->bank);
    // The subtitles came with the bank: kept past the sequence, their block
    // outlived the memory system at shut-down.
    if (d->flags & SEQUENCER_OWNS_BANK) SequencerFreeSubtitles();
    d->bank = QK_MEMORY_NONE;
    // Undoes what scene settings may have changed: the limit of sound category 1, the speech mute
    // and the camera groups. They would otherwise carry over into the next session.
    QKSoundSetCategoryLimit(1, 1.0f);
    FrontEndApplySoundOptions();
    gSpeechMute = 0;
    gCameraSequenceTVGroups = 0;
    gSequenceFlags &= ~0x6u;
    ReleaseCars();
}

static void ClassInit() { gCurrentSequencer = nullptr; }
static void ClassShutdown() {}

QKGameObjectClass gSequencerClass = {QKGOF_DRAW_PASS0, QKCLASS_UNREGISTERED, SequencerUpdate, SequencerDraw,
                                     Create, SequencerDestroy, nullptr, nullptr, ClassInit, ClassShutdown,
                                     SEQUENCE_PERIOD, "Sequencer", 0};
