#include "Wistane/UBubbleSeries.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// A bubble of radius 0 is no bubble; any other stays visible however far the map is
// shrunk, as a bubble's outline would.
constexpr double MinRadiusPx = 1.0;
// Above this radius a stamp image costs more memory than the ellipse costs time.
constexpr double MaxSpriteRadiusPx = 48.0;
// The cache is dropped when a colouring with very many distinct values fills it.
constexpr int MaxSprites = 8192;

}  // namespace

TBubbleSeries::TBubbleSeries(QCPAxis* KeyAxis, QCPAxis* ValueAxis, const TListChartSource* Source)
    : QCPAbstractPlottable(KeyAxis, ValueAxis), FSource(Source) {
  setPen(QPen(Qt::black, 0));
  setBrush(QBrush(Qt::gray));
  setSelectable(QCP::stNone);
  setAntialiasedFill(true);
}

double TBubbleSeries::PixelsPerUnit() const {
  const QCPAxis* K = keyAxis();
  if (!K) return 0.0;
  return std::abs(K->coordToPixel(1.0) - K->coordToPixel(0.0));
}

QColor TBubbleSeries::FillOf(const TChartPoint& P) const {
  if (!FPointColorOverrides) return mBrush.color();
  return QColor(ColorRed(P.Color), ColorGreen(P.Color), ColorBlue(P.Color), FPointAlpha);
}

int TBubbleSeries::NearestPoint(const QPointF& Pixel, double Tolerance, double* Dist) const {
  const QCPAxis* K = keyAxis();
  const QCPAxis* V = valueAxis();
  if (!FSource || !K || !V || FSource->Empty()) return -1;
  // Both axes are linear: a point's pixel is an affine function of its value.
  const double KX0 = K->coordToPixel(0.0), KX1 = K->coordToPixel(1.0) - KX0;
  const double VY0 = V->coordToPixel(0.0), VY1 = V->coordToPixel(1.0) - VY0;
  const double Scale = std::abs(KX1);
  const bool Vertical = K->orientation() == Qt::Vertical;
  int Best = -1;
  double BestD2 = 0.0;
  const auto& Pts = FSource->Points();
  for (size_t i = 0; i < Pts.size(); ++i) {
    const TChartPoint& P = Pts[i];
    double PX = KX0 + KX1 * P.X, PY = VY0 + VY1 * P.Y;
    if (Vertical) std::swap(PX, PY);
    const double DX = PX - Pixel.x(), DY = PY - Pixel.y();
    const double D2 = DX * DX + DY * DY;
    const double Reach = std::max(Tolerance, P.Radius * Scale);
    if (D2 <= Reach * Reach && (Best < 0 || D2 < BestD2)) {
      Best = static_cast<int>(i);
      BestD2 = D2;
    }
  }
  if (Dist) *Dist = Best < 0 ? -1.0 : std::sqrt(BestD2);
  return Best;
}

double TBubbleSeries::selectTest(const QPointF& Pos, bool OnlySelectable, QVariant* Details) const {
  // A hidden series is no layer the user sees: nothing of it is under the mouse.
  if ((OnlySelectable && mSelectable == QCP::stNone) || !mParentPlot || !visible()) return -1;
  double D = -1.0;
  const int I = NearestPoint(Pos, GrabRadius, &D);
  if (I < 0) return -1;
  if (Details) Details->setValue(QCPDataSelection(QCPDataRange(I, I + 1)));
  return D;
}

namespace {

// The range that the bubbles cover along one axis (a point's X or Y, give or take its radius).
QCPRange BubbleRange(const TListChartSource* Source, double TChartPoint::*Axis, bool& FoundRange) {
  QCPRange R;
  FoundRange = false;
  if (!Source) return R;
  for (const TChartPoint& P : Source->Points()) {
    const double Lo = P.*Axis - P.Radius, Hi = P.*Axis + P.Radius;
    if (!FoundRange) {
      R = QCPRange(Lo, Hi);
      FoundRange = true;
    } else {
      R.lower = std::min(R.lower, Lo);
      R.upper = std::max(R.upper, Hi);
    }
  }
  return R;
}

}  // namespace

QCPRange TBubbleSeries::getKeyRange(bool& FoundRange, QCP::SignDomain) const {
  return BubbleRange(FSource, &TChartPoint::X, FoundRange);
}

