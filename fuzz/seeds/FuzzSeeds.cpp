// Writes seed inputs for every fuzz target into <folder>/<target>/, from the
// demo-data writers (texture sets, sound banks, media) and from the engine's
// own writers (settings, object snapshots).
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "fuzz/FuzzTargets.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarPart.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/race/Standings.h"
#include "platform/dshow/dshow_encode.h"
#include "platform/win32/win32_file.h"
#include "tools/datagen/AITuningWriter.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/CarModelWriter.h"
#include "tools/datagen/DataGen.h"
#include "tools/datagen/Font3DWriter.h"
#include "tools/datagen/DriverFigureWriter.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/SplineWriter.h"
#include "tools/datagen/SoundBankWriter.h"
#include "tools/datagen/MasterclassWriter.h"
#include "tools/datagen/SequenceWriter.h"
#include "tools/datagen/SpeechBankWriter.h"
#include "tools/datagen/TextureSetWriter.h"
#include "tools/datagen/TrackDataWriter.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set once from the command line in main, before a writer runs, and read by Put.
std::filesystem::path sOut;
// Counts failures over all writers; main turns a count above zero into exit status 1.
int sFailed = 0;

// Stores one seed as <folder>/<target>/<name>. The folder is made on demand and a file of the same
// name is replaced, so a writer may run twice without harm.
void Put(const char *target, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::filesystem::path dir = sOut / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Reports a problem and returns, leaving the rest of the run to go on. It returns void so that a
// writer can leave with "return Fail(...)".
void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz_seeds: %s\n", what);
    sFailed++;
}

// Makes a 440 Hz sine as interleaved 16-bit samples. The integer division i / channels gives the
// frame number, so all channels of a frame get the same value: in stereo, samples 2 and 3 both
// belong to frame 1. The peak of 9000 stays well inside the int16_t range.
std::vector<int16_t> Tone(uint32_t frames, uint32_t channels, uint32_t rate)
{
    std::vector<int16_t> pcm(size_t(frames) * channels);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(std::lrint(9000.0 * std::sin(6.283185307179586 * 440.0 * double(i / channels) / rate)));
    return pcm;
}

// Lets the engine write a settings file under a company name used just for this, then reads the
// file back as the seed. The title "Settings" is what gives the file name Settings.reg looked for
// below.
void Settings()
{
    const char *company = gQKCompanyName;
    gQKCompanyName = "QKFuzzSeed";
    // Both configurations are copied, so the changed title and platform pointer do not reach the
    // engine's globals.
    QKSysPCConfig pc = gQKSysPCConfig;
    pc.title = "Settings";
    QKEngineConfig config = gQKEngineConfig;
    config.platform = &pc;
    QKSettingsOpen(pc.title);
    QKEngineWriteSettings(&config);
    // Quotes and a backslash are the characters that a quoted text value has to escape.
    QKSettingsSetString("SysDX.prefferedDisplayDeviceName", "Display \"One\" \\ Two");
    const uint8_t binary[] = {0, 1, 2, 0xff};
    QKSettingsSetBinary("Fuzz.binary", binary, sizeof binary);
    QKSettingsClose();
    // Put back before the checks below, so that the early returns also leave the old name in
    // place.
    gQKCompanyName = company;
    char folder[WIN32_PATH_SIZE];
    if (!Win32GetConfigFolder("QKFuzzSeed", folder, sizeof folder)) return Fail("no settings folder");
    std::ifstream in(std::string(folder) + "/Settings.reg", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return Fail("no settings written");
    Put("settings", "engine.reg", bytes);
}

void TextureSet(const char *name, const std::vector<TextureSetImage> &images)
{
    DataGenBuffer tx1, tx2;
    if (!TextureSetBuild(images, &tx1, &tx2)) return Fail("texture set not built");
    std::vector<uint8_t> bytes;
    uint32_t n = uint32_t(tx1.Size());
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(n >> (8 * i)));
    bytes.insert(bytes.end(), tx1.bytes.begin(), tx1.bytes.end());
    bytes.insert(bytes.end(), tx2.bytes.begin(), tx2.bytes.end());
    Put("texture_set", name, bytes);
}

// Spreads the pixel formats and flags over three sets, so that each seed reaches several decoding
// paths at once.
void TextureSets()
{
    TextureSet("true-colour", {TextureSetFlat(8, 8, 0xff102030u, TEXSET_RGB),
                               TextureSetGradient(16, 4, 0x00ff0000u, 0xff0000ffu, TEXSET_RGBA, TEXSET_FLAG_ALPHA),
                               TextureSetChecker(8, 8, 2, 0xff000000u, 0xffffffffu, TEXSET_565, TEXSET_FLAG_MIPMAP)});
    // The second image is 6 by 3, so neither of its sides is a power of two.
    TextureSet("palettised", {TextureSetChecker(8, 8, 2, 0xff000000u, 0x80ffffffu, TEXSET_PALETTE, TEXSET_FLAG_MIPMAP),
                              TextureSetChecker(6, 3, 1, 0xffff0000u, 0xff00ff00u, TEXSET_PALETTE)});
    TextureSetImage animated = TextureSetFlat(4, 4, 0xff00ff00u, TEXSET_RGB);
    animated.frames = 2;
    animated.pixels.insert(animated.pixels.end(), animated.pixels.begin(), animated.pixels.end());
    TextureSet("bump-animated-writable",
               {TextureSetGradient(8, 8, 0xff000000u, 0xffffffffu, TEXSET_BUMP, TEXSET_FLAG_BUMP | TEXSET_FLAG_MIPMAP),
                animated, TextureSetFlat(4, 2, 0x80ffffffu, TEXSET_RGBA, TEXSET_FLAG_WRITABLE | TEXSET_FLAG_ALPHA),
                TextureSetGradient(32, 32, 0xff000000u, 0xffffffffu, TEXSET_RGBA,
                                   TEXSET_FLAG_MIPMAP | TEXSET_FLAG_UNCOMPRESSED | 0x0f00)});
}

