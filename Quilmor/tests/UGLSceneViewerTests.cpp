// Rendering: pixels of the right colours where a tiny scene's points and edges project, on
// both backgrounds; a new point size draws without copying the points again; a failed load
// leaves the picture as it was. The main routine has made sure that a GL context exists.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "Quilmor/tests/FailingLoads.h"
#include "Quilmor/tests/TestFiles.h"
#include "Quilmor/uQuilmor.h"

namespace {

enum class EColour { White, Magenta, Grey, Black, Other };

EColour ColourAt(const QImage& Img, int X, int Y) {
  if (X < 0 || Y < 0 || X >= Img.width() || Y >= Img.height()) return EColour::Other;
  const QColor P = Img.pixelColor(X, Y);
  const int R = P.red(), G = P.green(), B = P.blue();
  if (R > 230 && G < 30 && B > 230) return EColour::Magenta;
  if (R > 245 && G > 245 && B > 245) return EColour::White;
  if (R < 10 && G < 10 && B < 10) return EColour::Black;
  if (std::abs(R - 128) < 12 && std::abs(G - 128) < 12 && std::abs(B - 128) < 12) return EColour::Grey;
  return EColour::Other;
}

int CountOf(const QImage& Img, EColour C) {
  int N = 0;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x) N += ColourAt(Img, x, y) == C;
  return N;
}

// The scene's points in the cube as the loader leaves them: the files' coordinates are
// already spread over [-1, 1] on every axis, so that they scale to themselves.
struct TPlaced {
  const char* Name;
  TVec3f P;
  EColour Colour;
  bool Round;
};
const TPlaced kNodes[] = {{"node 1", {-1, 0, -1}, EColour::Magenta, false},
                          {"node 2", {1, 0, -1}, EColour::Magenta, false},
                          {"node 3", {1, 0, 1}, EColour::Magenta, false},
                          {"node 4", {-1, 0, 1}, EColour::Magenta, false}};
const TPlaced kData[] = {{"data row 1", {0, 1, 0}, EColour::White, true},
                         {"data row 2", {0.4f, -1, 0.2f}, EColour::White, true}};

std::string Row(const TVec3f& P) {
  return std::to_string(P.X) + "," + std::to_string(P.Y) + "," + std::to_string(P.Z);
}

