#include "tools/datagen/MasterclassWriter.h"

#include "tools/datagen/CarPathWriter.h"
#include "tools/datagen/SequenceWriter.h"
#include "tools/datagen/SoundBankWriter.h"

#include <cstdio>

namespace {

// Sequence opcodes the steps use.
enum : uint32_t {
    kSpeech = 15, kPrompt = 10, kSettings = 21, kLessonStart = 14, kGarage = 18, kEnd = 12, kCarPathScene = 16,
    kRaceSession = 11, kPaceCar = 0x8,
};

// The narrated steps of a lesson: the demonstration, the step that sets the
// test up, and one step per branch of the grade.
const char *const kSteps[] = {"intro", "drive", "gold", "silver", "bronze", "failed", "damaged", "other", "again"};
constexpr uint32_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

std::string Folder(uint32_t lesson) { return "MstrClss\\MC" + std::to_string(lesson + 1); }

std::string StepName(uint32_t lesson, uint32_t step)
{
    // Lesson 8's test step carries the name the session manager swaps the
    // grid for.
    if (lesson == 7 && step == 1) return Folder(lesson) + "\\part1\\mc8_2.seq";
    return Folder(lesson) + "\\part1\\" + kSteps[step] + ".seq";
}

std::string Path(const std::string &name)
{
    std::string p = name;
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

// A narrated step: speech sample `sample` with its subtitle, a prompt when
// asked, the lesson's own command, then the end.
std::vector<uint8_t> Step(uint32_t sample, bool prompt, uint32_t op)
{
    const SequenceWriterSettings settings = {1, 0, {0.5f, 0.5f}, 1.0f, 0, -1, 0};
    std::vector<SequenceWriterCommand> c;
    if (op == kLessonStart) {
        // The test's scene: the demo laps' two cars on the oval, the player
        // in the first and the pace car (race option 0x8) in the second. No
        // computer car joins: race control ends a lesson once every field
        // entrant has finished, and only the player is driven to the end.
        const CarPathWriterHeader header = {0, 0, kRaceSession, kPaceCar, 0};
        c.push_back({kCarPathScene, 0, CarPathWriteBlock(1, header, {}, 0, CarPathDemoSamples())});
    }
    c.push_back({kSettings, 0, SequenceSceneSettings(settings)});
    c.push_back({kSpeech, 100, SequenceWords({sample, 1})});
    if (prompt) c.push_back({kPrompt, 1500, {}});
    if (op) c.push_back({op, 2000, {}});
    c.push_back({kEnd, 2500, {}});
    return SequenceWriteImage(c);
}

std::vector<std::string> ScriptLines(uint32_t n)
{
    const bool garage = n == 2, continuation = n == 8;
    const uint32_t lesson = continuation ? 2 : n;
    std::vector<std::string> l = {"Texas", "; lesson " + std::to_string(lesson + 1)};
    if (!continuation) {
        l.push_back("layout 1 " + std::string(lesson >= 4 ? "4" : "3"));
        l.push_back(StepName(lesson, 0));
        l.push_back("continue ST_CONTINUE");
    }
    if (garage) {
        // The garage step: the set-up is edited, and the lesson goes on in
        // the continuation script.
        l.push_back(Folder(lesson) + "\\part1\\garage.seq");
        l.push_back("end");
        return l;
    }
    l.push_back("#8");
    l.push_back(StepName(lesson, 1));
    l.push_back("test " + std::to_string(lesson) + " 0 1 2 3 4 5");
    for (uint32_t branch = 0; branch < 6; branch++) {
        l.push_back("#" + std::to_string(branch));
        l.push_back(StepName(lesson, 2 + branch));
        l.push_back(branch < 3 ? "branch ST_CONTINUE 6 ST_TRY_AGAIN 7" : "branch ST_TRY_AGAIN 7 ST_CONTINUE 6");
    }
    l.push_back("#6");
    l.push_back("end");
    l.push_back("#7");
    l.push_back(StepName(lesson, 8));
    l.push_back("goto 8");
    return l;
}

bool WriteLesson(const std::string &root, uint32_t lesson)
{
    const std::string folder = Path(Folder(lesson)) + "/";
    std::vector<SoundBankSound> sounds;
    std::string subtitles;
    for (uint32_t i = 0; i < kStepCount + 1; i++) {
        sounds.push_back(SoundBankMakeTone(220.0 + 20.0 * i + 5.0 * lesson, 1200, 0.5, 0, false));
        subtitles += "Lesson " + std::to_string(lesson + 1) + ", part " + std::to_string(i + 1) + ".\r\n";
    }
    DataGenBuffer bank;
    if (!SoundBankBuild(sounds, &bank)) return false;
    const std::string k = std::to_string(lesson + 1);
    if (!DataGenWriteFile(root, folder + "MC" + k + "A.bsw", bank.bytes) ||
        !DataGenWriteText(root, folder + "MC" + k + "A.txt", subtitles) ||
        !DataGenWriteText(root, folder + "MC" + k + ".spt", MasterclassScriptText(lesson)))
        return false;
    for (uint32_t step = 0; step < kStepCount; step++) {
        const bool prompt = step == 0 || (step >= 2 && step < 8);
        const uint32_t op = step == 1 ? uint32_t(kLessonStart) : 0u;
        if (!DataGenWriteFile(root, Path(StepName(lesson, step)), Step(step, prompt, op))) return false;
    }
    if (lesson == 2) {
        if (!DataGenWriteFile(root, folder + "part1/garage.seq", Step(kStepCount, false, kGarage)) ||
            !DataGenWriteText(root, folder + "MC3B.spt", MasterclassScriptText(8)))
            return false;
    }
    return true;
}

} // namespace

std::string MasterclassWriteScript(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

std::string MasterclassScriptText(uint32_t n) { return MasterclassWriteScript(ScriptLines(n)); }

bool MasterclassWriteDemo(const std::string &root)
{
    for (uint32_t lesson = 0; lesson < 8; lesson++)
        if (!WriteLesson(root, lesson)) return false;
    return true;
}

bool MasterclassWriteSeasonIntroBank(const std::string &root)
{
    // The demo season counts two events: four samples, the first two before
    // any star.
    std::vector<SoundBankSound> sounds;
    for (uint32_t i = 0; i < 4; i++) sounds.push_back(SoundBankMakeTone(180.0 + 30.0 * i, 1500, 0.4, 0, false));
    DataGenBuffer bank;
    return SoundBankBuild(sounds, &bank) && DataGenWriteFile(root, "Season/2002/sintroA.bsw", bank.bytes);
}
