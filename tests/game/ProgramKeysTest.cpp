// The program played from a key script on the GL device without a display:
// each line waits for the menu page or the session reached, then taps keys
// the game reads as a keyboard's; the script's reports show the state a
// player sees. A script the program cannot read stops it before it starts.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using program_run::ReadText;
using program_run::RunProgram;
using program_run::TempHome;

// A report line's parts by their labels: "cars 21" gives cars = "21",
// "session \"Race\"" gives session = "Race".
using Report = std::map<std::string, std::string>;

// The pieces of the text between the separators.
std::vector<std::string> Split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(at, end - at));
        at = end + separator.size();
    }
    return pieces;
}

Report ParseReport(const std::string &line)
{
    Report r;
    for (const std::string &part : Split(line, ", ")) {
        const size_t quote = part.find('"');
        if (quote != std::string::npos && quote > 0 && part.back() == '"') {
            r[part.substr(0, quote - 1)] = part.substr(quote + 1, part.size() - quote - 2);
        } else if (const size_t space = part.rfind(' '); space != std::string::npos) {
            r[part.substr(0, space)] = part.substr(space + 1);
        }
    }
    return r;
}

// What the run printed: the session log's changes ("Init>FrontEnd", ...)
// and the reports by the script line that asked for them, in order.
struct Printed {
    std::vector<std::string> sessions;
    std::vector<std::pair<int, Report>> reports;
};

Printed Read(const std::string &output)
{
    Printed p;
    const std::string session = "Session: gPreviousSession: ", report = "Keys: line ";
    for (const std::string &line : Split(output, "\n")) {
        if (const size_t at = line.find(session); at != std::string::npos) {
            const std::string rest = line.substr(at + session.size());
            const size_t comma = rest.find(", NewSession: ");
            if (comma != std::string::npos) p.sessions.push_back(rest.substr(0, comma) + ">" + rest.substr(comma + 14));
        } else if (line.rfind(report, 0) == 0) {
            const size_t colon = line.find(": ", report.size());
            if (colon != std::string::npos)
                p.reports.emplace_back(std::stoi(line.substr(report.size(), colon - report.size())),
                                       ParseReport(line.substr(colon + 2)));
        }
    }
    return p;
}

int Number(const Report &r, const std::string &label)
{
    const auto it = r.find(label);
    return it == r.end() ? -1 : std::stoi(it->second);
}

// Page 70's race item (row 1) leads to the race intro, which the accept
// skips once it takes it, to the pre-race on the demo oval; there the
// accept on the grid, taken once the field has formed behind the service
// car, leads through the rolling start into the race. "Pause" (Escape)
// opens the pause menu; its last row (the sixth in a race) quits the race
// and asks first, on its no: right gives the yes. Back in the front end,
// page 70's last row quits the program, asking the same way.
const char kRaceScript[] = R"(# the front end's first page
page 70 report
row 70 1 tapping down return
session "Race Intro"
session Pre-Race tapping return
session Race tapping return
frames 20 report
page 36 tapping escape report
row 36 5 tapping up return
row 37 0 report right
frames 5 report return
session FrontEnd
page 70 report
row 70 5 tapping up return
row 37 0 right
frames 5 return
)";