// Builds one bank of three sounds with different flags, rates and lengths, the last only 20
// samples long, and one bank without sounds.
void SoundBanks()
{
    DataGenBuffer bank;
    if (!SoundBankBuild({{0, false, 22050, Tone(300, 1, 22050)},
                         {SOUNDBANK_FLAG_3D, true, 11025, Tone(1500, 1, 11025)},
                         {SOUNDBANK_FLAG_3D | SOUNDBANK_FLAG_NEWEST_ONLY, true, 22050, Tone(20, 1, 22050)}},
                        &bank))
        return Fail("sound bank not built");
    Put("sound_bank", "pcm-and-adpcm.bsw", bank.bytes);
    DataGenBuffer empty;
    // A builder that turns down the empty list is not counted as a failure; the seed is just left
    // out.
    if (SoundBankBuild({}, &empty)) Put("sound_bank", "empty.bsw", empty.bytes);
}

// Writes one sequence that mixes many entry kinds and one with no entries. The second number of
// the entries does not fall through the list: it goes from 0 to 100, 200 and 1000.
void Sequences()
{
    const std::vector<SequenceWriterShape> shapes = {{0, 1, 0, 0, {{0, 0, 0}, {300, 200, 10}, {300, 200, 20}}},
                                                     {2, 2, 3, 500, {{5, 5, 0}, {-40, 60, 4}}}};
    // Kind 7 comes twice, with two shapes and with an empty list. Kind 40 has a payload of three
    // bytes, which is no whole number of 32-bit words, and kind 12 has none.
    Put("sequence", "every-payload.seq",
        SequenceWriteImage({{1, 0, SequenceSpeed(0.5f, 250)},
                            {2, 0, SequenceWord(7)},
                            {7, 0, SequenceShapeList(0, 2000, shapes)},
                            {7, 0, SequenceShapeList(0xffff, 100, {})},
                            {11, 0, SequenceRaceScene(3, "Tracks\\Texas", 0)},
                            {15, 100, SequenceWords({0, 4})},
                            {21, 100, std::vector<uint8_t>(26, 0)},
                            {22, 100, std::vector<uint8_t>(52, 0)},
                            {40, 200, {1, 2, 3}},
                            {12, 1000, {}}}));
    Put("sequence", "empty.seq", SequenceWriteImage({}));
}

// Stores the script text of lessons 0 to 8 as plain bytes, with no terminating zero.
void MasterclassScripts()
{
    for (uint32_t lesson = 0; lesson < 9; lesson++) {
        const std::string text = MasterclassScriptText(lesson);
        Put("masterclass_script", "lesson" + std::to_string(lesson) + ".spt",
            std::vector<uint8_t>(text.begin(), text.end()));
    }
}

// Writes the intro lines with CR LF after each one, and a second text whose line ends are
// irregular.
void Subtitles()
{
    std::string text;
    for (const std::string &line : SequenceIntroLines()) text += line + "\r\n";
    Put("subtitles", "intro.txt", std::vector<uint8_t>(text.begin(), text.end()));
    // Holds a lone CR, a CR before a CR LF pair, and a last line with no line end at all.
    const std::string bare = "one\rtwo\r\r\nthree";
    Put("subtitles", "bare-carriage-returns.txt", std::vector<uint8_t>(bare.begin(), bare.end()));
}

// Builds twelve phrases that cover plain samples, phrases that name other phrases, and numbers
// above the phrase range. A number with the S bit is a sample; one without it can be the index of
// a phrase.
void SpeechBanks()
{
    const uint16_t S = SPEECHBANK_SAMPLE;
    std::vector<SpeechBankPhrase> phrases(12);
    // Phrases 0 to 7 each consist of the one sample with their own number, which gives the later
    // ones something simple to build on.
    for (uint16_t p = 0; p < 8; p++) phrases[p].variants = {{{uint16_t(S | p)}}};
    // Two variants: the first has two alternatives of its own, the second a single one. The
    // numbers 252, 256 and 260 lie beyond the twelve phrases.
    phrases[8].variants = {{{uint16_t(S | 1), 260, uint16_t(S | 2)}, {256}}, {{252}}};
    phrases[9].variants = {{{9, uint16_t(S | 3)}}};  // says itself: cut at the 16th level
    phrases[10].variants = {{{261, 253, 251, 265, 250, 264}}};
    // The first variant is empty. The second says sample 7 and then phrase 8, so reading it leads
    // into another phrase with variants.
    phrases[11].variants = {{}, {{uint16_t(S | 7), 8}}};
    DataGenBuffer bank;
    if (!SpeechBankBuild(phrases, &bank)) return Fail("speech bank not built");
    Put("speech_bank", "phrases-and-substitutions.bsd", bank.bytes);
    DataGenBuffer empty;
    if (SpeechBankBuild({}, &empty)) Put("speech_bank", "empty.bsd", empty.bytes);
}

