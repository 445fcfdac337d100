#pragma once
// The map chart: QCustomPlot with proportional axes, a white background and hidden grids,
// no zoom, one layer per map layer (so that a record change redraws only the node bubbles
// and the marker), a data-point click tool and a data-point crosshair tool.
#include <qcustomplot.h>

#include <functional>
#include <vector>

#include "Wistane/UBubbleSeries.h"
#include "Wistane/UChartSources.h"

// A point series: a graph without a line that shows its points, fed from a list source.
class TPointSeries : public QCPGraph {
public:
  TPointSeries(QCPAxis* KeyAxis, QCPAxis* ValueAxis, const TListChartSource* Source);
  const TListChartSource* Source() const { return FSource; }
  // Copies the source's points into the graph when the source changed.
  void Sync();
  // The point nearest to Pixel within Tolerance pixels (or the marker's half size); -1 when none.
  int NearestPoint(const QPointF& Pixel, double Tolerance, double* Dist = nullptr) const;
  // As the bubble series': within TBubbleSeries::GrabRadius of a point, visible only.
  double selectTest(const QPointF& Pos, bool OnlySelectable, QVariant* Details = nullptr) const override;

private:
  const TListChartSource* FSource;
  std::uint64_t FSynced = ~std::uint64_t(0);
};

// What a data-point tool found under the mouse.
struct TChartHit {
  QCPAbstractPlottable* Series = nullptr;
  int PointIndex = -1;
};

class TWistaneChart : public QCustomPlot {
public:
  explicit TWistaneChart(QWidget* Parent = nullptr);

  // The data-point click tool: left button, cross cursor; on a press inside the plot it
  // takes the series and the point under the mouse, then calls OnPointClick.
  struct TClickTool {
    bool Enabled = true;
    Qt::MouseButton Button = Qt::LeftButton;
    TChartHit Hit;
    std::function<void(const QPoint& APoint)> OnPointClick;
  } ClickTool;

  // The data-point crosshair tool: while enabled and the mouse is inside the plot, two
  // lines cross at the data point nearest to the mouse.
  void SetCrosshairEnabled(bool Value);
  bool CrosshairEnabled() const { return FCrosshairEnabled; }
  bool CrosshairShown() const;

  // The nearest point of the visible series under Pixel (QCustomPlot's plottableAt: series
  // in the order they were created win ties); an empty hit when none is within reach.
  TChartHit HitTest(const QPointF& Pixel) const;
  static constexpr double GrabRadius = TBubbleSeries::GrabRadius;

  // The area the axes must show (x and y ranges); the axes then widen one range so that a
  // unit has the same length on both.
  void SetExtent(const QCPRange& X, const QCPRange& Y);
  void FitAxes();

  // Redraws only the given layers (buffered), or everything when the layout changed.
  void ReplotLayers(std::initializer_list<const char*> Names);

  // Simulates a press of the click tool at a widget position (tests, benchmark).
  void ClickAt(const QPoint& Pos);

  // Runs the chart's own event handling (painting, a queued redraw, the crosshair, a
  // resize), so that a failure there cannot leave a Qt event handler; without it the work
  // runs as it is.
  std::function<void(const std::function<void()>& Work)> Guard;

protected:
  bool event(QEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void leaveEvent(QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void ShowCrosshair(const QPointF& Pixel);
  void HideCrosshair();

  QCPRange FExtentX{-1.1, 1.1}, FExtentY{-1.1, 1.1};
  QSize FFittedFor;
  bool FCrosshairEnabled = false;
  QCPItemTracer* FCross = nullptr;
};
