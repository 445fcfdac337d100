/*
 * Keeps the chart points in a vector and raises the version on every change of them, so views can
 * tell when to redraw; an index outside 0..Count()-1 raises a list index error.
 */
#include "Wistane/UChartSources.h"

#include <algorithm>
#include <utility>

#include "Platform/PlatformErrors.h"

void TListChartSource::Clear() {
  FPoints.clear();
  ++FVersion;
}

int TListChartSource::Add(double X, double Y, double Radius, TColor Color) {
  // A source with fewer than two y values stores no radius.
  FPoints.push_back({X, Y, FYCount >= 2 ? Radius : 0.0, Color});
  ++FVersion;
  return Count() - 1;
}

TChartPoint& TListChartSource::At(int Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FPoints[static_cast<size_t>(Index)];
}

const TChartPoint& TListChartSource::Item(int Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FPoints[static_cast<size_t>(Index)];
}

void TListChartSource::SetXY(int Index, double X, double Y) {
  TChartPoint& P = At(Index);
  P.X = X;
  P.Y = Y;
  ++FVersion;
}

void TListChartSource::SetColor(int Index, TColor Color) {
  At(Index).Color = Color;
  ++FVersion;
}

void TListChartSource::TakePoints(TListChartSource& From) {
  FPoints = std::move(From.FPoints);
  // The moved-from vector is cleared so that From is certainly empty.
  From.FPoints.clear();
  ++From.FVersion;
  // Newer than both, so that no view takes the new points for ones it has.
  FVersion = std::max(FVersion, From.FVersion) + 1;
}
