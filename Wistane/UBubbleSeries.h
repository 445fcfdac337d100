#pragma once
// A bubble series on QCustomPlot's plottable interface: one filled circle per point of a
// list source, its radius in axis units (a bubble keeps its size relative to the map when
// the chart is resized), filled with the point's colour or with the series brush.
//
// Tens of thousands of antialiased ellipses are too slow to draw one by one on every
// redraw, so each distinct bubble (fill, outline and radius in device pixels) is rendered
// once into a small image and stamped; exports draw real ellipses.
#include <qcustomplot.h>

#include <QHash>
#include <QImage>

#include "Wistane/UChartSources.h"

class TBubbleSeries : public QCPAbstractPlottable {
public:
  TBubbleSeries(QCPAxis* KeyAxis, QCPAxis* ValueAxis, const TListChartSource* Source);

  const TListChartSource* Source() const { return FSource; }
  // True: each bubble is filled with its point's colour; false: with the series brush.
  void SetPointColorOverridesBrush(bool Value) { FPointColorOverrides = Value; }
  bool PointColorOverridesBrush() const { return FPointColorOverrides; }
  // Opacity (0..255) of fills taken from the point colours.
  void SetPointAlpha(int Alpha) { FPointAlpha = Alpha; }

  // The bubble radius of a point in pixels of the key axis.
  double PixelsPerUnit() const;
  // The point whose centre is nearest to Pixel, among those whose bubble holds it or whose
  // centre lies within Tolerance pixels; -1 when none. Dist receives the distance.
  int NearestPoint(const QPointF& Pixel, double Tolerance, double* Dist = nullptr) const;

  // Pixels around a point centre that still pick it (a larger bubble picks within itself).
  static constexpr double GrabRadius = 4.0;
  // The distance from Pos to the nearest centre within reach, the point as the data
  // selection of Details; -1 when none is, or when the series is hidden.
  double selectTest(const QPointF& Pos, bool OnlySelectable, QVariant* Details = nullptr) const override;
  QCPRange getKeyRange(bool& FoundRange, QCP::SignDomain InSignDomain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& FoundRange, QCP::SignDomain InSignDomain = QCP::sdBoth,
                         const QCPRange& InKeyRange = QCPRange()) const override;

  // How many stamp images are cached (for tests of the drawing choices).
  int CachedSprites() const { return static_cast<int>(FSprites.size()); }

protected:
  void draw(QCPPainter* Painter) override;
  void drawLegendIcon(QCPPainter* Painter, const QRectF& Rect) const override;

private:
  QColor FillOf(const TChartPoint& P) const;
  const QImage& Sprite(const QColor& Fill, double RadiusPx, double Dpr);

  const TListChartSource* FSource;
  bool FPointColorOverrides = true;
  int FPointAlpha = 255;
  QHash<quint64, QImage> FSprites;
  QPen FSpritePen;  // the outline the cached images were drawn with
  double FSpriteDpr = 0.0;
};
