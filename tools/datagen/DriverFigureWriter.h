// The demo season's driver folder "Drivers\Demo": its texture set (0 the
// suit, 1 the helmet a team without its own keeps) and the figures "Head",
// "DriverL", "DriverR", "INCARL.MTM" and "INCARR.MTM" under "m1". The body
// halves and the in-car figures carry bone nodes (flag 0x4) with tracks 0
// (steering), 1 (gear change), 2 (after a collision), 4 and 6 (the service
// car's steering) and 7 (the race-procedure wave); tracks 3 and 5 are empty.
// The only textured meshes are the helmets (and the in-car gloves), so they
// are the meshes that take a team's helmet texture.
#pragma once

#include "tools/datagen/MeshTreeWriter.h"

#include <string>

// The bone's steering track turns about z from -0.3 rad (time 0) through 0
// (0.5) to 0.3 (1); gesture tracks turn about x from 0 to 0.8 rad and back.
MeshTreeWriterTree DriverFigureDemoBody(bool left, bool inCar);
MeshTreeWriterTree DriverFigureDemoHead();
bool DriverFigureWriteDemo(const std::string &root);
