// Formation follow and the pit-lane convoys: the speed at which a car keeps
// station behind the car it must follow (the car ahead in the formation
// queue, the pace car for the head, or the car ahead in one of the two
// pit-lane chains), the chains themselves (the approach chain towards the
// boxes and the box chain of cars stopping at their boxes), the re-dealt box
// order of a long approach chain, and the check that a player who passes the
// car he must follow lifts and drops back.
#pragma once

#include "engine/QKGameObject.h"
#include "game/ai/AIBehaviour.h"

#include <cstdint>

enum : uint32_t {
    // AIBState flag word.
    AIBF_CAUTION_MARK = 0x8000,        // in the field the caution forms up
    AIBF_IN_PLACE = 0x10000,           // within the gap limit of the car followed
    AIBF_FOLLOW_CHAIN_WANTED = 0x400000,
    // AIBState second flag byte.
    AIBF2_PIT_CHAIN_WANTED = 0x02,
    AIBF2_NEAR_FOLLOWED = 0x08,        // has been within 200000 of the car followed
    AIB_CHAIN_LINKS = 40,              // a chain walk visits at most this many links
    AIB_ROUTINES_SAVE_BYTES = 8,
};

void AIBRoutineFormationFollow(BehaviourNode *node, AIBState *state);

// Whether the car should be in the approach chain (mode 7, or a player
// heading into the pit lane) or in the box chain (mode 8) in the mode.
uint32_t AIBFollowChainWanted(QKObjectHandle car, uint32_t mode);
uint32_t AIBPitChainWanted(QKObjectHandle car, uint32_t mode);
// The car leaves the chain: the member following it takes over its link.
void AIBFollowChainLeave(AIBState *state);
void AIBPitChainLeave(AIBState *state);
void AIBFollowChainReset();
// The approach chain's rearmost member (-1 empty) and member count.
QKObjectHandle AIBFollowChainHead();
uint32_t AIBFollowChainCount();
// The car a chain member follows (its follow node's link), -1 none.
QKObjectHandle AIBChainLink(const AIBState *state);
// Orders pit-box indices highest first.
int AIBBoxOrderCompare(const void *a, const void *b);

// The approach chain's head handle and count, 8 bytes.
uint32_t AIBRoutinesSave(uint8_t *out);
// Null when the 8 bytes make a sound record, else the field that is not: a
// count above 40, a head handle naming no object slot.
const char *AIBRoutinesCheck(const uint8_t *in);
// A refused record leaves the chain as it was; the head is remapped to the
// restored object.
uint32_t AIBRoutinesLoad(const uint8_t *in);
