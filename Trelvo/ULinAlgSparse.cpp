/*
 * Implements the sparse cell list: appends that keep the largest row and column seen, a clear that
 * releases the storage, and position access checked against Count.
 */
#include "Trelvo/ULinAlgSparse.h"

#include "Platform/PlatformErrors.h"

void TSMatrix::AddElement(std::int32_t R, std::int32_t C, double V) {
  if (R > FIRMax) FIRMax = R;
  if (C > FICMax) FICMax = C;
  FItems.push_back(TRecMatrix{R, C, V});
}

void TSMatrix::Clear() {
  // Swapping with an empty vector gives the memory back, which clear() alone would keep as
  // capacity.
  std::vector<TRecMatrix>().swap(FItems);
  FICMax = 0;
  FIRMax = 0;
}

PTRecMatrix TSMatrix::Items(std::int32_t P) {
  if (P < 0 || P >= Count()) RaiseListIndex(P);
  return &FItems[static_cast<size_t>(P)];
}

const TRecMatrix* TSMatrix::Items(std::int32_t P) const {
  if (P < 0 || P >= Count()) RaiseListIndex(P);
  return &FItems[static_cast<size_t>(P)];
}
