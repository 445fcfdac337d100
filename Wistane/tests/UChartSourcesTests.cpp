// The plain helpers of the viewer: chart sources, the bubble series, file-name, field-name
// and token rules, number texts.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "Platform/PlatformErrors.h"
#include "Wistane/UBubbleSeries.h"
#include "Wistane/UChartSources.h"
#include "Wistane/UWistaneChart.h"
#include "Wistane/UnitWistane.h"

namespace {

// Runs F and returns the message of the ERunError it throws, or "<no error>" when it returns
// normally; any other exception passes through to the test.
std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

TEST(ChartSource, PointsAndIndexChecks) {
  // The constructor's argument is the count of y values per point: with two, the third Add
  // argument is kept as the radius, and with one it is dropped and the radius stays 0.
  TListChartSource B(2), L(1);
  EXPECT_EQ(B.Add(1, 2, 0.5, 0x123456), 0);
  EXPECT_EQ(L.Add(1, 2, 0.5), 0);
  EXPECT_EQ(B.Item(0).Radius, 0.5);
  EXPECT_EQ(L.Item(0).Radius, 0.0);  // one y value: no radius
  EXPECT_EQ(B.Item(0).Color, 0x123456u);
  // The version must grow after SetXY and SetColor; an unchanged version after an edit fails here.
  const auto V = B.Version();
  B.SetXY(0, 3, 4);
  B.SetColor(0, clNavy);
  EXPECT_GT(B.Version(), V);
  EXPECT_EQ(B.Item(0).X, 3);
  EXPECT_EQ(ErrorOf([&] { B.Item(1); }), "List index (1) out of bounds");
  EXPECT_EQ(ErrorOf([&] { B.SetXY(-1, 0, 0); }), "List index (-1) out of bounds");
  B.Clear();
  EXPECT_TRUE(B.Empty());
}

// Only the extension of the last path part goes: a dot in a folder name stays ("a.b/model"), a
// name that is all extension leaves the folder and its slash ("d/.set" to "d/"), and only the last
// of two extensions is cut ("x.tar.gz").
TEST(Texts, FileBase) {
  const std::pair<const char*, const char*> Cases[] = {
      {"maps/run.xml", "maps/run"},  {"a.b/model", "a.b/model"}, {"d/.set", "d/"},
      {"x.tar.gz", "x.tar"},         {"noext", "noext"},         {"dir.v2/f.", "dir.v2/f"},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(WistaneFileBase(In), Out) << In;
}

// A closed name is the text between the first '<' and the next '>'. Without a closing '>', the
// result runs from after the '<' (or from the line's start) to the next-to-last character: "> <AB"
// gives "A" and ">  DT12" gives ">  DT1".
TEST(Texts, FieldNames) {
  const std::pair<const char*, const char*> Cases[] = {
      {">  <SOL>  (12) ", "SOL"},   {"> <ID>", "ID"},   {">  <ID>  (1) ", "ID"}, {">", ""},
      {"> <A", ""},                 {"> <AB", "A"},     {">  DT12", ">  DT1"},    {"> <>", ""},
      {"> <x y> <z>", "x y"},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(SDFieldName(In), Out) << In;
}

TEST(Texts, TokensAndNumbers) {
  // Blanks, tabs and commas all separate tokens and empty tokens are dropped; double quotes keep a
  // blank inside one token, and a doubled quote inside them yields one quote.
  EXPECT_EQ(SplitDelimited("-2.5 1:0.25\t4:0.75"), (std::vector<std::string>{"-2.5", "1:0.25", "4:0.75"}));
  EXPECT_EQ(SplitDelimited("0.1,-0.2"), (std::vector<std::string>{"0.1", "-0.2"}));
  EXPECT_EQ(SplitDelimited("a \"b c\",d \"e\"\"f\""), (std::vector<std::string>{"a", "b c", "d", "e\"f"}));
  EXPECT_TRUE(SplitDelimited("  ,, ").empty());
  double X = 0;
  for (const char* Good : {"1", "-0.5", "+2.", ".5", "1e-3", "1E+2"}) EXPECT_TRUE(WistaneStrToFloat(Good, X)) << Good;
  // Signs, a bare leading or trailing point and exponents pass, but a decimal comma, hex, nan,
  // inf, an overflowing exponent and a leading blank fail, while an underflow below (next line)
  // reads as 0.
  for (const char* Bad : {"", "-", "1,5", "0x1", "nan", "inf", "1e", "1e999", " 1"})
    EXPECT_FALSE(WistaneStrToFloat(Bad, X)) << Bad;
  EXPECT_TRUE(WistaneStrToFloat("1e-999", X));
  EXPECT_EQ(X, 0.0);
  long long N = 0;
  EXPECT_TRUE(WistaneStrToInt("+12", N));
  EXPECT_EQ(N, 12);
  // Integers reject a fraction, trailing letters and a value beyond the range of long long.
  for (const char* Bad : {"", "1.0", "12a", "99999999999999999999"}) EXPECT_FALSE(WistaneStrToInt(Bad, N)) << Bad;
}

TEST(Texts, DialogFilters) {
  EXPECT_EQ(QtFileFilter(TFormWistane::SFilterXML), "XML (*.xml);;All (*)");
  EXPECT_EQ(QtFileFilter(TFormWistane::SFilterPrj), "MAT (*.mat *.MAT);;All (*)");
}

TEST(Texts, SortedCaseInsensitive) {
  TSortedTextList L;
  for (const char* S : {"b", "A", "c", "B", "10", "9", "x", "X", "-1", "1.5"}) L.Add(S);
  // Order is by text, not by number ("10" before "9", "-1" first), with case ignored; a case-only
  // duplicate ("B", "X") is dropped and the first spelling kept. IndexOf ignores case too, so "C"
  // finds "c" at 6.
  EXPECT_EQ(L.Items(), (std::vector<std::string>{"-1", "1.5", "10", "9", "A", "b", "c", "x"}));
  EXPECT_EQ(L.IndexOf("C"), 6);
  EXPECT_EQ(L.IndexOf("d"), -1);
}

// A chart with one bubble series, laid out at a known size.
struct TPlot {
  // Two y values per point, so each point carries a radius.
  TListChartSource Src{2};
  TWistaneChart Chart;
  TBubbleSeries* S;
  TPlot() : S(new TBubbleSeries(Chart.xAxis, Chart.yAxis, &Src)) {
    S->setLayer(QStringLiteral("mols"));
    // Fixed size and extent, so the pixel positions from Px stay the same each run.
    Chart.resize(400, 400);
    Chart.SetExtent(QCPRange(-1, 1), QCPRange(-1, 1));
    Chart.FitAxes();
  }
  QPointF Px(double X, double Y) const { return {Chart.xAxis->coordToPixel(X), Chart.yAxis->coordToPixel(Y)}; }
};

// TColor keeps red in the low byte, so 0x0000FF is drawn as RGB(255, 0, 0).
TEST(BubbleSeries, RadiusInAxisUnitsAndHits) {
  TPlot P;
  P.Src.Add(0, 0, 0.25, 0x0000FF);  // red
  P.Src.Add(0.5, 0.5, 0.01, 0x00FF00);
  bool Found = false;
  const QCPRange K = P.S->getKeyRange(Found);
  EXPECT_TRUE(Found);
  // The key range takes in the radii: -0.25 is the big bubble's left edge and 0.51 the small one's
  // centre 0.5 plus 0.01.
  EXPECT_DOUBLE_EQ(K.lower, -0.25);
  EXPECT_DOUBLE_EQ(K.upper, 0.51);
  // Inside the big bubble, away from its centre: still that bubble; the small one is
  // reached within the grab radius.
  const double Unit = P.S->PixelsPerUnit();
  EXPECT_EQ(P.S->NearestPoint(P.Px(0.2, 0), 4.0), 0);
  // The small bubble is less than a few pixels wide: 3 pixels off its centre is within the grab
  // radius of 4, and 6 pixels off is past both.
  EXPECT_EQ(P.S->NearestPoint(P.Px(0.5, 0.5) + QPointF(3, 0), 4.0), 1);
  EXPECT_EQ(P.S->NearestPoint(P.Px(0.5, 0.5) + QPointF(6, 0), 4.0), -1);
  EXPECT_EQ(P.Chart.HitTest(P.Px(0.5, 0.5)).PointIndex, 1);
  // Drawn: the centre in the point's colour, outside the radius white.
  P.Chart.replot(QCustomPlot::rpImmediateRefresh);
  const QImage Img = P.Chart.toPixmap(400, 400, 1.0).toImage();
  const QPointF C = P.Px(0, 0);
  EXPECT_EQ(QColor(Img.pixel(C.toPoint())), QColor(255, 0, 0));
  // Three pixels outside and inside the big bubble's edge, converted to pixels by PixelsPerUnit,
  // so the edge is drawn where the radius puts it.
  EXPECT_EQ(QColor(Img.pixel((C + QPointF(0.25 * Unit + 3, 0)).toPoint())), QColor(Qt::white));
  EXPECT_EQ(QColor(Img.pixel((C + QPointF(0.25 * Unit - 3, 0)).toPoint())), QColor(255, 0, 0));
}

TEST(BubbleSeries, StampsMatchEllipses) {
  // The screen's stamps and an export's true ellipses cover the same pixels.
  TPlot P;
  // Fifty small grey bubbles along a sine, with radii 0.020 to 0.024, so the screen takes its
  // cached stamps.
  for (int i = 0; i < 50; ++i) P.Src.Add(-0.9 + i * 0.036, std::sin(i * 0.7) * 0.8, 0.02 + 0.001 * (i % 5), 0x808080);
  P.Chart.replot(QCustomPlot::rpImmediateRefresh);
  EXPECT_GT(P.S->CachedSprites(), 0);
  const QImage Screen = P.Chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage Export = P.Chart.toPixmap(P.Chart.width(), P.Chart.height(), 1.0).toImage().convertToFormat(
      QImage::Format_RGB32);
  ASSERT_EQ(Screen.size(), Export.size());
  int Differ = 0, Dark = 0;
  for (int y = 0; y < Screen.height(); ++y)
    for (int x = 0; x < Screen.width(); ++x) {
      // A pixel counts as different only if its grey level differs by more than 100.
      Differ += std::abs(qGray(Screen.pixel(x, y)) - qGray(Export.pixel(x, y))) > 100;
      Dark += qGray(Export.pixel(x, y)) < 200;
    }
  // At least 500 dark pixels, so the comparison covers a real drawing and not an empty chart.
  EXPECT_GT(Dark, 500);
  EXPECT_LT(Differ, Dark / 10);
}

}  // namespace
