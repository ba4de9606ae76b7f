#include "platform/crt/crt_rand.h"

static uint32_t sSeed = 1;

void CrtSrand(uint32_t seed) { sSeed = seed; }

int CrtRand()
{
    sSeed = sSeed * 214013u + 2531011u;
    return int((sSeed >> 16) & 0x7fff);
}

uint32_t CrtGetSeed() { return sSeed; }
