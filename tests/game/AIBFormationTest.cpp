// The formation queue: its invariants under random joins, leaves, clears and
// moves to the back; the join and leave rules; the saved record and the
// records a load refuses.
#include "game/ai/AIBFormation.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceControl.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/RaceFixture.h"

#include <algorithm>
#include <vector>

namespace {

// Drives the formation queue through its insert, remove, clear, update, save and load calls and
// compares the outcome with worked-out queues, laps and records. Entrant makes a car and appends
// it to mCars; Ring then turns the order of mCars into neighbour links and the lap fractions into
// distances in gAIVars; Queue reads the result back from the head. Ring is a snapshot, so a test
// that moves a car or reorders mCars has to call it again before the next update that should see
// the change. The queue, gAIVars and gServiceSlot are global, which is why they are reset around
// the tests.
class AIBFormationTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        AIBFormationReset();
        std::memset(gAIVars, 0, sizeof gAIVars);
        ObstacleZonesReset();
        gServiceSlot = -1;
    }
    void TearDown() override
    {
        AIBFormationReset();
        gServiceSlot = -1;
        RaceFixture::TearDown();
    }
    // An entrant in slot, a formation candidate at mph, at a lap fraction.
    CarRecord *Entrant(int32_t slot, float mph, float fraction, int32_t position)
    {
        CarRecord *r = CarGetRecord(AddCar(slot));
        r->flags = CAR_RACE_ENTRANT;
        // Team 21 marks an ordinary car here; the tests write 0 over it for the pace car.
        r->teamIndex = 21;
        r->aiState.mode = 5;
        r->aiState.formationFlags = AIBFF_CANDIDATE;
        // 89.3889 speed units make 1 mph, so 100 mph is 8938.89. Both speeds start equal; several
        // tests then lower forwardSpeed alone.
        r->speed = r->forwardSpeed = mph * 89.3889f;
        r->lapFraction = fraction;
        r->racePosition = int16_t(position);
        mCars.push_back(r);
        return r;
    }
    // The ring in the order given (front first), closed; distances behind
    // from the lap fractions on a lap of 10000000 units.
    void Ring()
    {
        const size_t n = mCars.size();
        // The second argument is the car behind and the third the car ahead. Adding n before
        // taking 1 keeps the unsigned index from wrapping at i = 0: with four cars, car 0 gets car
        // 3 ahead of it.
        for (size_t i = 0; i < n; i++)
            CarSetNeighbours(mCars[i]->handle, mCars[(i + 1) % n]->handle, mCars[(i + n - 1) % n]->handle);
        for (CarRecord *a : mCars)
            for (CarRecord *b : mCars) {
                // The way forward from a to b, wrapped at the line: from 0.9 to 0.1 gives -0.8,
                // then 0.2, stored as 2000000. From 0.9 to a car just behind at 0.85 it is nearly
                // the whole lap, 9500000.
                float d = b->lapFraction - a->lapFraction;
                if (d < 0.0f) d += 1.0f;
                gAIVars[a->index].distance[b->index] = d * 10000000.0f;
            }
    }
    static std::vector<QKObjectHandle> Queue()
    {
        std::vector<QKObjectHandle> q;
        // The size limit ends the walk if the links ever form a loop. It then returns 41 handles,
        // one more than a full queue of 40, so the comparison fails instead of the test hanging.
        for (QKObjectHandle h = AIBFormationGetHead(); h != QK_NO_OBJECT && q.size() <= 40; h = AIBFormationCarBehind(h))
            q.push_back(h);
        return q;
    }
    std::vector<CarRecord *> mCars;
};