TEST(ProgramKeys, TheMainMenusRaceIsPlayedFromAKeyScriptPausedAndQuitToTheFrontEndAndTheProgramQuits)
{
    TempHome home("ovx-keys-race");
    const std::string file = (home.path / "race.keys").string();
    std::ofstream(file) << kRaceScript;
    std::string output;
    // The GL driver keeps blocks of its own past the program's end.
    const int status = RunProgram("SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 QK_KEYS='" + file + "' " +
                                      home.Environment(),
                                  &output);
    EXPECT_EQ(status, 0) << output;
    const Printed p = Read(output);
    EXPECT_EQ(p.sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race",
                                                    "Pre-Race>Race", "Race>FrontEnd"}))
        << output;
    ASSERT_EQ(p.reports.size(), 6u) << output;
    std::vector<int> lines;
    for (const auto &[line, r] : p.reports) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<int>{2, 7, 8, 10, 11, 13}));

    const Report &frontEnd = p.reports[0].second, &race = p.reports[1].second, &paused = p.reports[2].second,
                 &asked = p.reports[3].second, &yes = p.reports[4].second, &back = p.reports[5].second;
    EXPECT_EQ(Number(frontEnd, "page"), 70);
    EXPECT_EQ(Number(frontEnd, "row"), 0);
    EXPECT_EQ(frontEnd.at("session"), "FrontEnd");

    EXPECT_EQ(race.at("session"), "Race");
    EXPECT_EQ(race.at("track"), "Tracks\\Texas");
    EXPECT_EQ(Number(race, "cars"), 21) << "the player, the event's 19 computer cars, the service car";
    EXPECT_EQ(Number(race, "player cars"), 1);
    // Length units a tick: 10 mph is 894.
    EXPECT_GT(std::stof(race.at("fastest computer car")), 500.0f) << "computer cars moving";
    EXPECT_EQ(Number(race, "camera"), 20) << "a fresh profile's camera";
    EXPECT_EQ(race.at("camera name"), "Chase3");
    EXPECT_EQ(Number(race, "camera on the player"), 1);
    EXPECT_EQ(Number(race, "paused"), 0);

    EXPECT_EQ(Number(paused, "page"), 36);
    EXPECT_EQ(Number(paused, "row"), 0) << "the pause menu opens on its resume";
    EXPECT_EQ(Number(paused, "paused"), 1) << "the race stands while the pause menu is open";
    EXPECT_EQ(Number(asked, "page"), 37);
    EXPECT_EQ(Number(asked, "value"), 0) << "the question opens on its no";
    EXPECT_EQ(Number(yes, "value"), 1) << "right gives the yes";
    EXPECT_EQ(yes.at("session"), "Race");

    EXPECT_EQ(Number(back, "page"), 70);
    EXPECT_EQ(back.at("session"), "FrontEnd");
    EXPECT_EQ(Number(back, "player cars"), Number(frontEnd, "player cars")) << "the race's player car is gone";
    EXPECT_EQ(Number(back, "paused"), 0);
    EXPECT_EQ(Number(back, "cars"), Number(frontEnd, "cars")) << "the attract scene's cars only";
    EXPECT_EQ(Number(back, "car data references"), Number(frontEnd, "car data references"))
        << "the race's car data is given back";
    EXPECT_EQ(Number(back, "car resource references"), 0);
    EXPECT_EQ(output.find("Fatal"), std::string::npos) << output;
    // The sound banks are there: every sound the race asked for was found.
    EXPECT_EQ(output.find("the sound bank"), std::string::npos) << output;
    EXPECT_EQ(output.find("QKSound: No entry"), std::string::npos) << output;
}

}  // namespace

// A script the program cannot read stops it before the engine starts: exit
// status 2, the reason naming the file and the line, no settings written.
TEST(ProgramKeys, AScriptThatCannotBeReadStopsTheProgramBeforeItStarts)
{
    TempHome home("ovx-keys-bad");
    const std::string missing = (home.path / "none.keys").string(), damaged = (home.path / "bad.keys").string();
    std::ofstream(damaged) << "page 70\nrow 70 1 return\nsession Racing\n";
    struct Case {
        std::string file, message;
    };
    for (const Case &c : {Case{missing, "Keys: " + missing + ": cannot be opened\n"},
                          Case{damaged, "Keys: " + damaged + ":3: no session is named \"Racing\"\n"}}) {
        std::string output;
        EXPECT_EQ(RunProgram("QK_CONSOLE=1 QK_KEYS='" + c.file + "' " + home.Environment(), &output), 2) << output;
        EXPECT_EQ(output, c.message);
        EXPECT_FALSE(std::filesystem::exists(home.Settings()));
    }
}
