// The AI tuning block "Misc\AIB.dat": distances, margins and weights of the
// AI drivers, 38 little-endian words of the current layout (version 5).
#pragma once

#include <cstdint>

enum : uint32_t {
    AIB_TUNING_WORDS = 38,
    AIB_TUNING_BYTES = 152,
    AIB_TUNING_MAGIC = 0xC0CBEAD5u,
    AIB_TUNING_VERSION = 5,
    // Words the AI reads (others are loaded and kept, nothing reads them).
    AIB_TUNE_PATH_LOOKAHEAD = 2,
    AIB_TUNE_PATH_MARGIN = 3,
    AIB_TUNE_LANE_MARGIN = 5,          // blend partner 29
    AIB_TUNE_LANE_1 = 6,
    AIB_TUNE_LANE_LOOKAHEAD_SPEED = 7,
    AIB_TUNE_LANE_LOOKAHEAD = 8,
    AIB_TUNE_OVERTAKE_MARGIN = 9,      // partners 33 to 36 for words 9 to 12
    AIB_TUNE_OVERTAKE_1 = 10,
    AIB_TUNE_OVERTAKE_2 = 11,
    AIB_TUNE_CLEARANCE_LAP = 12,
    AIB_TUNE_CLEARANCE_PIT = 13,
    AIB_TUNE_LANE_MOVE_COST = 18,
    AIB_TUNE_LANE_CHANGE_COST = 19,
    AIB_TUNE_LANE_OBSTACLE_WEIGHT = 20,
    AIB_TUNE_STOP7_APPROACH = 23,      // 23 to 25 in AIMode 7, 26 to 28 otherwise
    AIB_TUNE_STOP_BLEND_PARTNERS = 29,
};

// Loads the file once at start-up; a missing file gives the default block. A
// bad file is refused with a message naming the file and the field, and the
// default block is used.
void AIBLoadTuning();
void AIBFreeTuning();

// The block as words; null before AIBLoadTuning and after AIBFreeTuning.
const uint32_t *AIBTuningWords();
// A float word by its byte offset from the block's start (node parameters
// refer to tuning words this way); 0 for an offset off the block's words.
float AIBTuningFloat(uint32_t byteOffset);
int32_t AIBTuningInt(uint32_t word);
// 1 when the offset names one of the block's words.
uint32_t AIBTuningOffsetValid(uint32_t byteOffset);

// The last refusal's message, "" when the last load took the file or found none.
const char *AIBTuningRefusal();
