// For the race-management tests: the field under caution as the AI would
// form it, without the AI driving. A car marked in formation (formation word
// 0x8000) is kept in the queue in running order, one unmarked leaves, and a
// car is in place (0x10000) within 5 car lengths (46000 each) of the car
// ahead of it.
#pragma once

#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBFormation.h"
#include "game/cars/Car.h"
#include "game/ai/AIStubs.h"
#include "game/cars/CarOps.h"
#include "game/track/TrackAI.h"

inline float FormationStandInAhead(QKObjectHandle a, QKObjectHandle b)
{
    float d = CarGetLapFraction(a) - CarGetLapFraction(b);
    if (d < 0.0f) d += 1.0f;
    return d * gTrackLength;
}

inline void FormationStandInUpdate(QKObjectHandle car)
{
    CarRecord *r = CarGetRecord(car);
    if (!r) return;
    uint32_t &word = r->aiState.flags;
    if (AIBFormationGetIndex(car) >= 0) AIBFormationRemove(car);
    if (!(word & AIBF_CAUTION_MARK)) return;
    // Behind the last queued car that runs ahead of it in the race order.
    QKObjectHandle follow = QK_NO_OBJECT;
    const uint32_t pos = uint32_t(CarGetRacePosition(car));
    for (QKObjectHandle h = AIBFormationGetHead(); h != QK_NO_OBJECT; h = AIBFormationCarBehind(h))
        if (uint32_t(CarGetRacePosition(h)) <= pos) follow = h;
    if (follow == QK_NO_OBJECT && AIBFormationGetCount() > 0) {
        // Ahead of every queued car: it becomes the head.
        QKObjectHandle queued[40];
        uint32_t n = 0;
        while (AIBFormationGetCount() > 0) queued[n++] = AIBFormationGetHead(), AIBFormationRemove(queued[n - 1]);
        AIBFormationInsertBehind(car, QK_NO_OBJECT);
        for (uint32_t i = 0; i < n; i++) AIBFormationInsertBehind(queued[i], AIBFormationGetTail());
    } else {
        AIBFormationInsertBehind(car, follow);
    }
    const QKObjectHandle ahead = AIBFormationGetIndex(car) > 0 ? AIBFormationCarAhead(car) : QK_NO_OBJECT;
    if (ahead == QK_NO_OBJECT || FormationStandInAhead(ahead, car) <= 5.0f * 46000.0f) word |= AIBF_IN_PLACE;
    else word &= ~uint32_t(AIBF_IN_PLACE);
}
