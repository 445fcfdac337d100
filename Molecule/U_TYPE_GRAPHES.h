#pragma once
// Size limits and index types of a graph. The tables of a graph are fixed arrays sized by
// these limits; nothing checks an index against them.
#include <cstdint>

constexpr std::int16_t MaxNode = 999;     // largest node number
constexpr std::int32_t MaxArcNum = 99900;  // largest arc number

// Node index: 0 is never a node; MaxNode + 1 exists only for the sentinel of Head.
using NODE = std::uint16_t;
// Arc index: 0 is never an arc; MaxArcNum + 1 is one above the last.
using ARCNUM = std::uint32_t;
