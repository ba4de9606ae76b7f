// Writer of the demo oval's geometry: the track texture set "Tracks\Texas",
// the mesh-tree parts "Tracks\Texas\m1\0_<part>.mtm" (N road, apron, pit
// lane, grass and the collision walls; F the far circuit; M markings; W
// walls; NF the grandstand; S the sweep model; I the track-side objects and
// signal lights; C the crowd), the track-light records "0_N.pgl", and the
// "Skys" texture set with both skies of the pair the oval names
// ("Skys\m1\Sky%d.mtm" and "Skys\P\Sky%d.txt"). Everything comes from
// DemoOval, so the geometry lies where the track data says the road is.
//
// "0_N.pgl": 0 u32 0, 4 u32 record count, 8 the 60-byte records {0 u8 kind,
// 1 u8 flags (0x02 created), 2 u16 0, 4 u32 colour, 8 3 x i32 position,
// 20 4 x f32 direction, 36 f32 inner range, 40 f32 outer range, 44 f32 inner
// cone, 48 f32 outer cone (degrees), 52 u32 0, 56 u32 0}.
#pragma once

#include "tools/datagen/MeshTreeWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// The parts, by suffix: "N", "F", "M", "W", "NF", "S", "I", "C", "OB" (the
// path-object model, a blimp).
MeshTreeWriterTree TrackGeometryPart(const char *suffix);
std::vector<uint8_t> TrackGeometryLights();
// The sky box of one sky of the pair: five faces, textured from the sky's
// base texture id on.
MeshTreeWriterTree TrackGeometrySkyBox(uint32_t sky);
// The ground height at a lateral coordinate of the lap at a distance: the
// banked road between the edges, flat beyond them.
double TrackGeometryGroundHeight(double distance, double lateral);

bool TrackGeometryWriteDemo(const std::string &root);
bool TrackGeometryWriteSkies(const std::string &root);
