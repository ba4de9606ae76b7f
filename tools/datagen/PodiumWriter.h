// The podium's demo models in "Season\2002\m1\": the win set "Podium" and
// the loser set "Loser" (a floor, a block, the display car's stand
// "carpos" and the figures' bare nodes), the bottles "Bottle1" and
// "Bottle2", and the five box figures "PodGrlL", "PodGrlR" (4 animations
// each), "PodDig" (3) and "PodDrM", "PodDrF" (10), whose hands carry a
// "propguide" node. Textured from texture 0 of the season set.
#pragma once

#include "tools/datagen/MeshTreeWriter.h"

#include <string>

// The set's nodes, in 0.1 mm from the set's origin: the win set holds the
// drivers at "maledriver" and "femaledriver", the loser set at those names
// followed by 51, 52 and 53.
struct PodiumWriterNode {
    const char *name;
    float x, y, z;
};
extern const PodiumWriterNode kPodiumWinNodes[6];
extern const PodiumWriterNode kPodiumLoserNodes[10];

MeshTreeWriterTree PodiumWriterSet(bool win);
bool PodiumWriteDemo(const std::string &root);
