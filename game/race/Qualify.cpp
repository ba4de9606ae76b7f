/*
 * Simulates the computer cars' qualifying runs, enters the player's own runs and turns both into
 * grid positions. QualifyInitTable fixes the computer cars' speeds once; a simulated run only
 * decides whether that speed counts. gFeatureEvent picks the rules: 0 for an ordinary event, 1 to
 * 3 for the days of the feature event. QualifySheetStep plays a day one run at a time, while
 * QualifyAdvance, QualifyRunSecondPass and QualifyRunBumpDay finish it at once from the same
 * cursors and clock. Other code refers to entries by table index, so whatever sorts the table must
 * find the player again afterwards.
 */
#include "game/race/Qualify.h"

#include "engine/QKDebug.h"
#include "game/cars/CarOps.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

QualifyRecord gQualifyTable[QUALIFY_RECORDS];
int32_t gQualifyLast = 0;
int32_t gQualifyPlayer = 0;
int32_t gQualifyClock = QUALIFY_DAY_MINUTES;
int32_t gQualifyNext = 0;
int32_t gQualifyPlaced = 0;
int32_t gQualifyBumped = 0;
int32_t gQualifySecondPass = 0;
int32_t gQualifyBumpCursor = 0;
int32_t gQualifyBumpPhase = 0;
int32_t gQualifyEmptyPass = 0;
int32_t gQualifyBubble = -1;
QualifyLogEntry gQualifyLog[QUALIFY_LOG_SIZE];
uint32_t gQualifyLogCount = 0;
int32_t (*gQualifyRandom)() = CrtRand;
uint32_t gQualifyAdvanceFlag = 0;

// The time of the last step that made the timing sheet wait, in the caller's milliseconds.
static uint32_t sStepTime = 0;
int32_t gQualifyBumpCar = -1;

