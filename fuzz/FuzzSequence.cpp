/*
 * Runs arbitrary bytes through the sequence check and the subtitle loader and traps when a result
 * breaks a rule. A refused sequence must give a reason. An accepted one is walked again using the
 * counts and lengths in its own bytes, from command to payload to shape list, and each step is
 * measured against the end of the buffer. Subtitles go through a file under the data root, and
 * freeing them must bring the line count and memory handles back.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKMemory.h"
#include "game/frontend/Screens.h"
#include "game/frontend/Sequencer.h"

#include <cstring>
#include <vector>

namespace {

uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The sign is kept: bytes ff ff give -1, so callers must expect negative counts.
int16_t I16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }

// Walks an accepted shape list as the draw does, at a few clocks.
void WalkShapes(const uint8_t *list, const uint8_t *end)
{
    const int32_t shapes = I16(list);
    const uint8_t *shape = list + SHAPE_LIST_HEADER;
    for (int32_t i = 0; i < shapes; i++) {
        if (end - shape < int32_t(SHAPE_HEADER)) FuzzFail("an accepted shape list runs past its payload");
        const int32_t points = I16(shape);
        // The negative test comes first, so the product is at most 4 * 32767 = 131068 and cannot
        // overflow.
        if (points < 0 || (end - shape) - int32_t(SHAPE_HEADER) < 4 * points)
            FuzzFail("an accepted shape's points run past its payload");
        for (uint32_t t : {0u, 1000u, ShapeListClock(list, 5000), 0x7fffffffu})
            if (ShapeReachedPoints(shape, t) > uint32_t(points)) FuzzFail("more points reached than the shape has");
        shape += SHAPE_HEADER + 4 * uint32_t(points);
    }
}

}  // namespace

int FuzzSequence(const uint8_t *data, size_t size)
{
    // The reader gets the bytes as a file image of their own length, so a
    // read past them shows.
    std::vector<uint8_t> image(data, data + size);
    char why[256];
    if (!SequenceCheck(image.data(), uint32_t(image.size()), "fuzz.seq", why, sizeof why)) {
        // The terminator is searched for within the buffer, so an unterminated reason is caught as
        // well as an empty one.
        if (!std::memchr(why, 0, sizeof why) || !why[0]) FuzzFail("a refusal without its reason");
        return 0;
    }
    const uint8_t *end = image.data() + image.size();
    const uint32_t count = U32(image.data() + 4);
    const uint8_t *command = image.data() + SEQUENCE_HEADER;
    for (uint32_t i = 0; i < count; i++) {
        if (end - command < int32_t(SEQUENCE_COMMAND_HEADER)) FuzzFail("an accepted command lies past the file");
        const uint32_t op = U32(command), payload = U32(command + 8);
        const uint8_t *p = command + SEQUENCE_COMMAND_HEADER;
        // The header test above keeps end - p from being negative, which makes the unsigned
        // comparison valid.
        if (uint32_t(end - p) < payload) FuzzFail("an accepted payload runs past the file");
        if (op == SEQ_SHAPES) WalkShapes(p, p + payload);
        if (op == SEQ_RACE_SCENE && !std::memchr(p + 4, 0, 64)) FuzzFail("an accepted track folder has no end");
        command = p + payload;
    }
    return 0;
}

int FuzzSubtitles(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    FuzzWriteFile("Subtitles/Fuzz.txt", data, size);
    // Counted after the root and file exist, so one-time setup is not taken for a leak.
    const uint32_t blocks = QKMemoryGetUsedCount();
    SequencerLoadSubtitles("Subtitles\\Fuzz");
    if (gSequenceSubtitleCount > SEQUENCE_SUBTITLE_LINES) FuzzFail("more subtitle lines than the table holds");
    for (uint32_t i = 0; i < gSequenceSubtitleCount; i++) {
        const char *line = gSequenceSubtitles[i];
        const size_t n = std::strlen(line);
        if (std::memchr(line, '\r', n)) FuzzFail("a subtitle line holds its carriage return");
        if (n > size) FuzzFail("a subtitle line longer than the file");
    }
    SequencerFreeSubtitles();
    if (gSequenceSubtitleCount != 0) FuzzFail("freed subtitles left lines");
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("the subtitles left memory handles behind");
    return 0;
}
