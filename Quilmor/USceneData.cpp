/*
 * Holds the scene's point sets and wire-frame mesh as plain data. Assign and Clear replace
 * positions, colours or corners whole and then call Changed, while a new point size calls only
 * Redraw. TMesh::Assign expands triangle indices into one vertex per index and derives a sorted,
 * duplicate-free list of line edges from the same triangles. Colour queries fall back to the last
 * given colour, then to white.
 */
#include "Quilmor/USceneData.h"

#include <algorithm>
#include <utility>

// A new size goes through Redraw rather than Changed; an equal size does nothing.
void TPointSet::SetSize(float Size) {
  if (FSize == Size) return;
  FSize = Size;
  Redraw();
}

void TPointSet::Assign(std::vector<TVec3f> Positions, std::vector<TColour4f> Colors) {
  FPositions = std::move(Positions);
  FColors = std::move(Colors);
  Changed();
}

void TPointSet::Clear() {
  FPositions.clear();
  FColors.clear();
  Changed();
}

// A colour list shorter than the positions repeats its last colour; no colours at all read as
// white.
TColour4f TPointSet::ColorOf(std::size_t I) const {
  if (I < FColors.size()) return FColors[I];
  if (!FColors.empty()) return FColors.back();
  return clrWhite;
}

// True when every point shows point 0's colour, which is put in C; an empty set counts as one
// colour.
bool TPointSet::OneColor(TColour4f& C) const {
  C = ColorOf(0);
  const std::size_t N = std::min(FColors.size(), FPositions.size());
  for (std::size_t i = 1; i < N; ++i)
    if (!(FColors[i] == C)) return false;
  return true;
}

void TMesh::Assign(std::vector<TVec3f> Corners, const std::vector<std::uint32_t>& Triangles) {
  FCorners = std::move(Corners);
  FVertices.clear();
  FVertices.reserve(Triangles.size());
  // Every index must be below the size of Corners; each triangle index becomes a vertex of its
  // own.
  for (const std::uint32_t I : Triangles) FVertices.push_back({FCorners[I], TVec3f{}});
  // Each edge as one 64-bit key, the lower index first; sorting them drops the edges that
  // neighbouring fans share.
  std::vector<std::uint64_t> Keys;
  Keys.reserve(Triangles.size());
  // A trailing partial triangle gives vertices above but no edges.
  for (std::size_t t = 0; t + 2 < Triangles.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      std::uint32_t A = Triangles[t + static_cast<std::size_t>(e)];
      std::uint32_t B = Triangles[t + static_cast<std::size_t>((e + 1) % 3)];
      if (A == B) continue;
      if (B < A) std::swap(A, B);
      // Example: edge 5-3 becomes the key 3 << 32 | 5; an edge whose two ends are the same corner,
      // as with two 0 corners, is dropped.
      Keys.push_back(static_cast<std::uint64_t>(A) << 32 | B);
    }
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  FEdges.clear();
  FEdges.reserve(Keys.size() * 2);
  // FEdges holds the edges as index pairs in ascending key order, lower index first.
  for (const std::uint64_t K : Keys) {
    FEdges.push_back(static_cast<std::uint32_t>(K >> 32));
    FEdges.push_back(static_cast<std::uint32_t>(K & 0xffffffffu));
  }
  Changed();
}

void TMesh::Clear() {
  FVertices.clear();
  FCorners.clear();
  FEdges.clear();
  Changed();
}

TColour4f TMesh::LineColor() const {
  // Halfway between the ambient and the diffuse grey: 0.5 for the standard material, a
  // contrast of about 4:1 against white and 5:1 against black.
  const TMaterial& M = FrontMaterial;
  return {(M.Ambient.R + M.Diffuse.R) * 0.5f, (M.Ambient.G + M.Diffuse.G) * 0.5f, (M.Ambient.B + M.Diffuse.B) * 0.5f,
          1.0f};
}
