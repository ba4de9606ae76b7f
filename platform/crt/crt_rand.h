// The program's own random generator, shaped like srand/rand: the classic
// 15-bit linear congruential generator, so sequences repeat across builds.
#pragma once

#include <cstdint>

#define CRT_RAND_MAX 0x7fff

void CrtSrand(uint32_t seed);
int CrtRand();
uint32_t CrtGetSeed();
// The same generator over a seed the caller keeps, for draws that must leave
// the shared sequence alone.
int CrtRandNext(uint32_t *seed);
