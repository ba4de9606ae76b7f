// Writer of ".seq" sequence files: a 12-byte header {u32 0, u32 command
// count, u32 0}, then commands {u32 opcode, u32 ms, u32 payload size,
// payload}; the shape lists of opcode 7; and the demo sequences with the
// intro's narration bank and subtitles.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

struct SequenceWriterCommand {
    uint32_t op;
    uint32_t time;  // ms after the start
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> SequenceWriteImage(const std::vector<SequenceWriterCommand> &commands);

// Payloads.
std::vector<uint8_t> SequenceWord(uint32_t word);
std::vector<uint8_t> SequenceWords(const std::vector<uint32_t> &words);
std::vector<uint8_t> SequenceSpeed(float target, uint32_t ms);
// Opcode 11: opponents, the track folder in 64 bytes, the variant.
std::vector<uint8_t> SequenceRaceScene(uint32_t opponents, const char *folder, uint32_t variant);
// Opcode 3: a shot from eye and look to eye and look over ms (the start
// values are the camera's own).
std::vector<uint8_t> SequenceCameraShot(const float eyeStart[3], const float lookStart[3], const float eyeEnd[3],
                                        const float lookEnd[3], float zoom, uint32_t ms);
// Opcode 21.
struct SequenceWriterSettings {
    uint8_t flags;       // 1 speech on, 2 race option 0x100000
    uint32_t hudLayout;  // 0 none
    float crowd[2];
    float volume;
    int32_t tvGroup;
    int8_t breakSlot;
    int8_t breakKind;
};
std::vector<uint8_t> SequenceSceneSettings(const SequenceWriterSettings &s);

// Shape lists: points at (x, y) in 11-bit signed units, reached t x 20 ms
// after the shape's start.
struct SequenceWriterPoint {
    int32_t x, y;
    uint32_t t20;
};
struct SequenceWriterShape {
    uint8_t colour, width, anchor;
    uint32_t start;
    std::vector<SequenceWriterPoint> points;
};
std::vector<uint8_t> SequenceShapeList(uint16_t speed, uint32_t duration, const std::vector<SequenceWriterShape> &shapes);

// The demo sequences: "Tracks\Texas\attract0.seq", "Tracks\Texas\intro0\intro0.seq"
// with "intro0A.bsw" and "intro0A.txt", "Seqs\TimeDemo.seq" and
// "seqs\Podium0.seq" to "Podium7.seq".
bool SequenceWriteDemo(const std::string &root);
// The intro's subtitle lines, one a narration sample.
const std::vector<std::string> &SequenceIntroLines();
