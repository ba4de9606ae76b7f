// The director: takes the camera shots the pit crew offers during a pit stop
// of the viewed car, keeps the one of highest decaying priority and plays it
// on the camera the offer names. Class "Director", 40 ms, never drawn.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

// 21 words.
struct DirectorShotEvent {
    QKVector eyeStart, eyeEnd;
    QKVector lookStart, lookEnd;
    uint32_t duration;       // ms, 0 a cut
    float priority;
    float finalPriority;
    uint32_t fallTime;       // ms over which the priority falls to the final one
    QKObjectHandle camera;   // the camera object that plays it
};
static_assert(sizeof(DirectorShotEvent) == 21 * 4, "a director event is 21 words");

// The module's one shot slot (the state is the module's, not the object's).
struct DirectorState {
    DirectorShotEvent shot;
    float priority;          // -1.0 free
    uint32_t postTime;
    uint32_t lastShotTime;
    QKGameObject *object;
};
extern DirectorState gDirector;
extern QKGameObjectClass gDirectorClass;

// Offers a shot at the engine's current time; 1 when taken.
uint32_t DirectorPostShot(const DirectorShotEvent *event);

void DirectorCreate(QKGameObject *object, uint32_t argument);
void DirectorDestroy(QKGameObject *object);
void DirectorUpdate(QKGameObject *object);
