#include "Wistane/UWistaneChart.h"

#include <algorithm>
#include <cmath>

#include "Platform/FPGuard.h"

// ---------------------------------------------------------------------------------------
// Point series

TPointSeries::TPointSeries(QCPAxis* KeyAxis, QCPAxis* ValueAxis, const TListChartSource* Source)
    : QCPGraph(KeyAxis, ValueAxis), FSource(Source) {
  setLineStyle(QCPGraph::lsNone);
  setSelectable(QCP::stNone);
  setAdaptiveSampling(false);
}

void TPointSeries::Sync() {
  if (!FSource || FSource->Version() == FSynced) return;
  FSynced = FSource->Version();
  QVector<QCPGraphData> D;
  D.reserve(FSource->Count());
  for (const TChartPoint& P : FSource->Points()) D.append(QCPGraphData(P.X, P.Y));
  // The points keep their order (index i is point i of the source): no sorting by key.
  data()->set(D, true);
}

int TPointSeries::NearestPoint(const QPointF& Pixel, double Tolerance, double* Dist) const {
  if (!FSource) return -1;
  const double Reach = std::max(Tolerance, scatterStyle().size() / 2.0);
  int Best = -1;
  double BestD2 = 0.0;
  for (int i = 0; i < FSource->Count(); ++i) {
    const TChartPoint& P = FSource->Points()[static_cast<size_t>(i)];
    const QPointF Px = coordsToPixels(P.X, P.Y);
    const double DX = Px.x() - Pixel.x(), DY = Px.y() - Pixel.y();
    const double D2 = DX * DX + DY * DY;
    if (D2 <= Reach * Reach && (Best < 0 || D2 < BestD2)) {
      Best = i;
      BestD2 = D2;
    }
  }
  if (Dist) *Dist = Best < 0 ? -1.0 : std::sqrt(BestD2);
  return Best;
}

double TPointSeries::selectTest(const QPointF& Pos, bool OnlySelectable, QVariant* Details) const {
  if ((OnlySelectable && mSelectable == QCP::stNone) || !visible()) return -1;
  double D = -1.0;
  const int I = NearestPoint(Pos, TBubbleSeries::GrabRadius, &D);
  if (I < 0) return -1;
  if (Details) Details->setValue(QCPDataSelection(QCPDataRange(I, I + 1)));
  return D;
}

// ---------------------------------------------------------------------------------------
// Chart

TWistaneChart::TWistaneChart(QWidget* Parent) : QCustomPlot(Parent) {
  setBackground(Qt::white);
  axisRect()->setBackground(Qt::white);
  setInteractions(QCP::Interactions());  // no zoom, no drag, no selection
  setNoAntialiasingOnDrag(true);
  for (QCPAxis* A : {xAxis, yAxis}) {
    A->grid()->setVisible(false);
    A->grid()->setSubGridVisible(false);
  }
  xAxis2->setVisible(true);
  yAxis2->setVisible(true);
  xAxis2->setTickLabels(false);
  yAxis2->setTickLabels(false);
  connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), xAxis2, qOverload<const QCPRange&>(&QCPAxis::setRange));
  connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), yAxis2, qOverload<const QCPRange&>(&QCPAxis::setRange));

  // One buffered layer per map layer, above the axes' background layers; the marker
  // (the current molecule) on top of every other series.
  QCPLayer* Below = layer(QStringLiteral("main"));
  for (const char* Name : {"samples", "mols", "traits", "nodes", "marker"}) {
    addLayer(QString::fromLatin1(Name), Below, QCustomPlot::limAbove);
    Below = layer(QString::fromLatin1(Name));
    Below->setMode(QCPLayer::lmBuffered);
  }
  layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmBuffered);

  // The series decide their own reach (GrabRadius, or a bubble's extent): plottableAt's
  // own limit must not cut it.
  setSelectionTolerance(1 << 20);

  FCross = new QCPItemTracer(this);
  FCross->setStyle(QCPItemTracer::tsCrosshair);
  FCross->setLayer(QStringLiteral("overlay"));
  FCross->setPen(QPen(QColor(0, 0, 128, 140), 0, Qt::DashLine));
  FCross->setSelectable(false);
  FCross->setVisible(false);
  FCross->setClipToAxisRect(true);
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
}

void TWistaneChart::SetCrosshairEnabled(bool Value) {
  FCrosshairEnabled = Value;
  if (!Value) HideCrosshair();
}

bool TWistaneChart::CrosshairShown() const { return FCross->visible(); }

