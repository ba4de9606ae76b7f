#include "tools/datagen/PitCamWriter.h"

#include <cstring>

#include "tools/datagen/DataGen.h"

namespace {

void PutF32(std::vector<uint8_t> &out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(bits >> (8 * i)));
}

void PutPoint(std::vector<uint8_t> &out, const float p[3])
{
    for (int i = 0; i < 3; i++) PutF32(out, p[i]);
    PutF32(out, 1.0f);
}

}  // namespace

// 29 set-ups around a box whose car sits at the origin facing +z (0.1 mm):
// low shots at each wheel, wide shots from the pit wall and the garage, a
// few that travel along the car.
std::vector<PitCamWriterRecord> PitCamDemoRecords()
{
    std::vector<PitCamWriterRecord> r;
    auto still = [&r](float ex, float ey, float ez, float lx, float ly, float lz) {
        r.push_back({{ex, ey, ez}, {ex, ey, ez}, {lx, ly, lz}, {lx, ly, lz}, 0});
    };
    auto moving = [&r](float ex, float ey, float ez, float fx, float fy, float fz, float lx, float ly, float lz,
                       uint32_t ms) { r.push_back({{ex, ey, ez}, {fx, fy, fz}, {lx, ly, lz}, {lx, ly, lz}, ms}); };
    // Member 0, front left: records 0 to 5.
    still(40000, 6000, 40000, 14190, 2000, 17606);
    still(30000, 3000, 10000, 14190, 2000, 17606);
    moving(45000, 8000, 0, 45000, 8000, 35000, 14190, 2000, 17606, 2000);
    still(25000, 12000, 50000, 0, 2000, 24000);
    still(20000, 4000, 45000, 0, 2000, 24000);
    still(35000, 15000, 30000, 14190, 2000, 17606);
    // Member 1, front right: records 6 to 14.
    still(-40000, 6000, 40000, -14190, 2000, 17606);
    still(-30000, 3000, 10000, -14190, 2000, 17606);
    moving(-45000, 8000, 0, -45000, 8000, 35000, -14190, 2000, 17606, 2000);
    still(-60000, 10000, 60000, -14190, 3000, 17606);
    still(-25000, 12000, 50000, 0, 2000, 24000);
    still(-20000, 4000, 45000, 0, 2000, 24000);
    still(-35000, 15000, 30000, -14190, 2000, 17606);
    moving(-50000, 9000, 60000, -20000, 9000, 60000, 0, 2000, 24000, 1500);
    still(-40000, 20000, 0, -14190, 2000, 17606);
    // Member 2, rear left: records 15 to 19.
    still(40000, 6000, -40000, 14190, 2000, -12134);
    still(30000, 3000, -5000, 14190, 2000, -12134);
    still(25000, 12000, -50000, 0, 5000, -24000);
    moving(45000, 8000, -40000, 45000, 8000, 0, 0, 4000, -24000, 2500);
    still(35000, 15000, -30000, 14190, 2000, -12134);
    // Member 3, rear right: records 20 to 22.
    still(-40000, 6000, -40000, -14190, 2000, -12134);
    still(-30000, 3000, -5000, -14190, 2000, -12134);
    still(-35000, 15000, -30000, -14190, 2000, -12134);
    // The jack man: records 23 to 25.
    still(30000, 2000, -60000, 0, 1500, -30000);
    moving(20000, 3000, -70000, -20000, 3000, -70000, 0, 1500, -30000, 1000);
    still(0, 4000, -80000, 0, 1500, -30000);
    // The fueller: record 26.
    still(40000, 10000, 0, 9135, 5000, 6595);
    // The board man: record 27.
    moving(0, 20000, 120000, 0, 12000, 70000, 0, 3000, 20000, 3000);
    // The signaller: record 28.
    still(60000, 25000, 90000, 0, 3000, 0);
    return r;
}

std::vector<uint8_t> PitCamWriteFile(const std::vector<PitCamWriterRecord> &records)
{
    std::vector<uint8_t> out;
    for (const PitCamWriterRecord &c : records) {
        PutPoint(out, c.eye);
        PutPoint(out, c.eyeEnd);
        PutPoint(out, c.look);
        PutPoint(out, c.lookEnd);
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(c.moving >> (8 * i)));
    }
    return out;
}

bool PitCamWriteDemo(const std::string &root)
{
    return DataGenWriteFile(root, "Misc/pitcam.dat", PitCamWriteFile(PitCamDemoRecords()));
}
