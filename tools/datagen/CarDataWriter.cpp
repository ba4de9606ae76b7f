#include "tools/datagen/CarDataWriter.h"

#include <cstring>

namespace {

enum : uint32_t { VALUES = 96, V12_VALUES = 84, REAR = 12 };

void Header(DataGenBuffer *b, const CarDataDescription &car, uint32_t version)
{
    b->U32(car.word0);                                    // 0x000
    b->U32(version);                                      // 0x004
    for (uint32_t w : car.words2) b->U32(w);              // 0x008
    b->U32(car.liveryCount);                              // 0x03c
    for (uint16_t id : car.liveryIds) b->U16(id);         // 0x040
    for (uint16_t id : car.trimIds) b->U16(id);           // 0x080
    b->I32(car.writableTexture);                          // 0x0c0
}

// The value as a version-12 file stores it.
float Internal(uint32_t k, float v)
{
    if (k == 1 || k == 1 + REAR) return v * 0.0001f * 4.0f;
    if (k == 3 || k == 3 + REAR) return v * 10000.0f;
    if (k == 2 || k == 2 + REAR) return v * 4.0f;
    if (k >= 28 && k <= 30) return v * 10000.0f;
    if (k == 38) return v * 40000.0f;
    return v;
}

// Sets value k of a block (front) and k + 12 (rear) alike.
void Axles(float *block, uint32_t k, float value) { block[k] = block[k + REAR] = value; }

// Settings 0 and 1 and the car's own value of axle value k, front and rear.
void Range(CarDataDescription *car, uint32_t k, float b0, float b1, float b2)
{
    Axles(car->blocks[0], k, b0), Axles(car->blocks[1], k, b1), Axles(car->blocks[2], k, b2);
}

void Value(CarDataDescription *car, uint32_t k, float b0, float b1, float b2)
{
    car->blocks[0][k] = b0, car->blocks[1][k] = b1, car->blocks[2][k] = b2;
}

// What the race car and the service car share.
CarDataDescription Common()
{
    CarDataDescription car;
    static const float kLod[10] = {0.1f, 0.25f, 0.6f, 0.9f, 1.5f, 2.2f, 2.8f, 3.5f, 4.5f, 6.0f};
    std::memcpy(car.lodDistances, kLod, sizeof(kLod));

    // Anti-roll: the share of an axle's load difference moved across it.
    Range(&car, 0, 0.1f, 0.5f, 0.25f);
    Range(&car, 1, 40000.0f, 120000.0f, 80000.0f);        // spring rate
    Range(&car, 2, 1.0f, 3.0f, 2.0f);
    Range(&car, 3, 0.02f, 0.08f, 0.05f);                  // ride height, m
    Range(&car, 4, 2000.0f, 8000.0f, 5000.0f);            // bump
    Range(&car, 5, 3000.0f, 9000.0f, 6000.0f);            // rebound
    Range(&car, 6, 1.4f, 1.8f, 1.6f);                     // grip
    // The rear tyres grip twice as hard as the front: with both alike the car
    // is balanced to oversteer, and at 150 mph a lift or a quick turn-in
    // snaps it round faster than a steering hand updated every 40 ms can catch.
    Value(&car, 6 + REAR, 2.8f, 3.6f, 3.2f);
    Range(&car, 8, 1.0f, 1.5f, 1.2f);                     // wheel inertia
    Range(&car, 9, -0.1f, 0.1f, 0.0f);
    // Wings run from block 1 at setting 0 to block 0 at setting 1; the own
    // values lie off the middle so that a reversed setting shows. Lift acts
    // along the car's up axis, so wings hold negative values: downforce, all
    // of the own wings together about the car's weight at 150 mph.
    Value(&car, 7, -0.25f, -1.0f, -0.8125f);
    Value(&car, 7 + REAR, -0.5f, -1.5f, -1.0f);
    Value(&car, 10, -4.0f, 0.0f, -2.5f);                  // camber, degrees
    Value(&car, 10 + REAR, -3.0f, 0.0f, -1.5f);
    Value(&car, 11, -1.0f, 1.0f, 0.25f);                  // toe, degrees
    Value(&car, 11 + REAR, -0.5f, 0.5f, 0.1f);

    for (uint32_t b = 0; b < 3; b++) {
        float *v = car.blocks[b];
        v[28] = 0.0f, v[29] = 0.3f, v[30] = 0.1f, v[31] = 1.0f;   // reference point, m
        v[24] = v[25] = v[26] = 1.0f;  // the collision box is the model's
    }
    Value(&car, 32, 680.0f, 760.0f, 700.0f);              // mass: empty, full, own
    Value(&car, 37, 0.0f, 1.0f, 0.3f);                    // mean wing
    Value(&car, 38, 2500.0f, 4000.0f, 3200.0f);           // brake torque, N m: locks a wheel at 150 mph
    float *own = car.blocks[2];
    own[33] = 0.55f, own[34] = 1.0f, own[35] = 1.0f;       // brake split, torque factor, rear drive
    // Reverse and neutral (0: no ratio); the forward gears are set per car.
    Value(&car, 40, 3.0f, 3.2f, 3.1f);
    own[51] = 1.0f;
    // Torque from 1000 rpm to the limiter in 750 rpm steps. Past its peak at
    // 10750 rpm the engine holds its power (torque falls as 1 / rpm), so the
    // next gear up gives more wheel torque from about 12000 rpm on and the
    // automatic gearbox, which judges by road speed, shifts up short of the
    // limiter even with the driven wheels slipping by a tenth.
    static const float kTorque[19] = {180.0f, 230.0f, 280.0f, 330.0f, 380.0f, 420.0f, 460.0f,
                                      495.0f, 525.0f, 550.0f, 570.0f, 585.0f, 595.0f, 600.0f,
                                      561.0f, 527.0f, 496.0f, 469.0f, 445.0f};
    std::memcpy(own + 53, kTorque, sizeof(kTorque));
    own[73] = 0.05f, own[74] = 0.02f, own[75] = 0.6f;
    for (uint32_t k = 76; k <= 85; k++) car.blocks[1][k] = 1.0f;
    static const float kGearFactor[10] = {0.5f, 1.0f, 0.6f, 0.7f, 0.8f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
    std::memcpy(own + 76, kGearFactor, sizeof(kGearFactor));
    Value(&car, 86, -3.0f, 1.0f, 0.0f);                   // yaw lift
    Value(&car, 87, 0.0f, 1.0f, 0.5f);                    // lift point blend
    Value(&car, 88, 0.0f, 5.0f, 1.8f);                    // drag
    return car;
}

// Forward gears 2 onwards: ratios at setting 0 (block 1), 1 (block 0) and own.
void Gears(CarDataDescription *car, uint32_t count, const float *b1, const float *b0, const float *own)
{
    car->blocks[2][39] = float(count);
    for (uint32_t g = 2; g < count; g++) Value(car, 40 + g, b0[g - 2], b1[g - 2], own[g - 2]);
}

}  // namespace

DataGenBuffer CarDataWriteVersion13(const CarDataDescription &car)
{
    DataGenBuffer b;
    Header(&b, car, 13);
    for (float d : car.lodDistances) b.F32(d);            // 0x0c4
    for (uint32_t w : car.words59) b.U32(w);              // 0x0ec
    for (const float *block : car.blocks)                 // 0x100, 0x280, 0x400
        for (uint32_t k = 0; k < VALUES; k++) b.F32(block[k]);
    return b;
}

DataGenBuffer CarDataWriteVersion12(const CarDataDescription &car)
{
    DataGenBuffer b;
    Header(&b, car, 12);
    b.Zeros(0x0e0 - 0x0c4);
    for (const float *block : car.blocks)                 // 0x0e0, 0x230, 0x380
        for (uint32_t k = 0; k < V12_VALUES; k++) b.F32(Internal(k, block[k]));
    return b;
}

CarDataDescription CarDataDemoRacer()
{
    CarDataDescription car = Common();
    car.liveryCount = 2;
    car.liveryIds[0] = 0, car.liveryIds[1] = 1;
    car.trimIds[0] = 2, car.trimIds[1] = 3;
    car.writableTexture = 4;
    static const float kSetting0[6] = {2.9f, 2.1f, 1.7f, 1.45f, 1.28f, 1.15f};
    static const float kSetting1[6] = {2.4f, 1.8f, 1.45f, 1.25f, 1.1f, 1.0f};
    static const float kOwn[6] = {2.6f, 1.95f, 1.57f, 1.35f, 1.19f, 1.07f};
    Gears(&car, 8, kSetting0, kSetting1, kOwn);
    car.blocks[2][50] = 5.0f;                             // final drive
    // The limiter sits below the 15000 rpm an engine may never pass, so a car
    // on its limiter cuts its power before the engine could blow.
    car.blocks[2][72] = 14500.0f;                         // rev limit, rpm
    // Engine inertia with its flywheel and clutch, kg m2. With the clutch
    // closed it turns with the driven wheels, and one tick's gain at the
    // limiter must stay under the 500 rpm (1.047 radians a tick) to the
    // breaking speed: at worst a wheel in the air, third gear at setting 0
    // (8.5), 445 N m at the richest mix in dense air, wheel inertia 1.0 and a
    // drive line of 0.05 need 0.056. At 0.06 the light engine snatches at
    // the driven wheels: cars pulling away from the grid stepped wide of
    // their lines and a computer car could lose the rear in the pack; 0.18
    // keeps them on their lines, at the cost of a free engine revving up
    // slowly at the small throttle of a car creeping in first.
    car.blocks[2][74] = 0.18f;
    return car;
}

CarDataDescription CarDataDemoPace()
{
    CarDataDescription car = Common();
    static const float kSetting0[4] = {3.4f, 2.2f, 1.6f, 1.2f};
    static const float kSetting1[4] = {3.0f, 2.0f, 1.45f, 1.1f};
    static const float kOwn[4] = {3.2f, 2.1f, 1.5f, 1.15f};
    Gears(&car, 6, kSetting0, kSetting1, kOwn);
    car.blocks[2][50] = 3.6f;
    car.blocks[2][72] = 6500.0f;
    car.blocks[2][76] = 0.0f;                             // reverse takes half of first gear's factor
    Value(&car, 32, 1450.0f, 1520.0f, 1480.0f);
    return car;
}

bool CarDataWriteDemo(const std::string &root)
{
    return DataGenWriteFile(root, "Cars/Racer/Racer.bcd", CarDataWriteVersion13(CarDataDemoRacer()).bytes) &&
           DataGenWriteFile(root, "Cars/Pace/Pace.bcd", CarDataWriteVersion13(CarDataDemoPace()).bytes);
}
