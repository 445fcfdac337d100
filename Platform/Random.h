#pragma once
// The uniform generator: MT19937 seeded with 0 at first use, one sequence per process.
#include <cstdint>

// The next real in [0, 1): the 32-bit output times 2^-32.
double RandomReal();
// The next raw 32-bit output.
std::uint32_t RandomU32();
// Starts the sequence anew from Seed (the process starts as if RandomSeed(0) was called).
void RandomSeed(std::uint32_t Seed);
