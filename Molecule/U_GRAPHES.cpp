#include "Molecule/U_GRAPHES.h"

#include <algorithm>

NODE T_GRAPHE_LISTE::GraphLoops() const {
  NODE Count = 0;
  // A node count beyond the table would read past the sentinel.
  const int Last = std::min(NX + NY, HeadSize - 2);
  for (int X = 1; X <= Last; ++X) {
    // Written as k < Head[x+1] so that an empty block (Head[x] = Head[x+1] = 0) is safe.
    for (ARCNUM K = Head[X]; K < Head[X + 1]; ++K) {
      if (Succ[K] == X) {
        ++Count;
        break;
      }
    }
  }
  return Count;
}
