#include "Molecule/U_TYPE_GRAPHES.h"

// The limits are compile-time constants; the ranges of the index types must hold them.
static_assert(MaxNode + 1 <= UINT16_MAX, "NODE must hold the sentinel node");
static_assert(MaxArcNum + 1 <= static_cast<std::int64_t>(UINT32_MAX), "ARCNUM must hold MaxArcNum + 1");
