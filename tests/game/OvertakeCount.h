// Overtakes in a field, counted pair by pair: a car that was 5 m behind
// another and gets 5 m ahead of it has passed it; the margin keeps two cars
// running side by side from counting every swap. Only passes the caller
// marks as under green count, but every pass moves the pair on.
#pragma once

#include <cstdint>
#include <vector>

class OvertakeCount {
public:
    explicit OvertakeCount(int32_t cars) : mCars(cars), mAhead(size_t(cars * cars), 0), mGains(size_t(cars), 0) {}
    // lead (a, b): how far car a is ahead of car b along the race, in the
    // track's length units; green (a, b): a pass counts, both racing under
    // green.
    template <typename Lead, typename Green>
    void Update(Lead lead, Green green)
    {
        for (int32_t a = 0; a < mCars; a++)
            for (int32_t b = 0; b < mCars; b++) {
                if (a == b) continue;
                const float ahead = lead(a, b);
                int8_t &state = mAhead[size_t(a * mCars + b)];
                if (ahead < -kMargin) state = -1;
                if (ahead > kMargin) {
                    if (state < 0 && green(a, b)) {
                        mCount++;
                        mGains[size_t(a)]++;
                    }
                    state = 1;
                }
            }
    }
    uint32_t Count() const { return mCount; }
    // The cars car a passed under green.
    uint32_t Gains(int32_t a) const { return mGains[size_t(a)]; }

private:
    static constexpr float kMargin = 50000.0f;  // 5 m
    int32_t mCars;
    std::vector<int8_t> mAhead;
    std::vector<uint32_t> mGains;
    uint32_t mCount = 0;
};
