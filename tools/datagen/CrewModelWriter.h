// The figures and props of the flag marshals and the pit crew, written as
// mesh trees into "Season\2002\m1\": box figures whose "shoulder" bone has
// one track per animation and whose hand carries a "propguide" node, and
// small box props. Textured from texture 0 of the season set.
#pragma once

#include "tools/datagen/MeshTreeWriter.h"

#include <cstdint>
#include <string>

struct CrewModelDemo {
    const char *name;
    uint32_t animations;  // 0: a prop
};
// The twelve models: flagmar, firemar, flagg, flagy, flagc, pitman,
// fuelman, pitmars, hose, airgun, board, jackgun.
extern const CrewModelDemo kCrewModelDemos[12];

// A figure of the given number of animations: animation k turns the
// shoulder about the vertical from 0 to (k % 6 + 1) x 30 degrees and back
// over the pass, so every animation has its own pose at phase 0.5.
MeshTreeWriterTree CrewModelFigure(uint32_t animations);
MeshTreeWriterTree CrewModelProp(const char *name);
bool CrewModelWriteDemo(const std::string &root);
