/*
 * RandomU32 and RandomReal share one generator, so every call advances the single sequence;
 * RandomSeed restarts it.
 */
#include "Platform/Random.h"

#include <random>

namespace {
std::mt19937& Gen() {
  static std::mt19937 G(0u);
  return G;
}
}  // namespace

std::uint32_t RandomU32() { return static_cast<std::uint32_t>(Gen()()); }

double RandomReal() { return static_cast<double>(RandomU32()) * (1.0 / 4294967296.0); }

void RandomSeed(std::uint32_t Seed) { Gen().seed(Seed); }
