#pragma once
// A vector drawing: one document holding pages of entities (paths of straight segments,
// circles and texts) kept in the order they were added, so that later entities cover
// earlier ones when the page is rendered. Coordinates are page units: x to the right, y
// downwards; a renderer at offset 0 and scale 1 maps one unit to one pixel. Nothing here
// depends on a widget library, so every entity can be read back.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Four 16-bit channels.
struct TvColor {
  std::uint16_t Red = 0;
  std::uint16_t Green = 0;
  std::uint16_t Blue = 0;
  std::uint16_t Alpha = 0xFFFF;
  friend bool operator==(const TvColor&, const TvColor&) = default;
};

constexpr TvColor vcBlack{0, 0, 0, 0xFFFF};
constexpr TvColor vcWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

enum class TvPenStyle { Solid, Dot, Clear };
enum class TvBrushStyle { Clear, Solid };

struct TvPen {
  TvColor Color = vcBlack;
  TvPenStyle Style = TvPenStyle::Solid;
  double Width = 1;
  friend bool operator==(const TvPen&, const TvPen&) = default;
};

struct TvBrush {
  TvColor Color = vcWhite;
  TvBrushStyle Style = TvBrushStyle::Clear;
  friend bool operator==(const TvBrush&, const TvBrush&) = default;
};

struct TvPoint {
  double X = 0;
  double Y = 0;
  friend bool operator==(const TvPoint&, const TvPoint&) = default;
};

// A start point and straight segments to each following point. A path whose last point
// repeats its first is closed; a solid brush fills the area it encloses.
struct TvPath {
  std::vector<TvPoint> Points;
  TvPen Pen;      // black, solid, width 1
  TvBrush Brush;  // no fill
};

struct TvCircle {
  double X = 0;
  double Y = 0;
  double Radius = 0;
  TvPen Pen;
  TvBrush Brush;
};

// A line of text. (X, Y) is the top-left corner of the text's line box; the font size is
// its height in page units.
struct TvText {
  double X = 0;
  double Y = 0;
  double Z = 0;  // depth; flat pages use 0
  std::string FontName;
  double FontSize = 10;
  TvColor FontColor = vcBlack;
  std::string Value;
};

using TvEntity = std::variant<TvPath, TvCircle, TvText>;

class TvVectorialPage {
public:
  TvVectorialPage() = default;
  TvVectorialPage(const TvVectorialPage&) = delete;
  TvVectorialPage& operator=(const TvVectorialPage&) = delete;

  double Width() const { return FWidth; }
  void SetWidth(double Value) { FWidth = Value; }
  double Height() const { return FHeight; }
  void SetHeight(double Value) { FHeight = Value; }

  void AddPath(TvPath Path) { FEntities.emplace_back(std::move(Path)); }
  void AddCircle(const TvCircle& Circle) { FEntities.emplace_back(Circle); }
  void AddText(TvText Text) { FEntities.emplace_back(std::move(Text)); }

  // Removes every entity; the page and its size stay.
  void Clear() { FEntities.clear(); }

  int GetEntitiesCount() const { return static_cast<int>(FEntities.size()); }
  // Positions from 0; a position outside raises "List index (N) out of bounds".
  const TvEntity& GetEntity(int Index) const;
  const std::vector<TvEntity>& Entities() const { return FEntities; }

private:
  double FWidth = 0;
  double FHeight = 0;
  std::vector<TvEntity> FEntities;
};

// Owns its pages.
class TvVectorialDocument {
public:
  TvVectorialDocument() = default;
  TvVectorialDocument(const TvVectorialDocument&) = delete;
  TvVectorialDocument& operator=(const TvVectorialDocument&) = delete;

  // A new empty page at the end; the reference stays valid as long as the document.
  TvVectorialPage& AddPage();
  int GetPageCount() const { return static_cast<int>(FPages.size()); }
  // Positions from 0; a position outside raises "List index (N) out of bounds".
  TvVectorialPage& GetPage(int Index);
  const TvVectorialPage& GetPage(int Index) const;

private:
  std::vector<std::unique_ptr<TvVectorialPage>> FPages;
};
