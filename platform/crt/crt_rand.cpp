/*
 * Steps a shared or caller-kept seed through one recurrence.
 */
#include "platform/crt/crt_rand.h"

static uint32_t sSeed = 1;

void CrtSrand(uint32_t seed) { sSeed = seed; }

int CrtRandNext(uint32_t *seed)
{
    *seed = *seed * 214013u + 2531011u;
    // Seed 1 becomes 2745024, returning 41.
    return int((*seed >> 16) & 0x7fff);
}

int CrtRand() { return CrtRandNext(&sSeed); }

uint32_t CrtGetSeed() { return sSeed; }