class GLView : public testing::Test {
protected:
  GLView() : Form(MakeDialogs()) {
    Form.show();
    Exposed = QTest::qWaitForWindowExposed(&Form);
    if (Exposed) Form.GLSViewer->grabFramebuffer();  // initialises GL
  }
  TQuilmorDialogs MakeDialogs() {
    TQuilmorDialogs D;
    D.Guard.ErrorDialog = [this](QWidget*, const std::string& T) {
      Errors.push_back(T);
      return true;
    };
    return D;
  }
  void SetUp() override {
    ASSERT_TRUE(Exposed) << "the form was not shown";
    ASSERT_TRUE(Form.GLSViewer->GLReady()) << Form.GLSViewer->GLProblem();
  }
  void Load(const std::string& D, const std::string& W, const std::string& M) {
    Form.EdDataPoints->setText(QString::fromStdString(D));
    Form.EdWPhi->setText(QString::fromStdString(W));
    Form.EdXML->setText(QString::fromStdString(M));
    QTest::mouseClick(Form.BtOK, Qt::LeftButton);
  }
  void LoadPlaces() {
    std::vector<std::string> Nodes, Data;
    for (const auto& N : kNodes) Nodes.push_back(Row(N.P));
    for (const auto& P : kData) Data.push_back(Row(P.P));
    Load(Dir.Write("placesZ3D.mat", Block("Z3D", Data)), Dir.Write("placesWPhi3D.mat", Block("WPhi3D", Nodes)),
         Dir.Write("places.xml", ModelLines({"0,0", "1,0", "1,1", "0,1"})));
    ASSERT_TRUE(Errors.empty()) << Errors.front();
  }
  // Where P lands in the framebuffer's pixels (x right, y down), from the camera's place
  // and its 50 mm lens: a film frame of the scene scale behind the focal length, its
  // wider side on the view's wider side at the lens's dots per inch.
  QPointF Projected(const TVec3f& P) const {
    const TGLCamera& C = Form.GLSmain.GLCam;
    const QVector3D Fwd = (C.TargetPosition() - C.Position()).normalized();
    const QVector3D Right = QVector3D::crossProduct(Fwd, C.Up()).normalized();
    const QVector3D Up = QVector3D::crossProduct(Right, Fwd);
    const QVector3D D = QVector3D(P.X, P.Y, P.Z) - C.Position();
    const double Depth = QVector3D::dotProduct(D, Fwd);
    const double W = Form.GLSViewer->width(), H = Form.GLSViewer->height();
    const double HalfWider = std::max(W, H) * 25.4 /
                             (4.0 * C.SceneScale() * C.FocalLength() * Form.GLSViewer->LensDpi());
    const double HalfW = HalfWider * W / std::max(W, H), HalfH = HalfWider * H / std::max(W, H);
    const double NX = QVector3D::dotProduct(D, Right) / Depth / HalfW;
    const double NY = QVector3D::dotProduct(D, Up) / Depth / HalfH;
    const double Dpr = Form.GLSViewer->devicePixelRatioF();
    return {(NX + 1.0) * 0.5 * W * Dpr, (1.0 - NY) * 0.5 * H * Dpr};
  }
  // The pixels of colour C within Radius of Where: how many, and their centre.
  struct TBlob {
    int Count = 0;
    QPointF Centre;
  };
  static TBlob BlobAround(const QImage& Img, QPointF Where, EColour C, int Radius) {
    TBlob B;
    double SX = 0, SY = 0;
    for (int y = static_cast<int>(Where.y()) - Radius; y <= static_cast<int>(Where.y()) + Radius; ++y)
      for (int x = static_cast<int>(Where.x()) - Radius; x <= static_cast<int>(Where.x()) + Radius; ++x)
        if (ColourAt(Img, x, y) == C) {
          ++B.Count;
          SX += x + 0.5;
          SY += y + 0.5;
        }
    if (B.Count > 0) B.Centre = {SX / B.Count, SY / B.Count};
    return B;
  }
  // The four corner pixels of the square of pixels a point of S pixels at At covers, those
  // whose centres lie farthest out but safely inside it (a quarter pixel from its sides).
  static std::vector<QPoint> CornerPixels(QPointF At, double S) {
    const auto Extreme = [S](double C, int Dir) {
      // The pixel centre k + 0.5 farthest from C on side Dir within S / 2 - 0.25.
      const double Edge = C + Dir * (0.5 * S - 0.25);
      return Dir < 0 ? static_cast<int>(std::ceil(Edge - 0.5)) : static_cast<int>(std::floor(Edge - 0.5));
    };
    std::vector<QPoint> P;
    for (const int DX : {-1, 1})
      for (const int DY : {-1, 1}) P.emplace_back(Extreme(At.x(), DX), Extreme(At.y(), DY));
    return P;
  }
  static bool NearColour(const QImage& Img, QPointF Where, EColour C, int Within) {
    for (int dy = -Within; dy <= Within; ++dy)
      for (int dx = -Within; dx <= Within; ++dx)
        if (dx * dx + dy * dy <= Within * Within &&
            ColourAt(Img, static_cast<int>(std::floor(Where.x())) + dx, static_cast<int>(std::floor(Where.y())) + dy) ==
                C)
          return true;
    return false;
  }
  // Every point of the scene drawn where it projects, in its colour and shape, at Size
  // pixels; the edge from node 1 to node 2 along its length.
  void ExpectPlaces(const QImage& Img, float Size, const std::string& What) {
    SCOPED_TRACE(What);
    const double Dpr = Form.GLSViewer->devicePixelRatioF();
    const double S = Size * Dpr;
    std::vector<TPlaced> All(std::begin(kNodes), std::end(kNodes));
    All.insert(All.end(), std::begin(kData), std::end(kData));
    for (const TPlaced& P : All) {
      const QPointF At = Projected(P.P);
      ASSERT_TRUE(QRectF(0, 0, Img.width(), Img.height()).contains(At)) << P.Name;
      const TBlob B = BlobAround(Img, At, P.Colour, static_cast<int>(S));
      const double Area = P.Round ? M_PI * S * S / 4.0 : S * S;
      // A line may cross a point's pixels, hence the loose lower bound.
      EXPECT_GT(B.Count, 0.8 * Area) << P.Name;
      EXPECT_LT(B.Count, 1.15 * Area + 4 * S) << P.Name;
      EXPECT_NEAR(B.Centre.x(), At.x(), 2.0) << P.Name;
      EXPECT_NEAR(B.Centre.y(), At.y(), 2.0) << P.Name;
      // The shape: the corner pixels of the square a point covers are of its colour for a
      // node (or of a line drawn in front of it), never for a round data point.
      for (const QPoint Px : CornerPixels(At, S)) {
        const EColour Got = ColourAt(Img, Px.x(), Px.y());
        if (P.Round)
          EXPECT_NE(Got, P.Colour) << P.Name << " corner " << Px.x() << "," << Px.y();
        else
          EXPECT_TRUE(Got == P.Colour || Got == EColour::Grey) << P.Name << " corner " << Px.x() << "," << Px.y();
      }
    }
    for (const float T : {0.25f, 0.4f, 0.6f, 0.75f}) {
      const TVec3f A = kNodes[0].P, B = kNodes[1].P;
      const TVec3f On{A.X + (B.X - A.X) * T, A.Y + (B.Y - A.Y) * T, A.Z + (B.Z - A.Z) * T};
      EXPECT_TRUE(NearColour(Img, Projected(On), EColour::Grey, 2)) << "edge from node 1 to node 2 at " << T;
    }
  }