TEST_F(AIBFormationTest, RandomJoinsLeavesClearsAndMovesKeepTheQueueWhole)
{
    for (int32_t s = 0; s < 12; s++) Entrant(s, 100.0f, 0.9f - 0.05f * float(s), s);
    Ring();
    gRaceControl->leaderCar = QK_NO_OBJECT;
    // A fixed seed makes the run repeat exactly, so the step number in a failure message leads
    // back to the same state.
    uint32_t seed = 67;
    // The shift binds before the mask: bits 16 to 30 of the new seed are taken, 0 to 32767,
    // because the low bits of such a generator repeat after short periods. The unsigned product
    // wraps by definition.
    const auto rnd = [&seed] { return int((seed = seed * 1103515245u + 12345u) >> 16 & 0x7fff); };
    std::vector<QKObjectHandle> model;
    for (int step = 0; step < 3000; step++) {
        // The branches depend on the draw and on whether the car is queued. A car outside joins on
        // 0 to 7; a queued one leaves on 0 to 12, since a failed join test falls through to the
        // removal. 13 clears the queue, 14 and 15 move a queued car to the back, and the remaining
        // pairs do nothing.
        const int op = rnd() % 16;
        CarRecord *c = mCars[size_t(rnd()) % mCars.size()];
        const auto at = std::find(model.begin(), model.end(), c->handle);
        if (op < 8 && at == model.end()) {
            // Behind a random queued car, or at the head of an empty queue.
            QKObjectHandle follow = model.empty() ? QK_NO_OBJECT : model[size_t(rnd()) % model.size()];
            AIBFormationInsertBehind(c->handle, follow);
            model.insert(follow == QK_NO_OBJECT ? model.begin()
                                                : std::find(model.begin(), model.end(), follow) + 1,
                         c->handle);
        } else if (op < 13 && at != model.end()) {
            AIBFormationRemove(c->handle);
            model.erase(at);
        } else if (op == 13) {
            AIBFormationClear();
            model.clear();
        } else if (at != model.end()) {
            // Moved to the back at its next update.
            c->aiState.formationFlags |= AIBFF_TO_BACK;
            // The queue must do in one update what the model does in two steps, and drop the
            // request flag, or the car would be sent back again at its next update.
            AIBFormationUpdate(c->handle);
            model.erase(std::find(model.begin(), model.end(), c->handle));
            model.push_back(c->handle);
            ASSERT_EQ(c->aiState.formationFlags & AIBFF_TO_BACK, 0) << "step " << step;
        }
        // Checked after idle steps too. Order, count, tail, index and membership are asked for
        // separately, so a change that updates one view and forgets another fails at the step that
        // made it.
        ASSERT_EQ(Queue(), model) << "step " << step;
        ASSERT_EQ(AIBFormationGetCount(), model.size());
        ASSERT_EQ(AIBFormationGetTail(), model.empty() ? QK_NO_OBJECT : model.back());
        for (CarRecord *r : mCars) {
            const auto p = std::find(model.begin(), model.end(), r->handle);
            ASSERT_EQ(AIBFormationGetIndex(r->handle), p == model.end() ? -1 : int32_t(p - model.begin()));
            ASSERT_EQ(AIBFormationIsInQueue(r->handle), p == model.end() ? 0u : 1u);
        }
    }
}

TEST_F(AIBFormationTest, CarsOutsideTheTablesAndAFortyFirstInsertWriteNothing)
{
    for (int32_t s = 0; s < 40; s++) Entrant(s, 100.0f, 0.99f - 0.02f * float(s), s);
    // The first call passes QK_NO_OBJECT, as the queue has no tail yet, and so fills the head; the
    // later ones append.
    for (CarRecord *r : mCars) AIBFormationInsertBehind(r->handle, AIBFormationGetTail());
    ASSERT_EQ(AIBFormationGetCount(), 40u);
    const std::vector<QKObjectHandle> full = Queue();
    // Inserted again (a 41st entry) and cars of index -1 and 40.
    AIBFormationInsertBehind(mCars[5]->handle, AIBFormationGetTail());
    // 40 is the first index past a field of 40 cars, -1 the one below it. The true index goes back
    // before the checks, which look cars up again.
    mCars[7]->index = 40;
    AIBFormationInsertBehind(mCars[7]->handle, mCars[3]->handle);
    mCars[7]->index = -1;
    AIBFormationInsertBehind(mCars[7]->handle, mCars[3]->handle);
    mCars[7]->index = 7;
    EXPECT_EQ(AIBFormationGetCount(), 40u);
    EXPECT_EQ(Queue(), full);
    EXPECT_EQ(AIBFormationGetIndex(mCars[5]->handle), 5);
}