// Sets up a small world, fills it with objects of the three stream classes and stores a snapshot
// of it. A second seed comes ready made from the animated object's helper.
void ObjectStreams()
{
    FuzzObjectStreamWorld();
    QKWorld *world = FuzzObjectStreamWorldOf();
    // The clock is set before the objects are created, so their delays of 20, 70000 and 5 are
    // asked for in a world that stands at 5000. The middle delay does not fit in 16 bits.
    world->clock.time = 5000;
    QKGameObjectSelectWorld(world);
    QKGameObject *a = QKGameObjectCreateDelayed(FuzzObjectStreamClass(0), 0, 20);
    QKGameObject *b = QKGameObjectCreateDelayed(FuzzObjectStreamClass(0), 0, 70000);
    QKGameObject *named = QKGameObjectCreateDelayed(FuzzObjectStreamClass(1), 0, 5);
    QKGameObjectCreate(FuzzObjectStreamClass(2), 0);
    // The two objects point at each other: a holds b's handle in its second word and b holds a's.
    // Both must exist before either link can be filled in, and whichever is restored first refers
    // to one that is not there yet.
    uint32_t link[2] = {7, b->handle};
    std::memcpy(a->data, link, sizeof link);
    uint32_t back[2] = {8, a->handle};
    std::memcpy(b->data, back, sizeof back);
    std::strcpy(reinterpret_cast<char *>(named->data), "Pit wall");
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    // The bytes are copied out here because the snapshot's memory is freed on the next line and
    // the world is taken down after that.
    Put("object_stream", "three-objects", std::vector<uint8_t>(p, p + QKMemoryGetSize(snap)));
    QKMemoryFree(snap);
    FuzzObjectStreamEnd();
    Put("object_stream", "animated-object", FuzzAnimObjectStreamSeed());
}

// The demo oval's "Path Objects", one whose count runs past its end, and a
// saved sequence of the four step kinds.
void AnimRecords()
{
    const std::vector<uint8_t> s = TrackDataBuildPathObjects(DemoOvalGet());
    Put("path_objects", "demo", s);
    // Only the first byte is changed. The data behind it keeps its length, so the count and the
    // contents disagree.
    std::vector<uint8_t> past = s;
    past[0] = 3;
    Put("path_objects", "count-past-end", past);
    Put("anim_sequence", "four-kinds", FuzzAnimSequenceSeed());
}

// The session state as a race leaves it, and a stream of it.
void SessionStreams()
{
    // The world has to be up before the globals are filled and the snapshot is taken, and it is
    // ended only after the snapshot has been copied and freed.
    FuzzSessionWorld();
    gCurrentSession = gSessionCopy = SESSION_RACE;
    gRaceLaps = gRaceLapsDefault = 10;
    gHudLayout = 2;
    gRaceOptions[0] = 0x13af87f;
    gGameOptions[20] = 12;
    gPlayerGridSlot = 4;
    // The first 13 records carry the numbers 0 to 12; the rest hold 0xffff in that field.
    for (uint32_t i = 0; i < QUALIFY_RECORDS; i++) gQualifyTable[i] = {0.0f, 0.0f, 0, 0, 0, uint16_t(i < 13 ? i : 0xffff)};
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(snap));
    Put("session_stream", "race", std::vector<uint8_t>(p, p + QKMemoryGetSize(snap)));
    QKMemoryFree(snap);
    FuzzSessionWorldEnd();
}

