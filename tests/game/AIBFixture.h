// The AI field on the demo oval with the AI tuning block loaded, the
// track-order ring kept by the running order, and stand-in routines that
// give what a test plans for them: a node's params 0 to 3 hold its lateral
// target, lateral weight, speed target and speed weight (f32), and its mask
// says which of the two it gives.
#pragma once

#include "tests/game/AIFieldFixture.h"

#include "game/ai/AIBArbitrate.h"
#include "engine/QKFile.h"
#include "game/ai/AIBRoutines.h"
#include "game/race/RunningOrder.h"
#include "game/track/GridPositions.h"

#include <bit>

class AIBFixture : public AIFieldFixture {
protected:
    void SetUp() override
    {
        AIFieldFixture::SetUp();
        QKFileInit(256);  // the tuning file's look-up, whatever the test before left
        AIBLoadTuning();
        std::memcpy(mSavedRoutines, gBehaviourRoutines, sizeof mSavedRoutines);
        RunningOrderReset();
        uint32_t grid;
        std::memcpy(&grid, mFile.data() + 8 + 12 * 5, 4);
        ASSERT_EQ(GridPositionsSectionHandler(mFile.data() + grid, uint32_t(mFile.size() - grid)), 0);
    }
    void TearDown() override
    {
        std::memcpy(gBehaviourRoutines, mSavedRoutines, sizeof mSavedRoutines);
        GridPositionsSectionHandler(nullptr, 0);
        RunningOrderReset();
        AIBFreeTuning();
        QKFileShutdown();
        AIFieldFixture::TearDown();
    }

    static void Planned(BehaviourNode *node, AIBState *)
    {
        node->flags = uint8_t(node->flags & ~3u);
        if (node->mask & BN_MASK_LATERAL) {
            node->flags |= BN_LATERAL_VALID;
            node->lateralTarget = std::bit_cast<float>(node->params[0]);
            node->lateralWeight = std::bit_cast<float>(node->params[1]);
        }
        if (node->mask & BN_MASK_SPEED) {
            node->flags |= BN_SPEED_VALID;
            node->speedTarget = std::bit_cast<float>(node->params[2]);
            node->speedWeight = std::bit_cast<float>(node->params[3]);
        }
        node->placement = 1.0f;
    }
    // Every type's routine becomes the planned one.
    void PlanAll()
    {
        for (auto &r : gBehaviourRoutines) r = Planned;
    }
    static BehaviourNode *Plan(AIBState *s, uint8_t type, uint8_t mask, float priority, float lat, float latW,
                               float speed = 0.0f, float speedW = 0.0f)
    {
        BehaviourNode *n = AIBAddBehaviour(s, type, mask, priority);
        n->params[0] = std::bit_cast<uint32_t>(lat);
        n->params[1] = std::bit_cast<uint32_t>(latW);
        n->params[2] = std::bit_cast<uint32_t>(speed);
        n->params[3] = std::bit_cast<uint32_t>(speedW);
        return n;
    }

    // A car placed, in the running order.
    CarRecord *Car(int32_t slot, uint8_t line, double distance, double lateral, float mph)
    {
        CarRecord *r = Place(slot, line, distance, lateral, mph * 89.3889f);
        r->procedure.car = r->handle;
        r->aiState.changeBudget = 2.0f;  // as a reset leaves it
        r->aiState.placement = 1.0f;
        AIStateInitBlock(&r->aiState.decision, r->handle);
        RunningOrderAdd(r->handle, 1);
        return r;
    }
    // The ring, then the AI picture (twice: a pair's lateral gap is taken
    // by the lower slot, before the higher one's own record is fresh).
    static void Picture()
    {
        RunningOrderSort();
        AIVarsUpdate(nullptr);
        AIVarsUpdate(nullptr);
    }
    // No cars, an empty node pool: the next case starts afresh.
    static void Reset()
    {
        CarStubClear();
        gActiveCount = 0;
        RunningOrderReset();
        AIBInit();
        std::memset(gAIVars, 0, sizeof gAIVars);
        gIncidentActive = 0;
        gIncidentCar = QK_NO_OBJECT;
    }
    static const AIVarsRecord &Vars(const CarRecord *r) { return gAIVars[r->index]; }

    BehaviourRoutine mSavedRoutines[BT_TYPES];
};
