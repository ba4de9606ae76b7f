// The pit-stop cameras file "Misc\pitcam.dat": 68-byte records of an eye,
// a second eye, a look point, a second look point (four f32 each, the
// fourth 1) and a u32 move length in ms (0 still), in the pit box's space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PitCamWriterRecord {
    float eye[3], eyeEnd[3], look[3], lookEnd[3];
    uint32_t moving;
};

std::vector<PitCamWriterRecord> PitCamDemoRecords();
std::vector<uint8_t> PitCamWriteFile(const std::vector<PitCamWriterRecord> &records);
bool PitCamWriteDemo(const std::string &root);