namespace {

// Uniform in [0, 1).
float Unit() { return float(gQualifyRandom() & 0x7fff) / 32768.0f; }

int32_t Entries() { return std::clamp(gQualifyLast + 1, 0, int32_t(QUALIFY_RECORDS)); }

// A missing team counts as strength 0, which puts its base speed at the track's slowest and makes
// each run it starts a crash.
float Strength(int16_t team)
{
    const SeasonTeamRecord *t = team >= 0 ? SeasonTeam(uint32_t(team)) : nullptr;
    return t ? t->strength : 0.0f;
}

// The clock stops at 0 and never goes negative, since a run may cost more minutes than the day has
// left.
void SpendClock(int32_t minutes) { gQualifyClock = std::max(gQualifyClock - minutes, 0); }

bool IsPlayer(int32_t i) { return gQualifyTable[i].team == QUALIFY_PLAYER_TEAM; }

bool Completed(int32_t i) { return gQualifyTable[i].state == QUALIFY_RUN_COMPLETED; }

// Sorted by position, entries without one last and those by attempts.
void SortByPosition()
{
    std::stable_sort(gQualifyTable, gQualifyTable + QUALIFY_RECORDS, [](const QualifyRecord &a, const QualifyRecord &b) {
        if (a.position != b.position) return a.position < b.position;
        return a.position == QUALIFY_NOT_PLACED && a.attempts < b.attempts;
    });
}

// Needed after each sort, because gQualifyPlayer is an index and the sort moves the records under
// it.
void FindPlayer()
{
    const int32_t p = QualifyFindTeam(QUALIFY_PLAYER_TEAM);
    gQualifyPlayer = p < 0 ? 0 : p;
}

float SpeedAOf(int32_t i) { return i >= 0 && i < int32_t(QUALIFY_RECORDS) ? gQualifyTable[i].speedA : 0.0f; }

// The last day's bar: the slowest extra place, or 0 / 999 without one.
float Bar(int32_t p, int32_t x)
{
    // Reads the extra places by index, so the table must be sorted by position. Without extra
    // places, 0 lets any positive speed in while the field has room, and 999 sends the newcomer
    // against the slowest placed car once it is full.
    if (x > 0) return SpeedAOf(p + x - 1);
    return p < int32_t(QUALIFY_FIELD) ? 0.0f : 999.0f;
}

// Stores a copy of the record, so later runs and sorts leave the listed line as it was. Runs past
// the hundredth are dropped.
void LogRun(int32_t i)
{
    if (gQualifyLogCount >= QUALIFY_LOG_SIZE) return;
    gQualifyLog[gQualifyLogCount++] = {gQualifyTable[i], gQualifyTable[i].state, gQualifyTable[i].attempts};
}

void RankAll() { gQualifyPlaced = int32_t(QualifyRank(uint32_t(Entries()))); }

// The second day's next runner from the cursor, -1 at the end.
int32_t NextSecondDayRunner(int32_t from)
{
    // Unlike on the last day, a crashed car is passed over here and does not run again.
    for (int32_t i = std::max(from, 0); i < Entries(); i++) {
        const QualifyRecord &r = gQualifyTable[i];
        if (r.state != QUALIFY_RUN_COMPLETED && r.state != QUALIFY_RUN_CRASHED && r.attempts < QUALIFY_MAX_ATTEMPTS &&
            !IsPlayer(i))
            return i;
    }
    return -1;
}

// The last day's next runner from the cursor, -1 at the end.
int32_t NextBumpDayRunner(int32_t from)
{
    for (int32_t i = std::max(from, 0); i < Entries(); i++)
        if (!Completed(i) && gQualifyTable[i].attempts < QUALIFY_MAX_ATTEMPTS && !IsPlayer(i)) return i;
    return -1;
}

// The search of the last day reached the end: back to the first place
// outside the field; a second empty pass, once the player is done, ends the day.
void BumpSearchWrapped(bool ranSince)
{
    gQualifyBumpCursor = gQualifyPlaced;
    // The old count is tested before it grows: the first empty pass takes it from 0 to 1, the
    // second finds 1. Until the player has used three attempts, or was bumped (4), the clock keeps
    // its minutes for them.
    if (ranSince) gQualifyEmptyPass = 0;
    else if (gQualifyEmptyPass++ >= 1 && gQualifyTable[gQualifyPlayer].attempts >= QUALIFY_MAX_ATTEMPTS)
        gQualifyClock = 0;
}

}  // namespace

uint32_t QualifyRankedCount() { return uint32_t(std::max(gQualifyPlaced + gQualifyBumped, 0)); }
uint32_t QualifyTimeLeft() { return uint32_t(std::max(gQualifyClock, 0)); }
uint32_t QualifyRunnerState()
{
    return gQualifyPlayer >= 0 && gQualifyPlayer < int32_t(QUALIFY_RECORDS) ? gQualifyTable[gQualifyPlayer].state : 0u;
}
uint32_t QualifyRunnerAttempts()
{
    return gQualifyPlayer >= 0 && gQualifyPlayer < int32_t(QUALIFY_RECORDS) ? gQualifyTable[gQualifyPlayer].attempts : 0u;
}

int32_t QualifyFindTeam(int32_t team)
{
    for (int32_t i = 0; i < int32_t(QUALIFY_RECORDS); i++)
        if (gQualifyTable[i].team == team) return i;
    return -1;
}

int32_t QualifyPositionOfTeam(int32_t team)
{
    const int32_t i = QualifyFindTeam(team);
    return i < 0 || gQualifyTable[i].position == QUALIFY_NOT_PLACED ? -1 : int32_t(gQualifyTable[i].position);
}