// Encodes six short clips, from 0.05 to 0.25 seconds of sound, in different containers and codecs,
// and joins some of them into two more files. For example, 2756 frames at 11025 Hz last a quarter
// of a second.
void Media()
{
    std::vector<uint8_t> chained, frames;
    struct Clip {
        const char *name, *container, *codec;
        int32_t rate, channels, frames, bitRate;
        const char *video;
    } clips[] = {
        {"mono.ogg", "ogg", "libvorbis", 11025, 1, 2756, 48000, nullptr},
        {"stereo.ogg", "ogg", "libvorbis", 22050, 2, 2205, 64000, nullptr},
        {"mono.mp2", "mp2", "mp2", 22050, 1, 4410, 64000, nullptr},
        {"stereo.mp2", "mp2", "mp2", 44100, 2, 4410, 128000, nullptr},
        {"stereo.wav", "wav", "pcm_s16le", 8000, 2, 400, 0, nullptr},
        {"clip.wmv", "asf", "wmav2", 22050, 1, 2205, 32000, "wmv2"},
    };
    for (const Clip &c : clips) {
        // The parameters below hold only a pointer to these samples, so the vector has to live
        // until the encode call is done.
        std::vector<int16_t> pcm = Tone(uint32_t(c.frames), uint32_t(c.channels), uint32_t(c.rate));
        DShowEncodeParams params = {};
        params.container = c.container;
        params.audioCodec = c.codec;
        params.sampleRate = c.rate;
        params.channels = c.channels;
        params.samples = pcm.data();
        params.sampleFrames = size_t(c.frames);
        params.audioBitRate = c.bitRate;
        // Only the last clip has a picture: two frames of 32 by 16 at 10 frames a second.
        if (c.video) {
            params.videoCodec = c.video;
            params.width = 32;
            params.height = 16;
            params.fps = 10;
            params.frameCount = 2;
            params.videoBitRate = 100000;
            // The callback captures nothing, so the sizes 16 and 32 are written out again and must
            // agree with the height and width above. Each row is one flat value: row 15 of frame 1
            // gets 100 + 120 = 220, which still fits in a byte.
            params.drawFrame = [](void *, int32_t index, uint8_t *rgba, int32_t pitch) {
                for (int32_t y = 0; y < 16; y++) std::memset(rgba + y * pitch, index * 100 + y * 8, 32 * 4);
            };
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!DShowEncodeFile(params, &bytes, &error)) {
            // One failed clip does not stop the others, but it still makes the program exit with
            // 1.
            Fail(error.c_str());
            continue;
        }
        Put("media", c.name, bytes);
        // Ogg clips gather in one buffer and MP2 clips in the other. The WAV and WMV clips also
        // select the second buffer here, but the test below keeps their bytes out of it.
        std::vector<uint8_t> &joined = std::strcmp(c.container, "ogg") == 0 ? chained : frames;
        if (std::strcmp(c.container, "ogg") == 0 || std::strcmp(c.container, "mp2") == 0)
            joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    // Two Ogg streams one after the other, and MPEG audio frames of two
    // kinds: the sound changes its channel count and rate in the middle of
    // the file.
    Put("media", "chained.ogg", chained);
    Put("media", "joined.mp2", frames);
}

// Stores file names as seeds name-0 to name-7. They vary in letter case, slash direction and
// doubled separators, and include a trailing separator, a step to the parent folder, a drive
// letter and a space.
void DataPaths()
{
    const char *names[] = {"Misc\\AIB.dat", "misc\\PITCAM.DAT", "Tracks\\Texas\\", "Tracks//Texas\\\\Track.dat",
                           "..\\Misc\\AIB.dat", "C:\\Misc", "Sound\\GlobSnd.bsw", "Empty Folder"};
    int i = 0;
    // The length comes from strlen, so the seed ends without a zero byte.
    for (const char *n : names) Put("data_path", "name-" + std::to_string(i++), std::vector<uint8_t>(n, n + std::strlen(n)));
}

// Writes the same demo words in each file version from 0 to 5, so the seeds differ only through
// their version.
void AITuning()
{
    for (uint32_t version = 0; version <= 5; version++)
        Put("ai_tuning", "version-" + std::to_string(version),
            AITuningBuildFile(version, AITuningDemoWords()).bytes);
}

// Saves car AI states with 0, 3 and 9 behaviour nodes. Each state is built by hand, filled through
// AIBAddBehaviour, saved into a record sized for its node count, and released before the next.
void AIStates()
{
    AIBInit();
    for (uint32_t n : {0u, 3u, 9u}) {
        AIBState state{};
        // Zero is not the empty value for these fields. Lines, the mode and object handles have
        // their own "none" values, which must be set after the zero fill.
        state.line = state.previousLine = AIB_NO_LINE;
        state.mode = AIB_NO_MODE;
        state.second = state.third = QK_NO_OBJECT;
        for (LateralBound &r : state.bounds.records) r.car = QK_NO_OBJECT;
        AIStateInitBlock(&state.decision, QK_NO_OBJECT);
        for (uint32_t i = 0; i < n; i++) {
            // Types are taken in turn and start again at the first after BT_TYPES nodes. The last
            // argument falls by 0.1 a node, from 1.0 to about 0.2 for the ninth.
            BehaviourNode *node = AIBAddBehaviour(&state, uint8_t(i % BT_TYPES), 3, 1.0f - 0.1f * float(i));
            // Clearing first means that the saved bytes do not depend on what the parameters held
            // before; the types below then get the values they need.
            std::memset(node->params, 0, sizeof node->params);
            if (node->type == BT_PATH_FOLLOW) node->params[0] = 8, node->params[1] = 12;
            if (node->type == BT_FOLLOW_CAR || node->type == BT_FORMATION_FOLLOW) node->params[0] = QK_NO_OBJECT;
            // Slot 0 is left untouched. Once i reaches AIB_SLOTS the index starts again at 1, and
            // a later node takes the place of an earlier one.
            state.slots[1 + i % AIB_SLOTS] = node;
        }
        std::vector<uint8_t> record(AIBStateRecordBytes(n));
        AIBSaveState(&state, record.data());
        Put("ai_state", "nodes-" + std::to_string(n), record);
        // Releases the state's nodes, which is possible only now that the record has been written
        // from them.
        AIBCarRelease(&state);
    }
}

// Decision blocks: a new car's, and one with its window open and its call made.
void AIDecisions()
{
    // One block and one buffer serve both seeds. The first record is on disk before the second
    // save overwrites the buffer.
    AIDecisionBlock block{};
    AIStateInitBlock(&block, QK_NO_OBJECT);
    std::vector<uint8_t> record(AI_DECISION_BYTES);
    AIStateSave(&block, record.data());
    Put("ai_decision", "new", record);
    block.factors[0] = 0.7f, block.factors[1] = 0.4f, block.factors[2] = 0.6f, block.factors[3] = 0.0f;
    // 0xE sets bits 1, 2 and 3. The window runs from 3.5 to 6.0, so its end lies after its start.
    block.factors[4] = -0.25f, block.pitWindowStart = 3.5f, block.pitWindowEnd = 6.0f, block.flags = 0xE;
    AIStateSave(&block, record.data());
    Put("ai_decision", "window-open", record);
}

// Saved AI tables: an empty field, cars on the lap and in the pit lane, and
// two obstacle zones, one across the start line.
void AIVarsTables()
{
    // A table of zeros in the fixed size is the first seed. The same buffer is then filled step by
    // step, and the zones are added behind the fixed part.
    std::vector<uint8_t> t(AIVARS_FIXED_BYTES);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(t.data() + at, &v, 4); };
    auto putf = [&](size_t at, float f) { put(at, std::bit_cast<uint32_t>(f)); };
    Put("ai_vars", "empty", t);
    for (uint32_t r = 0; r < 6; r++) {
        const size_t at = r * AIVARS_RECORD_WORDS * 4;
        // The first word is 10, 50, 90, 130 and 170 for records 0 to 4, and -1 for the last.
        put(at, r == 5 ? uint32_t(-1) : 10 + 40 * r);
        put(at + 4, r == 4 ? 1 : 0);
        putf(at + 8, 0.25f * float(r % 4));
        // Word 3 stays zero. Each later word gets a value that tells its place, such as 498 for
        // word 5 of record 2, so a field read from the wrong offset shows up.
        for (uint32_t w = 4; w < AIVARS_RECORD_WORDS; w++) putf(at + 4 * w, float(w) * 100.0f - float(r));
    }
    put(AIVARS_RECORDS_BYTES, 3);
    Put("ai_vars", "field", t);
    // This word has to equal the number of zone records appended below.
    put(AIVARS_RECORDS_BYTES + 4, 2);
    // The second row goes from 0.85 and 0.97 to 0.02: its third value is smaller because it lies
    // past the start line.
    const float zones[2][5] = {{0.3f, 0.4f, 0.6f, 0.25f, 2.0f}, {0.85f, 0.97f, 0.02f, 1.0f, 0.0f}};
    for (uint32_t z = 0; z < 2; z++) {
        std::vector<uint8_t> zone(OBSTACLE_ZONE_BYTES, 0);
        // The five floats fill bytes 0 to 19, which is why the two single-byte fields follow at 20
        // and 21. They are 2 and 1 for the first zone, 5 and 2 for the second.
        std::memcpy(zone.data(), zones[z], 20);
        zone[20] = uint8_t(2 + 3 * z);
        zone[21] = uint8_t(1 + z);
        t.insert(t.end(), zone.begin(), zone.end());
    }
    Put("ai_vars", "zones-2", t);
}

