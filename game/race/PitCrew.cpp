/*
 * Works out what a pit stop needs from the plan's request bits and the state of its car.
 * PitCrewPlanRoster turns them into bit masks of crew members and props, while PitStopTime
 * estimates the length separately, from durations written into it. Both rest on FuelChange for
 * refuelling, and both count damage only when repair is requested. Nothing is stored between
 * calls.
 */
#include "game/race/PitCrew.h"

#include <algorithm>
#include <cmath>

#include "game/cars/Car.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarOps.h"

const float gPitCrewDurations[42] = {
    4.875f, 2.6f,  2.6f,  2.925f, 2.925f, 2.925f, 2.925f, 2.6f,  0.975f, 2.925f,
    1.3f,   0.5f,  2.31f, 0.66f,  0.99f,  1.98f,  2.31f,  0.66f, 4.95f,  2.64f,
    2.64f,  2.97f, 2.97f, 0.99f,  1.32f,  0.99f,  2.64f,  0.33f, 5.695f, 3.35f,
    2.31f,  0.66f, 1.0f,  1.0f,   1.0f,   0.5f,   0.5f,   1.0f,  1.0f,   1.0f,
    1.0f,   4.62f,
};

namespace {

// The fraction of the tank the fueller changes; none without a tank (the
// change is a share of the capacity).
double FuelChange(const PitStopPlan *plan, const CarRecord *car)
{
    if (!car || car->fuelCapacity <= 0) return 0.0;
    const double capacity = car->fuelCapacity;
    // With a capacity of 100, 30 on board and a target of 0.8, the change is 0.5, which
    // PitCrewFuelMs makes 3500 ms. A target below the present level costs time in the same way.
    return std::fabs(double(plan->fuel) * capacity - double(car->fuel)) / capacity;
}

bool WheelBent(const CarRecord *car, uint32_t w) { return (car->wheelFlags[w] & CAR_WHEEL_BENT) != 0; }

}  // namespace

uint32_t PitCrewFuelMs(const PitStopPlan *plan)
{
    return uint32_t(FuelChange(plan, CarGetRecord(plan->car)) * 7000.0);
}

PitCrewRoster PitCrewPlanRoster(const PitStopPlan *plan)
{
    PitCrewRoster r = {};
    const CarRecord *car = CarGetRecord(plan->car);
    const uint32_t q = plan->requests;
    const bool T = q & PIT_REQUEST_TYRES, R = q & PIT_REQUEST_REPAIR, N = q & PIT_REQUEST_NOSE,
               F = q & PIT_REQUEST_FUEL, S = q & PIT_REQUEST_STOP_ONLY;
    if (car && R) {
        for (uint32_t w = 0; w < 4; w++)
            if (WheelBent(car, w)) r.bent |= uint8_t(1u << w);
        r.frontWing = CarModelGetPartDamage(&car->model, CAR_PART_WING_F) > 0.0f;
        r.rearWing = CarModelGetPartDamage(&car->model, CAR_PART_WING_R) > 0.0f;
    }
    r.wingMounted = car && CarModelIsPartIntact(&car->model, CAR_PART_WING_F);
    auto bent = [&](uint32_t w) { return (r.bent >> w & 1u) != 0; };

    // Indexed by member number. A fuel-only plan gives members 1 and 4 to 8, so active is 0x1f2,
    // and doneAtOnce is 0x0d for the idle members 0, 2 and 3.
    const bool member[PIT_CREW_MEMBERS] = {
        T || bent(0) || N || r.frontWing, true, T || bent(2) || r.rearWing, T || bent(3), !S, F && !S, F && !S,
        true, true};
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if (member[m]) r.active |= uint16_t(1u << m);
    // The changers and the fueller have no work: they count as finished
    // before the stop so the service ends on the members that do work. A
    // stop-only plan never waits for the fueller.
    for (uint32_t m : {0u, 2u, 3u})
        if (!member[m]) r.doneAtOnce |= uint16_t(1u << m);
    if (!F && !S) r.doneAtOnce |= 1u << 5;

    for (uint32_t w = 0; w < 4; w++) {
        if (!T && !bent(w)) continue;
        // Each wheel worked on lays out props w + 4 and w + 8, and prop w as well for new tyres:
        // wheel 2 gets 6 and 10, plus 2.
        r.props |= uint16_t(1u << (w + 8) | 1u << (w + 4));
        if (T) r.props |= uint16_t(1u << w);
    }
    if (r.frontWing) r.props |= 1u << 12;
    if (r.frontWing && r.wingMounted) r.props |= 1u << 13;
    if (member[7]) r.props |= 1u << 14;
    if (member[4]) r.props |= 1u << 15;
    r.fuelMs = F ? PitCrewFuelMs(plan) : 0;
    return r;
}

// The jobs run side by side, so the longest one counts, plus a second for the jack. Tyres and half
// a tank on an undamaged car give 5.525 for the wheels against 5.5 for fuel, so 6.525 in all.
double PitStopTime(const PitStopPlan *plan)
{
    const CarRecord *car = CarGetRecord(plan->car);
    const uint32_t q = plan->requests;
    const bool T = q & PIT_REQUEST_TYRES, R = q & PIT_REQUEST_REPAIR, N = q & PIT_REQUEST_NOSE,
               F = q & PIT_REQUEST_FUEL;
    // The fueller's two animations (1.0 + 1.0) and the pumping between them.
    double longest = F ? 1.0 + 1.0 + 7.0 * FuelChange(plan, car) : 0.0;
    if (car) {
        double t[4];
        for (uint32_t w = 0; w < 4; w++) {
            const bool bent = R && WheelBent(car, w);
            t[w] = bent || T ? 2.6 + 2.925 : 0.0;
            // Wheel damage of 0.4 adds 0.4 * 2.5 + 2.5 = 3.5 to the wheel's 5.525.
            if (bent) t[w] += double(car->wheelDamage[w]) * 2.5 + 2.5;
        }
        // Both front entries take the slower wheel's time before the wing work is added, so that
        // work is counted after both wheels.
        t[0] = t[1] = std::max(t[0], t[1]);
        // Repairing a damaged wing takes the place of a nose change; the two times are not added
        // together.
        const double front = R && CarModelIsPartDamaged(&car->model, CAR_PART_WING_F) ? 2.925 : N ? 2.6 : 0.0;
        t[0] += front;
        t[1] += front;
        if (R && CarModelIsPartDamaged(&car->model, CAR_PART_WING_R) &&
            !CarModelIsPartIntact(&car->model, CAR_PART_WING_R))
            t[2] += 2.64;
        for (double v : t) longest = std::max(longest, v);
    }
    // The jack: up, then down.
    return longest + 0.5 + 0.5;
}