void QualifyInitTable()
{
    gQualifyClock = QUALIFY_DAY_MINUTES;
    const SeasonEventRecord *event = SeasonEvent(gCurrentEvent);
    const SeasonTrackRecord *track = SeasonEventTrack(event);
    const float pole = track ? track->poleSpeed : 0.0f;
    const float slowest = track ? track->slowestSpeed : 0.0f;

    // The field stops where the teams or the entry list end.
    const int32_t available = gFeatureEvent ? int32_t(gSeason.teamCount) - int32_t(SEASON_CHOOSABLE_FIRST_TEAM)
                                            : (event ? std::max<int16_t>(event->fieldSize, 0) : 0);
    // At least one entry remains even when nothing is available, so the shuffle below never
    // divides by zero.
    gQualifyLast = std::clamp(std::min(gQualifyLast, available - 1), 0, int32_t(QUALIFY_RECORDS) - 1);
    const int32_t n = gQualifyLast + 1;

    for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, QUALIFY_NOT_PLACED};
    for (int32_t k = 0; k < n; k++)
        gQualifyTable[k].team = int16_t(gFeatureEvent ? int32_t(SEASON_CHOOSABLE_FIRST_TEAM) + k
                                                      : SeasonEventTeam(event, uint32_t(k)));
    if (gFeatureEvent)
        std::stable_sort(gQualifyTable, gQualifyTable + gQualifyLast, [](const QualifyRecord &a, const QualifyRecord &b) {
            return Strength(a.team) > Strength(b.team);
        });

    // The first entry with the chosen team becomes the player's: it takes QUALIFY_PLAYER_TEAM and
    // keeps zero speeds until a real run sets them. If no entry matches, or no team is chosen, the
    // last entry gives way to the player.
    const int32_t chosen = int32_t(gLocalPlayerTeam[0]);
    bool player = false;
    for (int32_t k = 0; k < n; k++) {
        QualifyRecord &r = gQualifyTable[k];
        if (!player && chosen != 0 && r.team == chosen) {
            r.team = QUALIFY_PLAYER_TEAM;
            player = true;
            continue;
        }
        // The feature event places a car between slowest and pole by team strength: with pole 220,
        // slowest 200 and strength 0.5 the base is 210. An ordinary event spreads the entries
        // evenly by their place in the list, the first at pole speed and the last at the slowest.
        float base;
        if (gFeatureEvent) base = pole - (1.0f - Strength(r.team)) * (pole - slowest);
        else base = gQualifyLast == 0 ? pole : pole - (pole - slowest) * float(k) / float(gQualifyLast);
        // Speed A falls up to 2 below the base, and speed B lies within 1 of speed A.
        r.speedA = base - 2.0f * Unit();
        r.speedB = r.speedA + 2.0f * Unit() - 1.0f;
    }
    if (!player) gQualifyTable[gQualifyLast] = {0.0f, 0.0f, QUALIFY_PLAYER_TEAM, 0, 0, QUALIFY_NOT_PLACED};

    // A random running order: each entry draws one of the values left.
    int32_t left[QUALIFY_RECORDS];
    // The values left stay packed at the front: the one drawn is overwritten by the last, so no
    // number comes up twice. For three entries, drawing 0 first leaves 2 and 1.
    for (int32_t k = 0; k < n; k++) left[k] = k;
    for (int32_t k = 0, remaining = n; k < n; k++, remaining--) {
        const int32_t pick = gQualifyRandom() % remaining;
        gQualifyTable[k].position = uint16_t(left[pick]);
        left[pick] = left[remaining - 1];
    }
    // Until the first ranking, position holds the running order, and this sort makes the table
    // index follow it.
    SortByPosition();
    FindPlayer();
}