// Formation queues: an empty one, and two cars (refused while no car is
// restored).
void AIFormations()
{
    for (uint32_t n : {0u, 2u}) {
        // The size is a four-byte count, four bytes for each queued car, 40 words and 320 more
        // bytes. Two cars make 492 bytes.
        std::vector<uint8_t> r(484 + 4 * n, 0);
        const auto put = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; k++) r[at + k] = uint8_t(v >> (8 * k)); };
        put(0, n);
        for (uint32_t i = 0; i < n; i++) put(4 + 4 * i, 0x10000u + i);
        // These 40 words start behind the handles, so their offset moves with n. The first n hold
        // their own index and the others hold all ones.
        for (uint32_t i = 0; i < 40; i++) put(4 + 4 * n + 4 * i, i < n ? i : 0xffffffffu);
        put(4 + 4 * n + 160 + 8, 0x1);
        Put("ai_formation", "queue-" + std::to_string(n), r);
    }
}

// The approach chain's record: empty, and one of 40 cars.
void AIRoutines()
{
    for (uint32_t n : {0u, 40u}) {
        // Eight bytes: the head's handle, then the count, both little-endian. The chain of 40
        // gives 05 00 01 00 28 00 00 00, and the empty one has all ones as its head.
        std::vector<uint8_t> r(8, 0);
        const uint32_t head = n ? 0x10005u : 0xffffffffu;
        for (int k = 0; k < 4; k++) r[size_t(k)] = uint8_t(head >> (8 * k)), r[size_t(4 + k)] = uint8_t(n >> (8 * k));
        Put("ai_routines", "chain-" + std::to_string(n), r);
    }
}

// The catch-up words of a 30 s reference lap.
void CatchupRecords()
{
    const uint32_t ms[2] = {30000, 31499};
    const float f[7] = {0.3f, 0.75f, 0.03f, 1.8f, 0.2f, 0.05f, 1e-7f};
    // Two 32-bit times and seven floats make 8 + 28 = 36 bytes, copied with no gap between them.
    std::vector<uint8_t> r(36);
    std::memcpy(r.data(), ms, 8);
    std::memcpy(r.data() + 8, f, 28);
    Put("catchup_record", "reference-30s", r);
}

