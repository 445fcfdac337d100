#pragma once
// The chart's list sources as plain data: what the map shows, readable without drawing.
// Colours are the widget library's colour values, written $BBGGRR (blue in the high byte).
#include <cstddef>
#include <cstdint>
#include <vector>

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNavy = 0x800000;

// The colour as red, green and blue bytes.
inline int ColorRed(TColor C) { return static_cast<int>(C & 0xFF); }
inline int ColorGreen(TColor C) { return static_cast<int>((C >> 8) & 0xFF); }
inline int ColorBlue(TColor C) { return static_cast<int>((C >> 16) & 0xFF); }

// One point of a list source: x, y, the bubble radius (the second y value; 0 for a
// source with one y value) and the point's colour.
struct TChartPoint {
  double X = 0.0;
  double Y = 0.0;
  double Radius = 0.0;
  TColor Color = clBlack;
};

class TListChartSource {
public:
  // YCount is 1 for a point source, 2 for a bubble source (y and radius).
  explicit TListChartSource(int YCount = 1) : FYCount(YCount) {}

  int YCount() const { return FYCount; }
  int Count() const { return static_cast<int>(FPoints.size()); }
  bool Empty() const { return FPoints.empty(); }
  void Clear();
  // Appends the point and returns its index.
  int Add(double X, double Y, double Radius = 0.0, TColor Color = clBlack);
  // Positions from 0; a position outside raises "List index (N) out of bounds".
  const TChartPoint& Item(int Index) const;
  void SetXY(int Index, double X, double Y);
  void SetColor(int Index, TColor Color);
  const std::vector<TChartPoint>& Points() const { return FPoints; }
  void Reserve(int N) { FPoints.reserve(static_cast<size_t>(N > 0 ? N : 0)); }
  // Takes the points of From (which is left empty); the views see a change.
  void TakePoints(TListChartSource& From);

  // Grows with every change: the views redraw what changed.
  std::uint64_t Version() const { return FVersion; }

private:
  TChartPoint& At(int Index);

  int FYCount;
  std::vector<TChartPoint> FPoints;
  std::uint64_t FVersion = 0;
};