TEST_F(AIBFormationTest, AnEmptyQueueTakesOnlyTheLeaderWithItsOwnLap)
{
    CarRecord *second = Entrant(1, 100.0f, 0.40f, 1);
    CarRecord *leader = Entrant(0, 100.0f, 0.45f, 0);
    // Entrant appended the second car first, while Ring wants the front car first, so the list is
    // rewritten.
    mCars = {leader, second};
    Ring();
    leader->lapTimes = Time(leader->handle);
    gRaceControl->leaderCar = leader->handle;
    // Asked before the leader on purpose: with the queue still empty this car has nobody to
    // follow.
    AIBFormationUpdate(second->handle);
    EXPECT_EQ(AIBFormationGetCount(), 0u) << "no queued car ahead and not the leader";
    EXPECT_EQ(second->aiState.formationFlags & AIBFF_IN_FORMATION, 0);
    AIBFormationUpdate(leader->handle);
    ASSERT_EQ(AIBFormationGetHead(), leader->handle);
    EXPECT_EQ(leader->procedure.formationLaps, LapTimesGetLap(leader->lapTimes));
    EXPECT_FLOAT_EQ(leader->procedure.formationDistance, float(LapTimesGetLap(leader->lapTimes)) + 0.45f);
    EXPECT_EQ(leader->formationCounter, 1);
    // Now the second car finds the leader ahead of it; it is behind the
    // head's progress, so it keeps the head's lap.
    AIBFormationUpdate(second->handle);
    EXPECT_EQ((Queue()), (std::vector<QKObjectHandle>{leader->handle, second->handle}));
    EXPECT_EQ(second->procedure.formationLaps, leader->procedure.formationLaps);
    // Slower than 80 mph nobody joins.
    AIBFormationClear();
    // speed stays at 100 mph, so the refusal rests on forwardSpeed: 79 mph is 7061.7, below the
    // 7151.1 of 80 mph.
    leader->forwardSpeed = 79.0f * 89.3889f;
    AIBFormationUpdate(leader->handle);
    EXPECT_EQ(AIBFormationGetCount(), 0u);
    EXPECT_EQ(leader->formationCounter, 0);
}

TEST_F(AIBFormationTest, ACarAheadOfTheHeadInTheLapIsALapDown)
{
    CarRecord *head = Entrant(0, 100.0f, 0.30f, 0);
    CarRecord *car = Entrant(1, 100.0f, 0.80f, 1);
    head->procedure.formationLaps = 3;
    head->procedure.formationDistance = 3.30f;
    AIBFormationInsertBehind(head->handle, QK_NO_OBJECT);
    // Written again after the insert, so that whatever joining gave the head, the next car is
    // measured against 3.30. On lap 3 that car would stand at 3.80, ahead of the head, so it gets
    // lap 2 and 2.80.
    head->procedure.formationLaps = 3;
    head->procedure.formationDistance = 3.30f;
    AIBFormationInsertBehind(car->handle, head->handle);
    EXPECT_EQ(car->procedure.formationLaps, 2);
    EXPECT_FLOAT_EQ(car->procedure.formationDistance, 2.80f);
}

TEST_F(AIBFormationTest, ALeaverIsHeldBehindTheCarsItHadAheadAndRejoinsBehindTheLastOfThem)
{
    // Queue: 0 (head), 1, 2, 3; car 3 drops below 26 mph and leaves.
    for (int32_t s = 0; s < 4; s++) Entrant(s, 100.0f, 0.8f - 0.1f * float(s), s);
    Ring();
    for (CarRecord *r : mCars) AIBFormationInsertBehind(r->handle, AIBFormationGetTail());
    CarRecord *leaver = mCars[3];
    // 26 mph is 2324.111 units, so this is just under the limit.
    leaver->speed = leaver->forwardSpeed = 2324.0f;
    AIBFormationUpdate(leaver->handle);
    EXPECT_EQ(AIBFormationIsInQueue(leaver->handle), 0u);
    uint32_t mask[2];
    AIBFormationGetHoldMask(leaver->handle, mask);
    // One bit for each car index, 32 to a word: bits 1 and 2 make 0x6.
    EXPECT_EQ(mask[0], 0x6u) << "cars 1 and 2, never the head";
    EXPECT_EQ(mask[1], 0u);
    // It comes back up to speed physically ahead of car 1 (behind the head
    // in the ring): it still goes behind car 2.
    leaver->lapFraction = 0.75f;
    // From here mCars[2] is car 1 and mCars[3] car 2. The leaver's 0.75 lies between 0.8 and 0.7,
    // matching its new place in the ring.
    mCars = {mCars[0], leaver, mCars[1], mCars[2]};
    Ring();
    leaver->speed = leaver->forwardSpeed = 100.0f * 89.3889f;
    AIBFormationUpdate(leaver->handle);
    // By its place in the ring it would get index 1; the hold mask puts it after cars 1 and 2.
    EXPECT_EQ(AIBFormationGetIndex(leaver->handle), 3);
    // Just at 26 mph a car stays.
    mCars[2]->forwardSpeed = 2324.111f;
    AIBFormationUpdate(mCars[2]->handle);
    EXPECT_EQ(AIBFormationIsInQueue(mCars[2]->handle), 1u);
}