// Writes a complete demo font, and a small one in which only three characters have a glyph.
void Fonts3D()
{
    DataGenBuffer a;
    Font3DBuildDemo(kFont3DStyleA, &a);
    Put("font3d", "A.3df", a.bytes);
    const MeshWriterImage i = Font3DDemoGlyph('i', kFont3DStyleC), box = MeshWriterDemoBox(true);
    Font3DGlyphs glyphs{};
    // Two characters share one image by pointer. The table does not own the images, so both must
    // stay alive until the file is built.
    glyphs['i'] = glyphs['j'] = &i;
    glyphs['b'] = &box;
    DataGenBuffer small;
    Font3DBuildFile(glyphs, 2, &small);
    Put("font3d", "small-lit.3df", small.bytes);
}

// Covers a simple tree, a car's tree, and a file merged from two separate meshes.
void MeshTrees()
{
    Put("mesh_tree", "box.mtm", MeshTreeWriteImage(MeshTreeDemoBox()));
    Put("mesh_tree", "car.mtm", MeshTreeWriteImage(MeshTreeDemoCar()));
    Put("mesh_tree", "merged.mtm", MeshTreeWriteMerged({MeshWriterDemoBox(false), MeshWriterDemoWheel(true)}, "merged"));
}

// Writes two driver bodies with opposite settings and a head on its own.
void DriverBones()
{
    Put("driver_bones", "left.mtm", MeshTreeWriteImage(DriverFigureDemoBody(true, false)));
    Put("driver_bones", "incar-right.mtm", MeshTreeWriteImage(DriverFigureDemoBody(false, true)));
    Put("driver_bones", "head.mtm", MeshTreeWriteImage(DriverFigureDemoHead()));
}

// Writes one seed for each sky of the demo oval, named by the number stored with the sky and not
// by its place in the list.
void SkySettings()
{
    for (const DemoOvalSky &sky : DemoOvalGet().skies) {
        const std::string text = sky.settings;
        Put("sky_settings", "sky" + std::to_string(sky.number) + ".txt", std::vector<uint8_t>(text.begin(), text.end()));
    }
}

// The demo oval's "Instances" section, and one whose placement count runs
// past its end.
void InstancesSections()
{
    const std::vector<uint8_t> s = TrackDataBuildInstances(DemoOvalGet());
    Put("instances_section", "demo", s);
    std::vector<uint8_t> past = s;
    // Byte 4 becomes 0x40, or 64, while the data behind it stays as it was.
    past[4] = 0x40;
    Put("instances_section", "placements-past-end", past);
}

// The option blocks of a fresh set of pages, and of the writer's profile.
void MenuOptionBlocks()
{
    // The pages are reset first, so that the gathered options are the defaults and not what an
    // earlier step left behind.
    MenuPagesReset();
    FrontEndGatherOptions();
    Put("menu_options", "defaults", std::vector<uint8_t>(gMenuOptions, gMenuOptions + 64));
    std::vector<uint8_t> counting(64);
    // The bytes run from 1 to 64, so no two are alike and none is zero.
    for (uint32_t i = 0; i < 64; i++) counting[i] = uint8_t(i + 1);
    Put("menu_options", "counting", counting);
}

// A qualifying table of a feature day and a fresh championship.
void RaceManagementTables()
{
    // Writes the seeds of two targets. The table has 50 records, each of two floats and four
    // 16-bit words, followed by a single byte.
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < 50; i++) {
        DataGenBuffer r;
        // The two words that can be 0xffff stop at different records: the first runs from 21 to 65
        // over 45 records, the last from 0 to 32 over 33. The table thus holds full, partly empty
        // and empty records.
        r.F32(200.0f - float(i)), r.F32(199.0f), r.U16(uint16_t(i < 45 ? 21 + i : 0xffff));
        r.U16(uint16_t(i % 5)), r.U16(uint16_t(i % 4)), r.U16(uint16_t(i < 33 ? i : 0xffff));
        table.insert(table.end(), r.bytes.begin(), r.bytes.end());
    }
    table.push_back(40);
    Put("qualify_table", "feature-day", table);
    StandingsReset();
    const uint8_t *block = reinterpret_cast<const uint8_t *>(StandingsCurrent());
    Put("standings_block", "reset", std::vector<uint8_t>(block, block + STANDINGS_BLOCK_BYTES));
}

// Race control's record and the running order's, saved from the race world
// with two ranked cars: on the grid, and in a caution with the restart
// armed.
void RaceControlRecords()
{
    // Each pass builds a new race world and ends it, so the caution record does not carry over
    // anything from the grid's world. Both passes save two records, one for race control and one
    // for the running order.
    for (uint32_t caution = 0; caution < 2; caution++) {
        FuzzRaceWorld();
        for (int32_t slot = 0; slot < 2; slot++) RunningOrderAdd(0x20000u + uint32_t(slot), 1);
        QKGameObject *o = QKGameObjectCreate(&gRaceControlClass, 0);
        // The session is set before the start call and goes back to 0 at the end of the pass,
        // since this global is not part of the world.
        gCurrentSession = SESSION_RACE;
        RaceControlSessionStart(o, SESSION_RACE);
        if (caution) {
            RaceControlSetState(RACE_STATE_CAUTION);
            RaceControlArmRestart();
        } else {
            RaceControlSetState(RACE_STATE_GRID);
        }
        // The buffer is made larger than the fixed part, and then cut to the length that the save
        // call returns. The running order's buffer below works in the same way.
        std::vector<uint8_t> record(RACE_CONTROL_SAVE_FIXED + 4096);
        record.resize(RaceControlSave(o, record.data()));
        Put("race_control_record", caution ? "caution" : "grid", record);
        std::vector<uint8_t> order(RUNNING_ORDER_SAVE_FIXED + 4 * 80 + 484 + 4 * 40);
        order.resize(RunningOrderSave(order.data()));
        Put("running_order_record", caution ? "two-cars" : "two-cars-grid", order);
        gCurrentSession = 0;
        FuzzRaceWorldEnd();
    }
}

