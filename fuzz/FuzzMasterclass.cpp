/*
 * Compiles the input in place as a masterclass script and, if it is accepted, walks the resulting
 * code to prove that it can be followed. The checks build on each other: size and closing code
 * first, then the label table, then each code from the start onward together with the labels it
 * names.
 */
#include "fuzz/FuzzTargets.h"

#include "game/frontend/MasterclassScript.h"

#include <cstring>
#include <vector>

int FuzzMasterclassScript(const uint8_t *data, size_t size)
{
    if (size > 1u << 20) return 0;
    // The text with exactly the room the compiler asks for, so a write past
    // it shows.
    std::vector<uint8_t> text(data, data + size);
    // The compiler gets both numbers, the length of the text and the larger room it may write in.
    text.resize(size + MASTERCLASS_SCRIPT_SPARE);
    MasterclassProgram program;
    char why[256];
    if (!MasterclassCompileScript(text.data(), uint32_t(size), uint32_t(text.size()), "fuzz.spt", &program, why,
                                  sizeof why)) {
        if (!std::memchr(why, 0, sizeof why) || !why[0]) FuzzFail("a refusal without its reason");
        return 0;
    }
    if (program.codeSize == 0 || program.codeSize > text.size()) FuzzFail("code longer than its room");
    if (text[program.codeSize - 1] != MC_END) FuzzFail("the code does not close with 'e'");
    // A start equal to codeSize passes, and the walk below then has nothing to visit.
    if (program.start > program.codeSize) FuzzFail("the code starts past its end");
    // Every label leads to a code, and the walk from the start meets only
    // codes, each of them whole, up to the closing 'e'.
    for (uint32_t label : program.labels)
        if (label != MASTERCLASS_NO_LABEL && !MasterclassCodeLength(text.data(), program.codeSize, label))
            FuzzFail("a label leads to no code");
    for (uint32_t at = program.start; at < program.codeSize;) {
        const uint32_t n = MasterclassCodeLength(text.data(), program.codeSize, at);
        if (!n) FuzzFail("the compiled code holds a byte that is no code");
        const uint8_t c = text[at];
        std::vector<uint8_t> labels;
        // Label bytes sit at different places: six in a row at offsets 2 to 7 of a test, offsets 2
        // and 4 of a branch, and offset 1 of a goto.
        if (c == MC_TEST) labels.assign(text.begin() + at + 2, text.begin() + at + 8);
        if (c == MC_BRANCH) labels = {text[at + 2], text[at + 4]};
        if (c == MC_GOTO) labels = {text[at + 1]};
        for (uint8_t label : labels)
            if (label >= MASTERCLASS_LABELS || program.labels[label] == MASTERCLASS_NO_LABEL)
                FuzzFail("an accepted code names an undefined label");
        if (c == MC_GOTO) {
            // The label's range and definition were tested just above, before it serves as an
            // index here.
            const uint8_t to = text[program.labels[text[at + 1]]];
            if (to != MC_NAME && to != MC_LAYOUT) FuzzFail("an accepted goto leads to no step");
        }
        at += n;
    }
    return 0;
}