// A car that stays in costs 2 minutes and no attempt. One that goes out costs 7 in all, or 9 to 18
// when it crashes. The speeds are left alone, so only state, attempts and clock change.
uint32_t QualifySimulateAttempt(int32_t i)
{
    if (i < 0 || i >= int32_t(QUALIFY_RECORDS) || IsPlayer(i)) return 0;
    QualifyRecord &r = gQualifyTable[i];
    const float strength = Strength(r.team);
    // In the first hour of the first day, while more than 360 of the 420 minutes are left, only
    // teams of strength 0.8 or more go out. The others wait without using time or an attempt.
    if (gFeatureEvent == 1 && gQualifyClock > 360 && strength < 0.8f) {
        r.state = QUALIFY_RUN_NONE;
        return 0;
    }
    SpendClock(2);
    if (Unit() < 0.9f) {
        r.attempts++;
        SpendClock(2);
        // A third attempt is never waved off, since no other would follow; it can still end in a
        // crash.
        const bool completes = r.attempts >= QUALIFY_MAX_ATTEMPTS || Unit() < 0.8f;
        // Stronger teams crash less: at strength 1 about one run in twenty, at 0.5 one in ten.
        if (Unit() * strength < 0.05f) {
            r.state = QUALIFY_RUN_CRASHED;
            SpendClock(5 + gQualifyRandom() % 10);
        } else {
            r.state = completes ? QUALIFY_RUN_COMPLETED : QUALIFY_RUN_WAVED_OFF;
            SpendClock(3);
        }
    } else {
        r.state = QUALIFY_RUN_STAYED_IN;
    }
    return 1;
}

// Writes positions but does not sort, so indices and gQualifyPlayer stay valid. Positions run on
// past the field, although the returned count stops at 33; QualifyRunSecondPass later clears those
// beyond it.
uint32_t QualifyRank(uint32_t n)
{
    for (QualifyRecord &r : gQualifyTable) r.position = QUALIFY_NOT_PLACED;
    n = std::min<uint32_t>(n, QUALIFY_RECORDS);
    int32_t order[QUALIFY_RECORDS];
    uint32_t count = 0;
    // In an ordinary event all of the first n entries are ranked by the better of their two
    // speeds; in the feature event only completed runs count, by speed A alone.
    for (uint32_t k = 0; k < n; k++)
        if (!gFeatureEvent || Completed(int32_t(k))) order[count++] = int32_t(k);
    auto speed = [](int32_t k) {
        const QualifyRecord &r = gQualifyTable[k];
        return gFeatureEvent ? r.speedA : std::max(r.speedA, r.speedB);
    };
    std::stable_sort(order, order + count, [&](int32_t a, int32_t b) { return speed(a) > speed(b); });
    for (uint32_t p = 0; p < count; p++) gQualifyTable[order[p]].position = uint16_t(p);
    return std::min<uint32_t>(count, QUALIFY_FIELD);
}

// Expects a table sorted by position: indices 0 to p-1 hold the places kept from the second day,
// the next x the extra places of the last day. The table is sorted again at the end, so indices
// and references held by the caller may then point at other cars.
void QualifyBump(int32_t i)
{
    if (i < 0 || i >= int32_t(QUALIFY_RECORDS) || !Completed(i)) return;
    int32_t p = std::clamp(gQualifyPlaced, 0, int32_t(QUALIFY_FIELD));
    int32_t x = std::clamp(gQualifyBumped, 0, int32_t(QUALIFY_RECORDS) - p);
    const float bubble = SpeedAOf(p - 1);   // none placed: 0
    const float bar = Bar(p, x);
    const float speed = gQualifyTable[i].speedA;
    bool addPlace = true;
    // The slowest car of the field is among the extra places. With the field full, their number
    // stays the same and the refill below leaves that car out.
    if (bar <= bubble) {
        if (!(speed > bar)) return;
        if (p + x >= int32_t(QUALIFY_FIELD)) addPlace = false;
    } else {
        // Here the slowest car is the last placed one. With 33 placed, no extras and a bubble of
        // 200, a run of 201 meets a bar of 999, so the placed car goes out, p becomes 32, x
        // becomes 1 and the newcomer gets position 32.
        if (!(speed > bubble)) return;
        if (p + x == int32_t(QUALIFY_FIELD) && p > 0) {
            gQualifyTable[p - 1].position = QUALIFY_NOT_PLACED;
            gQualifyTable[p - 1].attempts = QUALIFY_BUMPED;
            p--;
        }
    }
    if (addPlace && p + x < int32_t(QUALIFY_RECORDS)) x++;
    // Clears the extra places and hands them out again, fastest first, among all completed cars
    // without a place. Unused records are skipped by their team of -1.
    for (int32_t k = p; k < p + x; k++) gQualifyTable[k].position = QUALIFY_NOT_PLACED;
    for (int32_t place = p; place < p + x; place++) {
        int32_t best = -1;
        for (int32_t k = 0; k < int32_t(QUALIFY_RECORDS); k++) {
            const QualifyRecord &r = gQualifyTable[k];
            if (r.position == QUALIFY_NOT_PLACED && r.team >= 0 && Completed(k) &&
                (best < 0 || r.speedA > gQualifyTable[best].speedA))
                best = k;
        }
        if (best < 0) break;
        gQualifyTable[best].position = uint16_t(place);
    }
    SortByPosition();
    FindPlayer();
    gQualifyPlaced = p;
    gQualifyBumped = x;
    gQualifyBubble = Bar(p, x) > SpeedAOf(p - 1) ? p - 1 : p + x - 1;
}