// Stores the same racer in versions 13 and 12, so that both layouts are reached with equal
// contents, and the pace car in version 13.
void CarData()
{
    Put("car_data", "racer-13.bcd", CarDataWriteVersion13(CarDataDemoRacer()).bytes);
    Put("car_data", "racer-12.bcd", CarDataWriteVersion12(CarDataDemoRacer()).bytes);
    Put("car_data", "pace-13.bcd", CarDataWriteVersion13(CarDataDemoPace()).bytes);
}

// Saves the safety car state fresh after a reset and again with an incident under way, then adds a
// patched copy of the second record. The summaries at the end are written byte by byte and do not
// depend on that state.
void SafetyCarsRecords()
{
    SafetyCarsReset();
    std::vector<uint8_t> bytes(SAFETY_CARS_RECORD_BYTES);
    SafetyCarsSave(bytes.data());
    Put("safety_cars_record", "fresh", bytes);
    gIncidentActive = 1;
    // 0x2c is 0x04 + 0x08 + 0x20, three flags at once.
    gSafetyCars.flags = 0x2c;  // blocked, on the scene, waiting over
    gSafetyCars.ticks = 501;
    gSafetyCars.arrivedCount = 2;
    gSafetyCars.vehicles[0].state = 5;
    gSafetyCars.vehicles[1].state = 6;
    gSafetyCars.marshals[0] = 4;
    SafetyCarsSave(bytes.data());
    Put("safety_cars_record", "on-scene", bytes);
    // Patches the saved bytes and not the live state, so the rest of the record stays that of the
    // incident.
    bytes[20] = 9;
    Put("safety_cars_record", "state-9", bytes);
    // Resets the state, so that the incident set up above does not stay in it for later writers.
    SafetyCarsReset();
    // Summaries are five bytes long. The last byte is 3, 0xff and 40 in the three seeds, which
    // tries a small slot number, all ones and a large one.
    Put("safety_cars_summary", "active", {0x1, 5, 6, 2, 3});
    Put("safety_cars_summary", "idle", {0, 0, 0, 0, 0xff});
    Put("safety_cars_summary", "slot-40", {0x1, 1, 0, 0, 40});
}

void CarModels()
{
    Put("car_model", "small-car.mtm", MeshTreeWriteImage(CarModelSmallTree()));
}

// Writes a set of two paths, one of three keys and one of two, then an empty set, and a set whose
// only path has a single key.
void BezierSets()
{
    std::vector<float> a(8, 1.0f), b(8, 2.0f), c(8, 3.0f);
    // Each path needs one length for each key: three keys go with 1000, 1000 and 500, two keys
    // with 700 and 700. The final flag differs between the two paths.
    Put("bezier_set", "two-paths", DataGenSplineSet({{{a, b, c}, {1000, 1000, 500}, false}, {{c, a}, {700, 700}, true}}));
    Put("bezier_set", "empty", DataGenSplineSet({}));
    Put("bezier_set", "one-key", DataGenSplineSet({{{{4.0f, 5.0f}}, {0}, false}}));
}

// Saves a procedure straight after its initialisation, then changes some fields of the same object
// and saves again. The two seeds therefore differ only through those fields.
void RaceProcedureRecords()
{
    RaceProcedure p = {};
    RaceProcedureInit(&p, QK_NO_OBJECT);
    std::vector<uint8_t> bytes(RACE_PROCEDURE_SAVE_BYTES);
    RaceProcedureSave(&p, bytes.data());
    Put("race_procedure_record", "fresh", bytes);
    // 0x800009 sets bits 0, 3 and 23, so the saved word has bits in both its low and its high
    // part.
    p.flags = 0x800009u;
    p.requestKind = 3;
    p.serviceTime = 0.5f;
    p.menuFlags = 0x24;
    p.formationLaps = 2;
    p.formationDistance = 2.25f;
    RaceProcedureSave(&p, bytes.data());
    Put("race_procedure_record", "in-box", bytes);
}

