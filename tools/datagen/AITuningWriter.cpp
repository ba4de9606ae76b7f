#include "tools/datagen/AITuningWriter.h"

#include <cstring>

static uint32_t F(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

AITuningWords AITuningDemoWords()
{
    // Words 17 to 20 have no shipped value: 17 is read by nothing, 18 to 20
    // weigh the lane choice (move 20, lane change 10, obstacles 60).
    const float floats[38] = {0,     0,     1644999.875f, 47000, 4000,  5000,  42000, 2585000, 47000, 4000,
                              8000,  20000, 8000,         4000,  90,    0.02f, 160,   0,       20,    10,
                              60,    1.0f,  1.0f,         0,     0,     0,     0,     0,       0,     10000,
                              42000, 2585000, 47000,      10000, 15000, 30000, 8000,  4000};
    AITuningWords w;
    for (size_t i = 0; i < w.size(); i++) w[i] = F(floats[i]);
    const uint32_t stops[6] = {10, 50, 15, 20, 25, 10};  // words 23 to 28 are integers
    for (size_t i = 0; i < 6; i++) w[23 + i] = stops[i];
    w[0] = 0xC0CBEAD5u;
    w[1] = 5;
    return w;
}

DataGenBuffer AITuningBuildFile(uint32_t version, const AITuningWords &w)
{
    // Each layout as the version-5 words of its words 2 onward.
    std::vector<uint32_t> from;
    auto range = [&](uint32_t first, uint32_t last) {
        for (uint32_t i = first; i <= last; i++) from.push_back(i);
    };
    switch (version) {
    case 0: range(2, 16); break;
    case 1: range(21, 22), range(2, 16); break;
    case 2: range(2, 22); break;
    case 3: range(2, 12), range(14, 28); break;
    case 4: range(2, 28); break;
    default: range(2, 37); break;
    }
    DataGenBuffer b;
    b.U32(0xC0CBEAD5u);
    b.U32(version);
    for (uint32_t i : from) b.U32(w[i]);
    return b;
}

bool AITuningWriteDemo(const std::string &root)
{
    return DataGenWriteFile(root, "Misc/AIB.dat", AITuningBuildFile(5, AITuningDemoWords()).bytes);
}