  TTempDir Dir;
  std::vector<std::string> Errors;
  TFrmQuilmor Form;
  bool Exposed = false;
};

TEST_F(GLView, PointsAndEdgesStandWhereTheyProject) {
  LoadPlaces();
  Form.TrackBar1->setValue(10);  // large points, their shapes easy to see
  const QImage Black = Form.GLSViewer->grabFramebuffer();
  ASSERT_FALSE(Black.isNull());
  ExpectPlaces(Black, 15.0f, "black background");
  EXPECT_GT(CountOf(Black, EColour::Black), Black.width() * Black.height() * 8 / 10);

  Form.RadioBackground2->setChecked(true);
  const QImage White = Form.GLSViewer->grabFramebuffer();
  EXPECT_EQ(CountOf(White, EColour::Black), 0);
  EXPECT_GT(CountOf(White, EColour::White), White.width() * White.height() * 8 / 10);

  // The camera turned and zoomed: the points follow.
  Form.RadioBackground1->setChecked(true);
  Form.GLSViewerMouseDown(EMouseButton::mbLeft, ssLeft, 100, 100);
  Form.GLSViewerMouseMove(ssLeft, 130, 88);
  bool Handled = false;
  Form.GLSViewerMouseWheelDown(0, 0, 0, Handled);
  ExpectPlaces(Form.GLSViewer->grabFramebuffer(), 15.0f, "turned and zoomed");
}

TEST_F(GLView, NewPointSizeDrawsTheSameBuffers) {
  const int Empty = Form.GLSViewer->Uploads();
  LoadPlaces();
  Form.TrackBar1->setValue(4);
  ExpectPlaces(Form.GLSViewer->grabFramebuffer(), 9.0f, "9 pixels");
  const int Uploads = Form.GLSViewer->Uploads();
  EXPECT_EQ(Uploads, Empty + 3);  // the two point sets and the mesh, once
  for (int V : {5, 9, 10}) {
    Form.TrackBar1->setValue(V);
    ExpectPlaces(Form.GLSViewer->grabFramebuffer(), static_cast<float>(V + 5), std::to_string(V + 5) + " pixels");
  }
  EXPECT_EQ(Form.GLSViewer->Uploads(), Uploads);
}

TEST_F(GLView, FailedLoadLeavesThePicture) {
  LoadPlaces();
  Form.TrackBar1->setValue(6);
  const QImage Before = Form.GLSViewer->grabFramebuffer();
  const int Uploads = Form.GLSViewer->Uploads();
  for (const TFailingLoad& C : FailingLoads(Dir)) {
    Errors.clear();
    Load(C.Data, C.Manifold, C.Model);
    ASSERT_EQ(Errors.size(), 1u) << C.Name;
    EXPECT_TRUE(Form.GLSViewer->grabFramebuffer() == Before) << C.Name;
  }
  EXPECT_EQ(Form.GLSViewer->Uploads(), Uploads);
  // The next load works.
  Errors.clear();
  Load(Fixture("data2.mat"), Fixture("wphi5.mat"), Fixture("model5.xml"));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_FALSE(Form.GLSViewer->grabFramebuffer() == Before);
}

TEST_F(GLView, EmptySceneIsBackgroundOnly) {
  const QImage Img = Form.GLSViewer->grabFramebuffer();
  EXPECT_EQ(CountOf(Img, EColour::Black), Img.width() * Img.height());
}

}  // namespace