// Saved model states of the fuzz target's three-part car (index 5).
void CarModelStates()
{
    // Appends a 32-bit value in little-endian order. A state is the car's index, a mask, and then
    // two words for each bit set in the mask.
    auto put = [](std::vector<uint8_t> *b, uint32_t v) {
        for (int i = 0; i < 4; i++) b->push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> none, two, bad;
    // The mask is zero, so the state ends after two words.
    put(&none, 5), put(&none, 0);
    Put("car_model_state", "undamaged", none);
    // The mask 0b101 has two bits set and is followed by two pairs. The first word of each pair is
    // a float's bit pattern: 0x3f800000 is 1.0 and 0x3e800000 is 0.25.
    put(&two, 5), put(&two, 0b101), put(&two, 0x3f800000u), put(&two, 0xffffffffu), put(&two, 0x3e800000u),
        put(&two, 0xfffffffeu);
    Put("car_model_state", "wheel-lost-part-off", two);
    // The mask names two parts but only one pair follows, so a reader runs out of data at the
    // second.
    put(&bad, 5), put(&bad, 0b011), put(&bad, 0x3f000000u), put(&bad, 0x00010007u);
    Put("car_model_state", "short-with-handle", bad);
}

// Saved parts of a fresh body: car 3's part 1 of 8 kg, and the same with one
// pending impulse, one byte short, and with part index 12.
void CarPartRecords()
{
    // The dynamics pool must be set up before a body can be made, and the body is destroyed before
    // the pool is shut down.
    QKDynamicsInit(4);
    RigidBody *body = QKDynamicsCreateBody(nullptr);
    // Each call saves the body as it is at that moment, so the same lambda gives the plain record
    // and later the one with an impulse.
    auto record = [body]() {
        std::vector<uint8_t> bytes(CAR_PART_SAVE_FIXED + QKDYNAMICS_RECORD_MAX, 0);
        bytes[0] = 3, bytes[2] = 1, bytes[3] = 255;
        const float mass = 8.0f;
        std::memcpy(&bytes[8], &mass, 4);
        // The body's data starts at byte 12, right after the mass at bytes 8 to 11. The buffer is
        // then cut to the size the save call reports.
        bytes.resize(CAR_PART_SAVE_FIXED + QKDynamicsSaveBody(body, bytes.data() + 12));
        return bytes;
    };
    std::vector<uint8_t> bytes = record();
    Put("car_part_record", "fresh", bytes);
    bytes.pop_back();
    Put("car_part_record", "short", bytes);
    // Built again because the copy above has lost its last byte; this seed should differ from the
    // fresh one only in the part index.
    bytes = record();
    bytes[2] = 12;
    Put("car_part_record", "index-12", bytes);
    const QKVector impulse = {0.0f, -40.0f, 0.0f, 0.0f}, at = {0.0f, 0.0f, 0.0f, 1.0f};
    // This comes last, since each record made after it would contain the impulse.
    QKDynamicsAddMarker(body, &impulse, 1, &at);
    Put("car_part_record", "one-impulse", record());
    QKDynamicsDestroyBody(body);
    QKDynamicsShutdown();
}

// Car state records: a computer car, and a human car with its team block.
void CarStateRecords()
{
    const std::vector<uint8_t> ai = FuzzCarStateSeed(false), human = FuzzCarStateSeed(true);
    // An empty vector is how a missing seed shows itself, and it counts as one failure even if
    // both are empty.
    if (ai.empty() || human.empty()) Fail("no car state record seeds");
    Put("car_state_record", "computer-car", ai);
    Put("car_state_record", "human-car", human);
}

}  // namespace

// Takes an output folder and an optional target name, and runs the writers whose name matches, or
// the whole table if no name is given. The result is 2 for wrong usage, 1 if a writer reported a
// failure, and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER [TARGET]\n");
        return 2;
    }
    sOut = argv[1];
    std::string only = argc == 3 ? argv[2] : "";
    // The process number in the name keeps two runs on the same output folder from sharing a home.
    std::string home = (sOut / (".home-" + std::to_string(getpid()))).string();
    // Must come before the writers run: the settings writer creates its file in the configuration
    // folder, and this keeps it out of the user's own.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    FuzzEngineRoot();
    // A function that writes for two targets is listed under both names, so that either name finds
    // it. Asking for one of them writes the other's seeds too, and a full run calls the function
    // twice and replaces the files with new ones.
    const struct {
        const char *target;
        void (*write)();
    } writers[] = {{"settings", Settings},         {"texture_set", TextureSets}, {"sound_bank", SoundBanks},
                   {"object_stream", ObjectStreams}, {"media", Media},           {"data_path", DataPaths},
                   {"ai_tuning", AITuning},         {"ai_state", AIStates},        {"ai_vars", AIVarsTables}, {"ai_decision", AIDecisions},
                   {"ai_formation", AIFormations}, {"ai_routines", AIRoutines}, {"catchup_record", CatchupRecords},
                   {"mesh_tree", MeshTrees},         {"driver_bones", DriverBones},         {"session_stream", SessionStreams},
                   {"sky_settings", SkySettings},
                   {"race_control_record", RaceControlRecords}, {"running_order_record", RaceControlRecords},
                   {"car_data", CarData},           {"car_model", CarModels},
                   {"bezier_set", BezierSets},
                   {"race_procedure_record", RaceProcedureRecords},
                   {"car_model_state", CarModelStates}, {"car_part_record", CarPartRecords},
                   {"car_state_record", CarStateRecords},
                   {"menu_options", MenuOptionBlocks}, {"font3d", Fonts3D}, {"speech_bank", SpeechBanks},
                   {"qualify_table", RaceManagementTables}, {"standings_block", RaceManagementTables},
                   {"instances_section", InstancesSections}, {"path_objects", AnimRecords},
                   {"safety_cars_record", SafetyCarsRecords}, {"safety_cars_summary", SafetyCarsRecords},
                   {"sequence", Sequences}, {"subtitles", Subtitles},
                   {"masterclass_script", MasterclassScripts}};
    for (const auto &w : writers)
        if (only.empty() || only == w.target) w.write();
    // The temporary home lies inside the output folder, so it is removed to leave only seeds
    // there.
    std::filesystem::remove_all(home);
    return sFailed ? 1 : 0;
}