// Takes the player's run from the lap timing. In an ordinary event the first two laps fill the two
// speeds, and QualifyRank uses the better one.
void QualifyEndAttempt()
{
    if (gQualifyPlayer < 0 || gQualifyPlayer >= int32_t(QUALIFY_RECORDS)) return;
    QualifyRecord &r = gQualifyTable[gQualifyPlayer];
    if (!gFeatureEvent) {
        r.speedA = float(LapTimesLapSpeed(1));
        r.speedB = float(LapTimesLapSpeed(2));
        return;
    }
    r.state = QUALIFY_RUN_NONE;
    const QKObjectHandle car = DriverSlotCar(gPlayerDriver);
    QKGameObject *timing = CarGetLapTimes(car);
    if (!timing) return;                    // no run was started
    SpendClock(2);
    const LapTimeRecord *lap = LapTimesRecord(timing);
    // A run that ended before any lap was timed costs 2 minutes but no attempt.
    if (lap->lap < 0 && gLastLapTimes[0] == 0) return;
    r.attempts++;
    r.state = QUALIFY_RUN_WAVED_OFF;
    r.speedA = float(LapTimesAverageSpeed());
    // No average speed means the run was not finished: it counts as waved off, or as a crash at
    // damage level 2 or more, and costs 4 minutes in all against 6 for a completed one.
    if (r.speedA == 0.0f) {
        if (CarGetDamageLevel(car) >= 2) r.state = QUALIFY_RUN_CRASHED;
        SpendClock(2);
    } else {
        r.state = QUALIFY_RUN_COMPLETED;
        SpendClock(4);
        // After this call r may refer to another car, because the table was sorted.
        if (gFeatureEvent == 3) QualifyBump(gQualifyPlayer);
    }
    if (gFeatureEvent == 2) {
        LogRun(gQualifyPlayer);
        RankAll();
    }
}

void QualifySayResult()
{
    const int32_t position = QualifyPositionOfTeam(QUALIFY_PLAYER_TEAM);
    if (position == 0) {
        SpeechSay(244, 0);
    } else {
        // Positions count from zero, so position 4 is spoken as 5.
        gSpeechContext[SPEECH_SLOT_NUMBER] = (position < 0 ? 0 : position) + 1;
        SpeechSay(245, 0);
    }
}