QCPRange TBubbleSeries::getValueRange(bool& FoundRange, QCP::SignDomain, const QCPRange&) const {
  return BubbleRange(FSource, &TChartPoint::Y, FoundRange);
}

const QImage& TBubbleSeries::Sprite(const QColor& Fill, double RadiusPx, double Dpr) {
  if (FSpritePen != mPen || FSpriteDpr != Dpr || FSprites.size() > MaxSprites) {
    FSprites.clear();
    FSpritePen = mPen;
    FSpriteDpr = Dpr;
  }
  // Radii are told apart to a quarter of a device pixel.
  const quint64 Q = static_cast<quint64>(std::lround(RadiusPx * Dpr * 4.0));
  const quint64 Key = (Q << 32) | static_cast<quint64>(Fill.rgba());
  auto It = FSprites.find(Key);
  if (It != FSprites.end()) return *It;

  const double R = static_cast<double>(Q) / 4.0;  // device pixels
  const double PenW = std::max(1.0, mPen.widthF() * Dpr);
  const int Size = static_cast<int>(std::ceil(2.0 * R + PenW)) + 2;
  QImage Img(Size, Size, QImage::Format_ARGB32_Premultiplied);
  Img.fill(Qt::transparent);
  {
    QPainter P(&Img);
    P.setRenderHint(QPainter::Antialiasing, true);
    QPen Pen = mPen;
    Pen.setWidthF(PenW);
    Pen.setCosmetic(true);
    P.setPen(mPen.style() == Qt::NoPen ? QPen(Qt::NoPen) : Pen);
    P.setBrush(Fill);
    P.drawEllipse(QPointF(Size / 2.0, Size / 2.0), R, R);
  }
  Img.setDevicePixelRatio(Dpr);
  return *FSprites.insert(Key, Img);
}

void TBubbleSeries::draw(QCPPainter* Painter) {
  const QCPAxis* K = keyAxis();
  const QCPAxis* V = valueAxis();
  if (!FSource || !K || !V || FSource->Empty()) return;
  const double KX0 = K->coordToPixel(0.0), KX1 = K->coordToPixel(1.0) - KX0;
  const double VY0 = V->coordToPixel(0.0), VY1 = V->coordToPixel(1.0) - VY0;
  const double Scale = std::abs(KX1);
  const bool Vertical = K->orientation() == Qt::Vertical;
  const QRectF Clip = clipRect();

  // Exports (vector or scaled output) get true ellipses; the screen gets stamps.
  const bool Stamps = !Painter->modes().testFlag(QCPPainter::pmVectorized) &&
                      !Painter->modes().testFlag(QCPPainter::pmNoCaching);
  const QPaintDevice* Dev = Painter->device();
  const double Dpr = Dev ? Dev->devicePixelRatioF() : 1.0;

  applyFillAntialiasingHint(Painter);
  Painter->setPen(mPen);
  QColor LastFill;
  for (const TChartPoint& P : FSource->Points()) {
    if (!(P.Radius > 0.0)) continue;
    const double R = std::max(MinRadiusPx, P.Radius * Scale);
    double PX = KX0 + KX1 * P.X, PY = VY0 + VY1 * P.Y;
    if (Vertical) std::swap(PX, PY);
    if (PX + R < Clip.left() || PX - R > Clip.right() || PY + R < Clip.top() || PY - R > Clip.bottom()) continue;
    const QColor Fill = FillOf(P);
    if (Stamps && R <= MaxSpriteRadiusPx) {
      const QImage& S = Sprite(Fill, R, Dpr);
      const double Half = S.width() / (2.0 * Dpr);
      Painter->drawImage(QPointF(PX - Half, PY - Half), S);
    } else {
      if (Fill != LastFill) {
        Painter->setBrush(Fill);
        LastFill = Fill;
      }
      Painter->drawEllipse(QPointF(PX, PY), R, R);
    }
  }
}

void TBubbleSeries::drawLegendIcon(QCPPainter* Painter, const QRectF& Rect) const {
  applyDefaultAntialiasingHint(Painter);
  Painter->setPen(mPen);
  Painter->setBrush(FPointColorOverrides ? QBrush(Qt::black) : mBrush);
  const double R = std::min(Rect.width(), Rect.height()) * 0.4;
  Painter->drawEllipse(Rect.center(), R, R);
}