TChartHit TWistaneChart::HitTest(const QPointF& Pixel) const {
  TChartHit Hit;
  if (!axisRect()->rect().contains(Pixel.toPoint())) return Hit;
  int Index = -1;
  Hit.Series = plottableAt(Pixel, false, &Index);
  Hit.PointIndex = Hit.Series ? Index : -1;
  return Hit;
}

void TWistaneChart::SetExtent(const QCPRange& X, const QCPRange& Y) {
  FExtentX = X;
  FExtentY = Y;
  FFittedFor = QSize();
}

void TWistaneChart::FitAxes() {
  // Qt's layout arithmetic is no failure of a request.
  const int Pending = FPTakeFlags();
  xAxis->setRange(FExtentX);
  yAxis->setRange(FExtentY);
  setViewport(rect());  // a hidden chart has had no resize event yet
  // The axis rectangle's size follows from the layout, which needs the tick labels of
  // these ranges: lay out first, then widen one axis to the proportion of the other.
  // Twice: the widened range may change the tick labels and so the rectangle a little.
  for (int Pass = 0; Pass < 2; ++Pass) {
    updateLayout();
    const QRect R = axisRect()->rect();
    if (R.width() <= 0 || R.height() <= 0) break;
    const double UX = FExtentX.size() / R.width(), UY = FExtentY.size() / R.height();
    if (UX > UY) {
      xAxis->setRange(FExtentX);
      yAxis->setScaleRatio(xAxis, 1.0);
    } else {
      yAxis->setRange(FExtentY);
      xAxis->setScaleRatio(yAxis, 1.0);
    }
  }
  FFittedFor = size();
  FPTakeFlags();
  FPRestoreFlags(Pending);
}

void TWistaneChart::ReplotLayers(std::initializer_list<const char*> Names) {
  const int Pending = FPTakeFlags();
  if (FFittedFor != size()) {
    FitAxes();
    replot(rpQueuedRefresh);
  } else {
    for (const char* N : Names)
      if (QCPLayer* L = layer(QString::fromLatin1(N))) L->replot();
  }
  FPTakeFlags();
  FPRestoreFlags(Pending);
}

void TWistaneChart::ClickAt(const QPoint& Pos) {
  if (!ClickTool.Enabled) return;
  ClickTool.Hit = HitTest(QPointF(Pos));
  if (ClickTool.OnPointClick) ClickTool.OnPointClick(Pos);
}

bool TWistaneChart::event(QEvent* Event) {
  if (!Guard) return QCustomPlot::event(Event);
  bool Done = false;
  Guard([&] { Done = QCustomPlot::event(Event); });
  return Done;
}

void TWistaneChart::mousePressEvent(QMouseEvent* Event) {
  if (ClickTool.Enabled && Event->button() == ClickTool.Button) {
    ClickAt(Event->position().toPoint());
    Event->accept();
    return;
  }
  QCustomPlot::mousePressEvent(Event);
}

void TWistaneChart::mouseMoveEvent(QMouseEvent* Event) {
  if (FCrosshairEnabled) {
    const QPointF Pos = Event->position();
    if (axisRect()->rect().contains(Pos.toPoint()))
      ShowCrosshair(Pos);
    else
      HideCrosshair();
  }
  QCustomPlot::mouseMoveEvent(Event);
}

void TWistaneChart::leaveEvent(QEvent* Event) {
  HideCrosshair();
  QCustomPlot::leaveEvent(Event);
}

void TWistaneChart::resizeEvent(QResizeEvent* Event) {
  // The base class lays out and replots; the proportions are set for the new size first.
  Q_UNUSED(Event);
  const int Pending = FPTakeFlags();
  setViewport(rect());
  FitAxes();
  replot(rpQueuedRefresh);
  FPTakeFlags();
  FPRestoreFlags(Pending);
}

void TWistaneChart::ShowCrosshair(const QPointF& Pixel) {
  const TChartHit Hit = HitTest(Pixel);
  if (!Hit.Series) {
    HideCrosshair();
    return;
  }
  double X = 0.0, Y = 0.0;
  if (const auto* B = dynamic_cast<const TBubbleSeries*>(Hit.Series)) {
    const TChartPoint& P = B->Source()->Item(Hit.PointIndex);
    X = P.X, Y = P.Y;
  } else if (const auto* P = dynamic_cast<const TPointSeries*>(Hit.Series)) {
    const TChartPoint& Q = P->Source()->Item(Hit.PointIndex);
    X = Q.X, Y = Q.Y;
  }
  FCross->position->setCoords(X, Y);
  FCross->setVisible(true);
  ReplotLayers({"overlay"});
}

void TWistaneChart::HideCrosshair() {
  if (!FCross->visible()) return;
  FCross->setVisible(false);
  ReplotLayers({"overlay"});
}