// Gives each car from the cursor on at most one run, whatever the clock says, then resets the log,
// the second-day cursor and the sheet's scrolling. In pre-qualifying it stops at the player's
// entry, so the player's turn comes next.
void QualifyAdvance()
{
    const int32_t end = gCurrentSession == SESSION_PRE_QUALIFY ? std::min(gQualifyPlayer, Entries()) : Entries();
    int32_t i = std::max(gQualifyNext, 0);
    for (; i < end; i++)
        if (!Completed(i) && gQualifyTable[i].attempts < QUALIFY_MAX_ATTEMPTS) QualifySimulateAttempt(i);
    gQualifyNext = i;
    RankAll();
    gQualifyLogCount = 0;
    gQualifySecondPass = 0;
    gQualifySheet.firstRow = 0;
    gQualifySheet.rowsBelow = 0;
    gQualifySheet.scrolledByHand = 0;
    gQualifyEmptyPass = 0;
}

// Plays out the second day, then sets up the last one. Each run takes at least 2 minutes, so the
// loop ends.
void QualifyRunSecondPass()
{
    bool ranThisPass = false;
    while (gQualifyClock > 0) {
        const int32_t i = NextSecondDayRunner(gQualifySecondPass);
        if (i < 0) {
            // Only a search from the very start that finds nobody proves that no car is left; an
            // empty search from further on just wraps round.
            if (!ranThisPass && gQualifySecondPass == 0) {
                gQualifyClock = 0;
                break;
            }
            gQualifySecondPass = 0;
            ranThisPass = false;
            continue;
        }
        QualifySimulateAttempt(i);
        if (gQualifyTable[i].state != QUALIFY_RUN_NONE) LogRun(i);
        gQualifySecondPass = i + 1;
        ranThisPass = true;
    }
    const int32_t p = int32_t(QualifyRank(uint32_t(Entries())));
    gQualifyBumpCursor = p;
    gQualifyPlaced = p;
    gQualifyBubble = p - 1;
    gQualifyBumped = 0;
    // Completed cars beyond the 33rd place lose their position, and the bumped mark of 4 attempts
    // keeps them from running on the last day. It also sorts them behind the cars that may still
    // run.
    for (QualifyRecord &r : gQualifyTable)
        if (r.position != QUALIFY_NOT_PLACED && r.position >= QUALIFY_FIELD) {
            r.position = QUALIFY_NOT_PLACED;
            r.attempts = QUALIFY_BUMPED;
        }
    SortByPosition();
    FindPlayer();
    gQualifyClock = QUALIFY_DAY_MINUTES;
    gFeatureEvent = 3;
    gQualifyBumpPhase = 0;
    gQualifyEmptyPass = 0;
    gQualifySheet.valid = 0;
}

// The cursor stays on the car that just ran, so one that did not complete goes out again at once
// until it completes or has used three attempts.
void QualifyRunBumpDay()
{
    bool ranSince = false, sawEnd = false;
    while (gQualifyClock > 0) {
        const int32_t i = NextBumpDayRunner(gQualifyBumpCursor);
        // The search may have begun partway down the table, so the first end only sends it back to
        // the first index after the placed cars.
        if (i < 0) {
            // A second end with no run between ends the day.
            if (sawEnd && !ranSince) {
                gQualifyClock = 0;
                break;
            }
            sawEnd = true;
            ranSince = false;
            gQualifyBumpCursor = gQualifyPlaced;
            continue;
        }
        QualifySimulateAttempt(i);
        QualifyBump(i);
        ranSince = true;
    }
    // The field less one: 32 placed and 1 extra give 32 opponents. The table is sorted, so the
    // player is in the race when their index is no greater than that.
    gOpponentCount = uint32_t(std::max(gQualifyPlaced + gQualifyBumped - 1, 0));
    if (gQualifyPlayer <= int32_t(gOpponentCount)) QualifySayResult();
}