TEST_F(AIBFormationTest, TheHeadFollowsThePaceCarOnlyFromSixtyMph)
{
    CarRecord *pace = Entrant(5, 60.0f, 0.9f, -1);
    pace->teamIndex = 0;
    pace->aiState.formationFlags = 0;
    gServiceSlot = 5;
    CarRecord *head = Entrant(0, 60.0f, 0.8f, 0);
    CarRecord *second = Entrant(1, 60.0f, 0.7f, 1);
    AIBFormationInsertBehind(head->handle, QK_NO_OBJECT);
    AIBFormationInsertBehind(second->handle, head->handle);
    // The pace car was not inserted: it is found through gServiceSlot, and exactly 60 mph is
    // enough.
    EXPECT_EQ(AIBFormationCarAhead(head->handle), pace->handle);
    EXPECT_EQ(AIBFormationCarAhead(second->handle), head->handle);
    EXPECT_EQ(AIBFormationCarBehind(second->handle), QK_NO_OBJECT);
    pace->forwardSpeed = 59.9f * 89.3889f;
    EXPECT_EQ(AIBFormationCarAhead(head->handle), QK_NO_OBJECT);
    pace->aiState.mode = 10;  // in a grid mode any speed will do
    EXPECT_EQ(AIBFormationCarAhead(head->handle), pace->handle);
    gServiceSlot = -1;
    EXPECT_EQ(AIBFormationCarAhead(head->handle), QK_NO_OBJECT);
}

TEST_F(AIBFormationTest, EligibilityRefusesEachReason)
{
    CarRecord *r = Entrant(0, 100.0f, 0.5f, 0);
    // The forced cases show what force overrides, a missing candidate flag and the pace car's
    // team, and what it does not: no physics, damage to a car without CAR_HUMAN, the pit lane and
    // mode 8.
    const struct {
        const char *name;
        void (*set)(CarRecord *);
        uint32_t force, expected;
    } cases[] = {
        {"a candidate at speed", [](CarRecord *) {}, 0, 1},
        {"no candidate", [](CarRecord *c) { c->aiState.formationFlags = 0; }, 0, 0},
        {"no candidate, forced", [](CarRecord *c) { c->aiState.formationFlags = 0; }, 1, 1},
        {"no physics", [](CarRecord *c) { c->flags |= 0x200000; }, 1, 0},
        {"damaged", [](CarRecord *c) { c->damageLevel = 1; }, 1, 0},
        {"damaged human", [](CarRecord *c) { c->damageLevel = 1, c->flags |= CAR_HUMAN; }, 1, 1},
        {"pit lane", [](CarRecord *c) { c->route = 1; }, 1, 0},
        {"pace car", [](CarRecord *c) { c->teamIndex = 0; }, 0, 0},
        {"pace car, forced", [](CarRecord *c) { c->teamIndex = 0; }, 1, 1},
        {"mode 8", [](CarRecord *c) { c->aiState.mode = 8; }, 1, 0},
        {"mode 7 at -0.9", [](CarRecord *c) { c->aiState.mode = 7, gAIVars[0].carLateral = -0.9f; }, 1, 0},
        {"mode 7 at -0.9 in formation",
         [](CarRecord *c) { c->aiState.mode = 7, c->aiState.formationFlags |= AIBFF_IN_FORMATION, gAIVars[0].carLateral = -0.9f; },
         1, 1},
        {"slow", [](CarRecord *c) { c->forwardSpeed = 4000.0f; }, 0, 0},
        {"slow in mode 10", [](CarRecord *c) { c->forwardSpeed = 0.0f, c->aiState.mode = 10; }, 0, 1},
    };
    for (const auto &c : cases) {
        // Put back for each case, as the one before may have changed any of these. 8000 units is
        // about 89 mph, above the 80 mph limit passed below; the slow case's 4000 is about 45.
        r->flags = CAR_RACE_ENTRANT, r->damageLevel = 0, r->route = 0, r->teamIndex = 21;
        r->aiState.mode = 5, r->aiState.formationFlags = AIBFF_CANDIDATE, r->forwardSpeed = 8000.0f;
        gAIVars[0].carLateral = 0.0f;
        c.set(r);
        EXPECT_EQ(AIBFormationCarEligible(r->handle, c.force, 7151.111f), c.expected) << c.name;
    }
}

