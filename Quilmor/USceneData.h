#pragma once
// The scene's objects as plain data: point sets, the wire-frame mesh, the dummy target and
// the render buffer's colour. Free of GL and of Qt, so that the loader and the tests fill
// and read them without a context; the GL view draws what they hold.
//
// The scene is drawn unlit (points and lines in their own colours), so no light and no
// ambient colour are kept.
#include <cstdint>
#include <functional>
#include <vector>

struct TVec3f {
  float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

inline bool operator==(const TVec3f& A, const TVec3f& B) { return A.X == B.X && A.Y == B.Y && A.Z == B.Z; }

struct TColour4f {
  float R = 0.0f, G = 0.0f, B = 0.0f, A = 1.0f;
};

inline bool operator==(const TColour4f& A, const TColour4f& B) {
  return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A;
}

constexpr TColour4f clrBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr TColour4f clrWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr TColour4f clrMagenta{1.0f, 0.0f, 1.0f, 1.0f};

// Every object counts the changes of its contents; a view compares the count with the one
// it last uploaded. A view that shows the object sets OnChange to schedule its redraw,
// which also comes for a change of how the object is drawn (a point size).
class TSceneObject {
public:
  std::uint64_t Version() const { return FVersion; }
  std::function<void()> OnChange;

protected:
  void Changed() {
    ++FVersion;
    Redraw();
  }
  void Redraw() {
    if (OnChange) OnChange();
  }

private:
  std::uint64_t FVersion = 0;
};

enum class EPointStyle { psSquare, psRound };

// Points of one size in pixels; a point set without colours is drawn in white.
class TPointSet : public TSceneObject {
public:
  explicit TPointSet(EPointStyle Style = EPointStyle::psSquare) : FStyle(Style) {}

  EPointStyle Style() const { return FStyle; }
  float Size() const { return FSize; }
  // A drawing setting: the positions stay as they are (no new version).
  void SetSize(float Size);
  const std::vector<TVec3f>& Positions() const { return FPositions; }
  const std::vector<TColour4f>& Colors() const { return FColors; }
  // Replaces the positions and colours at once (one change for a whole load).
  void Assign(std::vector<TVec3f> Positions, std::vector<TColour4f> Colors);
  void Clear();  // positions and colours

  // The colour point I is drawn in: its own, else the last one given, else white.
  TColour4f ColorOf(std::size_t I) const;
  // True when every point is drawn in one colour, which C then holds.
  bool OneColor(TColour4f& C) const;

private:
  EPointStyle FStyle;
  float FSize = 1.0f;
  std::vector<TVec3f> FPositions;
  std::vector<TColour4f> FColors;
};

struct TMeshVertex {
  TVec3f Coord;
  TVec3f Normal;
};

struct TMaterial {
  TColour4f Ambient{0.2f, 0.2f, 0.2f, 1.0f};
  TColour4f Diffuse{0.8f, 0.8f, 0.8f, 1.0f};
  TColour4f Emission{0.0f, 0.0f, 0.0f, 1.0f};
  TColour4f Specular{0.0f, 0.0f, 0.0f, 1.0f};
};

// Independent triangles, three vertices each, drawn as lines. Their corners are the
// points of a shared list, and the distinct edges of all triangles are pairs of indices
// into it: the wire-frame draws each edge once.
class TMesh : public TSceneObject {
public:
  const std::vector<TMeshVertex>& Vertices() const { return FVertices; }
  std::size_t TriangleCount() const { return FVertices.size() / 3; }
  const std::vector<TVec3f>& Corners() const { return FCorners; }
  // Two indices into Corners an edge, each edge once, none from a corner to itself.
  const std::vector<std::uint32_t>& Edges() const { return FEdges; }
  // Replaces the mesh: Corners[Triangles[k]] is vertex k (all normals (0, 0, 0)); the edges
  // come from the triangles' corner indices.
  void Assign(std::vector<TVec3f> Corners, const std::vector<std::uint32_t>& Triangles);
  void Clear();
  bool WireFrame() const { return true; }

  TMaterial FrontMaterial, BackMaterial;

  // The colour of the wire-frame: the material's own grey, unlit (the vertices carry no
  // normals), so that the lines read on a black and on a white background alike.
  TColour4f LineColor() const;

private:
  std::vector<TMeshVertex> FVertices;
  std::vector<TVec3f> FCorners;
  std::vector<std::uint32_t> FEdges;
};

// The invisible reference object at the origin that the camera looks at.
struct TDummyCube {
  TVec3f Position{};
};

// The render buffer's colour.
struct TRenderBuffer {
  TColour4f BackgroundColor = clrBlack;
};