void QualifySheetStep(uint32_t now)
{
    const bool prequalify = gCurrentSession == SESSION_PRE_QUALIFY;
    const int32_t n = Entries();
    if (prequalify) {
        // The sheet stops ahead of the player's entry, whose run has to be driven.
        if (gQualifyNext >= gQualifyPlayer) return;
    } else if (gQualifyNext >= n && !(gFeatureEvent >= 2 && gQualifyClock >= 1)) {
        return;
    }
    // Unsigned subtraction keeps the one-second pause right when the millisecond counter wraps.
    if (now - sStepTime <= 1000) return;

    switch (gFeatureEvent) {
    case 0:
        // The speeds are known from the start, so each step only adds one more entry to the
        // ranking.
        gQualifyNext++;
        QualifyRank(uint32_t(std::min(gQualifyNext, n)));
        sStepTime = now;
        if (gQualifyNext == n) QualifySayResult();
        break;
    case 1: {
        const int32_t i = gQualifyNext;
        bool ran = false;
        if (i < n && !Completed(i) && gQualifyTable[i].attempts < QUALIFY_MAX_ATTEMPTS)
            ran = QualifySimulateAttempt(i) != 0;
        gQualifyNext++;
        RankAll();
        // Only a simulated run starts the pause; the player's entry and cars that wait are passed
        // over on the next call.
        if (ran) sStepTime = now;
        break;
    }
    case 2: {
        const int32_t i = NextSecondDayRunner(gQualifySecondPass);
        // The end of the list sets no step time, so the next call starts the new pass without a
        // pause.
        if (i < 0) {
            gQualifySecondPass = 0;
            RankAll();
            break;
        }
        QualifySimulateAttempt(i);
        if (gQualifyTable[i].state != QUALIFY_RUN_NONE) LogRun(i);
        gQualifySecondPass = i + 1;
        RankAll();
        sStepTime = now;
        break;
    }
    default:
        // A last-day run takes three steps, each a second or more apart: the run is simulated, the
        // sheet waits, and only then does QualifyBump change the field.
        if (gQualifyBumpPhase == 0) {
            const int32_t i = NextBumpDayRunner(gQualifyBumpCursor);
            if (i < 0) {
                BumpSearchWrapped(false);
                break;
            }
            QualifySimulateAttempt(i);
            gQualifyBumpCar = i;
            gQualifyEmptyPass = 0;
            gQualifyBumpPhase = 1;
        } else if (gQualifyBumpPhase == 1) {
            gQualifyBumpPhase = 2;
        } else {
            QualifyBump(gQualifyBumpCar);
            // Moves on even if the car did not complete; it gets its next attempt when the search
            // comes round again.
            gQualifyBumpCursor = gQualifyBumpCar + 1;
            gQualifyBumpPhase = 0;
            gQualifyBumpCar = -1;
        }
        sStepTime = now;
        break;
    }
}

// Stops at the first bad record and writes the reason only then. The bytes must hold count records
// of 16 bytes; records past the fiftieth are not looked at.
int32_t QualifyCheckRecords(const uint8_t *bytes, uint32_t count, char *why, size_t whySize)
{
    for (uint32_t i = 0; i < count && i < QUALIFY_RECORDS; i++) {
        // Copied out because the bytes need not be aligned for a record.
        QualifyRecord r;
        std::memcpy(&r, bytes + i * sizeof(QualifyRecord), sizeof r);
        const char *field = nullptr;
        // A NaN speed would break the ordering that the sorts rely on. Speed B may be negative,
        // and the upper limit on teams applies only once the season has teams.
        if (!std::isfinite(r.speedA) || r.speedA < 0.0f) field = "speed A";
        else if (!std::isfinite(r.speedB)) field = "speed B";
        else if (r.team < -1 || (r.team >= 0 && gSeason.teamCount && uint32_t(r.team) >= gSeason.teamCount))
            field = "team";
        else if (r.state > QUALIFY_RUN_COMPLETED) field = "state";
        else if (r.attempts > QUALIFY_BUMPED) field = "attempts";
        else if (r.position >= QUALIFY_RECORDS && r.position != QUALIFY_NOT_PLACED) field = "grid position";
        if (field) {
            std::snprintf(why, whySize, "qualifying record %u %s is out of range", i, field);
            return -1;
        }
    }
    return 0;
}
