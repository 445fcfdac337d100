#include "Quilmor/USceneData.h"

#include <utility>

void TPointSet::SetSize(float Size) {
  FSize = Size;
  Changed();
}

void TPointSet::AddPosition(const TVec3f& P) {
  FPositions.push_back(P);
  Changed();
}

void TPointSet::AddColor(const TColour4f& C) {
  FColors.push_back(C);
  Changed();
}

void TPointSet::Assign(std::vector<TVec3f> Positions, std::vector<TColour4f> Colors) {
  FPositions = std::move(Positions);
  FColors = std::move(Colors);
  Changed();
}

void TPointSet::Reserve(std::size_t N) {
  FPositions.reserve(N);
  FColors.reserve(N);
}

void TPointSet::Clear() {
  FPositions.clear();
  FColors.clear();
  Changed();
}

TColour4f TPointSet::ColorOf(std::size_t I) const {
  if (I < FColors.size()) return FColors[I];
  if (!FColors.empty()) return FColors.back();
  return clrWhite;
}

void TMesh::AddVertex(const TMeshVertex& V) {
  FVertices.push_back(V);
  Changed();
}

void TMesh::Assign(std::vector<TMeshVertex> Vertices) {
  FVertices = std::move(Vertices);
  Changed();
}

void TMesh::Reserve(std::size_t N) { FVertices.reserve(N); }

void TMesh::Clear() {
  FVertices.clear();
  Changed();
}

TColour4f TMesh::LineColor() const {
  // Halfway between the ambient and the diffuse grey: 0.5 for the standard material, a
  // contrast of about 4:1 against white and 5:1 against black.
  const TMaterial& M = FrontMaterial;
  return {(M.Ambient.R + M.Diffuse.R) * 0.5f, (M.Ambient.G + M.Diffuse.G) * 0.5f, (M.Ambient.B + M.Diffuse.B) * 0.5f,
          1.0f};
}
