#pragma once
// The scene's objects as plain data: point sets, the wire-frame mesh, the light, the
// dummy target and the render buffer's colours. Free of GL and of Qt, so that the loader
// and the tests fill and read them without a context; the GL view draws what they hold.
#include <cstdint>
#include <functional>
#include <vector>

struct TVec3f {
  float X = 0.0f, Y = 0.0f, Z = 0.0f;
};

struct TColour4f {
  float R = 0.0f, G = 0.0f, B = 0.0f, A = 1.0f;
};

inline bool operator==(const TColour4f& A, const TColour4f& B) {
  return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A;
}

constexpr TColour4f clrBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr TColour4f clrWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr TColour4f clrMagenta{1.0f, 0.0f, 1.0f, 1.0f};

// Every object counts its changes; a view compares the count with the one it last drew.
// A view that shows the object sets OnChange to schedule its redraw.
class TSceneObject {
public:
  std::uint64_t Version() const { return FVersion; }
  std::function<void()> OnChange;

protected:
  void Changed() {
    ++FVersion;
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
  void SetSize(float Size);
  const std::vector<TVec3f>& Positions() const { return FPositions; }
  const std::vector<TColour4f>& Colors() const { return FColors; }
  void AddPosition(const TVec3f& P);
  void AddColor(const TColour4f& C);
  // Replaces the positions and colours at once (one change for a whole load).
  void Assign(std::vector<TVec3f> Positions, std::vector<TColour4f> Colors);
  void Reserve(std::size_t N);
  void Clear();  // positions and colours

  // The colour point I is drawn in: its own, else the last one given, else white.
  TColour4f ColorOf(std::size_t I) const;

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

// Independent triangles, three vertices each, drawn as lines.
class TMesh : public TSceneObject {
public:
  const std::vector<TMeshVertex>& Vertices() const { return FVertices; }
  std::size_t TriangleCount() const { return FVertices.size() / 3; }
  void AddVertex(const TMeshVertex& V);
  // Replaces the vertices at once.
  void Assign(std::vector<TMeshVertex> Vertices);
  void Reserve(std::size_t N);
  void Clear();
  bool WireFrame() const { return true; }

  TMaterial FrontMaterial, BackMaterial;

  // The colour of the wire-frame: the material's own grey, unlit (the vertices carry no
  // normals), so that the lines read on a black and on a white background alike.
  TColour4f LineColor() const;

private:
  std::vector<TMeshVertex> FVertices;
};

struct TLightSource {
  TVec3f Position{5.0f, 5.0f, -5.0f};
  TColour4f Ambient = clrBlack;
  TColour4f Diffuse = clrWhite;
  TColour4f Specular = clrBlack;
  float ConstAttenuation = 1.0f, LinearAttenuation = 0.0f, QuadraticAttenuation = 0.0f;
  float SpotCutOff = 180.0f, SpotExponent = 0.0f;
};

// The invisible reference object at the origin that the camera looks at.
struct TDummyCube {
  TVec3f Position{};
  float CubeSize = 1.0f;
  TColour4f EdgeColor = clrWhite;
};

// The render buffer's colours.
struct TRenderBuffer {
  TColour4f BackgroundColor = clrBlack;
  TColour4f AmbientColor{0.2f, 0.2f, 0.2f, 1.0f};
};