TEST_F(AIBFormationTest, ThreeQueuedCarsSave496BytesAndBadRecordsAreRefusedByField)
{
    for (int32_t s = 0; s < 3; s++) Entrant(s, 100.0f, 0.5f, s);
    for (CarRecord *r : mCars) AIBFormationInsertBehind(r->handle, AIBFormationGetTail());
    AIBFormationHoldBehind(mCars[2]->handle, mCars[1]->handle);
    // Eight spare bytes keep a slightly too long write inside the vector; it is cut to the true
    // length afterwards.
    std::vector<uint8_t> good(496 + 8);
    ASSERT_EQ(AIBFormationSave(good.data()), 496u);
    good.resize(496);
    // The layout for three cars: the count at 0, three handles from 4, 40 queue places from 16,
    // and 40 hold masks of two words from 176, ending at 176 + 320 = 496.
    EXPECT_EQ(RaceGetU32(good.data()), 3u);
    EXPECT_EQ(RaceGetU32(good.data() + 4), mCars[0]->handle);
    EXPECT_EQ(int32_t(RaceGetU32(good.data() + 16 + 4 * 2)), 2) << "car 2's index";
    EXPECT_EQ(int32_t(RaceGetU32(good.data() + 16 + 4 * 3)), -1);
    EXPECT_EQ(RaceGetU32(good.data() + 176 + 8 * 2), 0x2u) << "car 2 holds behind car 1";
    uint32_t used = 0;
    EXPECT_EQ(AIBFormationCheckRecord(good.data(), 496, &used), nullptr);
    EXPECT_EQ(used, 496u);

    // Copies the good record and changes one word, so a refusal can come from that field alone.
    const auto with = [&](uint32_t offset, uint32_t value) {
        std::vector<uint8_t> b = good;
        RacePutU32(b.data() + offset, value);
        return b;
    };
    // The length is passed apart from the bytes, so the short case keeps its full buffer. With a
    // count of 3 the places are 0 to 2: the index cases give car 0 place 3, car 1 the place of car
    // 0, and car 2 none, which leaves place 2 empty.
    const struct {
        const char *name;
        std::vector<uint8_t> record;
        uint32_t length;
        const char *field;
    } bad[] = {
        {"count 41", with(0, 41), 496, "count"},
        {"one byte short", good, 495, "length"},
        {"four bytes over", [&] { auto b = good; b.resize(500); return b; }(), 500, "length"},
        {"index past the count", with(16, 3), 496, "index"},
        {"two cars at one place", with(16 + 4, 0), 496, "index"},
        {"a place nobody holds", with(16 + 8, 0xffffffffu), 496, "index"},
        {"handle of no object", with(4, 0x10000u + 600), 496, "entries"},
    };
    for (const auto &c : bad) {
        AIBFormationReset();
        EXPECT_EQ(AIBFormationLoad(c.record.data(), c.length), 0u) << c.name;
        // The error has to name the field, otherwise a record refused for another reason would
        // pass. The count then shows that no partly loaded queue stays behind.
        EXPECT_NE(std::string(AIBFormationLoadError()).find(c.field), std::string::npos)
            << c.name << ": " << AIBFormationLoadError();
        EXPECT_EQ(AIBFormationGetCount(), 0u) << c.name;
    }
    // Entries that name no restored car: the handle map of no restore.
    AIBFormationReset();
    // The same bytes passed AIBFormationCheckRecord above, so here the refusal comes from turning
    // the saved handles into cars.
    EXPECT_EQ(AIBFormationLoad(good.data(), 496), 0u);
    EXPECT_NE(std::string(AIBFormationLoadError()).find("entries"), std::string::npos);
}

}  // namespace
