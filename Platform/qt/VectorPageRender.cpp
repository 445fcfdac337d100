/*
 * Turns a vector page's paths, circles and texts into QPainter calls, with one helper for each
 * entity kind. Each helper drops an entity with non-finite coordinates before it touches the
 * painter. RenderPage walks the entities in order and dispatches on the variant's alternative,
 * saving the painter's state around the walk. WriteToImage clears an image to white and paints it
 * through RenderPage, keeping the caller's pending floating-point flags apart from any that
 * painting raises.
 */
#include "Platform/qt/VectorPageRender.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cmath>

#include "Platform/FPGuard.h"

namespace {

// Channels go to fromRgba64 as 16-bit values, so each TvColor component spans 0 to 65535.
QColor ToQColor(const TvColor& C) { return QColor::fromRgba64(C.Red, C.Green, C.Blue, C.Alpha); }

// A clear pen yields no pen whatever its width; every other style gets round joins.
QPen ToQPen(const TvPen& P) {
  if (P.Style == TvPenStyle::Clear) return QPen(Qt::NoPen);
  QPen Pen(ToQColor(P.Color));
  Pen.setWidthF(P.Width);
  Pen.setJoinStyle(Qt::RoundJoin);
  if (P.Style == TvPenStyle::Dot) {
    Pen.setStyle(Qt::DotLine);
    Pen.setCapStyle(Qt::FlatCap);  // square caps would close the gaps between the dots
  } else {
    Pen.setCapStyle(Qt::RoundCap);
  }
  return Pen;
}

QBrush ToQBrush(const TvBrush& B) {
  if (B.Style == TvBrushStyle::Clear) return QBrush(Qt::NoBrush);
  return QBrush(ToQColor(B.Color));
}

bool Finite(double V) { return std::isfinite(V); }

void DrawPath(const TvPath& E, QPainter& Painter) {
  // A single point has no segment to stroke, and one non-finite point drops the whole path rather
  // than a part of it.
  if (E.Points.size() < 2) return;
  for (const auto& Pt : E.Points)
    if (!Finite(Pt.X) || !Finite(Pt.Y)) return;  // nothing sensible to draw
  QPainterPath Path;
  Path.moveTo(E.Points[0].X, E.Points[0].Y);
  for (size_t I = 1; I < E.Points.size(); ++I) Path.lineTo(E.Points[I].X, E.Points[I].Y);
  // A square given as five points, the last equal to the first, is closed so its corner is joined;
  // two equal points stay an open path.
  if (E.Points.size() > 2 && E.Points.front() == E.Points.back()) Path.closeSubpath();
  Painter.setPen(ToQPen(E.Pen));
  Painter.setBrush(ToQBrush(E.Brush));
  Painter.drawPath(Path);
}

void DrawCircle(const TvCircle& E, QPainter& Painter) {
  if (!Finite(E.X) || !Finite(E.Y) || !Finite(E.Radius) || E.Radius <= 0) return;
  Painter.setPen(ToQPen(E.Pen));
  Painter.setBrush(ToQBrush(E.Brush));
  Painter.drawEllipse(QPointF(E.X, E.Y), E.Radius, E.Radius);
}

void DrawText(const TvText& E, QPainter& Painter) {
  if (E.Value.empty() || !Finite(E.X) || !Finite(E.Y) || !Finite(E.FontSize)) return;
  // Rounding comes first: a size of 0.4 becomes 0 and the text is dropped, while 10000.4 becomes
  // 10000 and is kept.
  const long Pixels = std::lround(E.FontSize);
  if (Pixels < 1 || Pixels > 10000) return;
  QFont Font(QString::fromStdString(E.FontName));
  Font.setPixelSize(static_cast<int>(Pixels));
  Painter.setFont(Font);
  Painter.setPen(QPen(ToQColor(E.FontColor)));
  Painter.setBrush(Qt::NoBrush);
  // The position is the top-left corner of the line box: the baseline lies one ascent lower.
  const QFontMetricsF Metrics(Font);
  Painter.drawText(QPointF(E.X, E.Y + Metrics.ascent()), QString::fromStdString(E.Value));
}

}  // namespace

void RenderPage(const TvVectorialPage& Page, QPainter& Painter) {
  // Hints, pen, brush and font set by the helpers end with the restore, so the caller's painter
  // comes back as it was given.
  Painter.save();
  Painter.setRenderHint(QPainter::Antialiasing, true);
  Painter.setRenderHint(QPainter::TextAntialiasing, true);
  // An entity holding any other alternative is passed over without a word.
  for (const auto& Entity : Page.Entities()) {
    if (const auto* P = std::get_if<TvPath>(&Entity))
      DrawPath(*P, Painter);
    else if (const auto* C = std::get_if<TvCircle>(&Entity))
      DrawCircle(*C, Painter);
    else if (const auto* T = std::get_if<TvText>(&Entity))
      DrawText(*T, Painter);
  }
  Painter.restore();
}

void WriteToImage(const TvVectorialPage& Page, QImage& Image) {
  // A null image has no pixels to fill or paint.
  if (Image.isNull()) return;
  // The rasteriser's own arithmetic is no failure of the request: keep its flags apart.
  const int Saved = FPTakeFlags();
  Image.fill(Qt::white);
  {
    // The painter ends when this block closes, before the flags are collected, so everything it
    // raised is among those dropped.
    QPainter Painter(&Image);
    RenderPage(Page, Painter);
  }
  // The result is thrown away, discarding the flags of the fill and the painting, before the
  // caller's flags are put back.
  FPTakeFlags();
  FPRestoreFlags(Saved);
}
