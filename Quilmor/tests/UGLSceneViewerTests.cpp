// Rendering: the loaded scene in the view's framebuffer on both backgrounds. Needs a GL
// context; skips where none can be had.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <string>

#include "Quilmor/tests/TestFiles.h"
#include "Quilmor/uQuilmor.h"

namespace {

// Why no GL view can be tested here, or empty when one can. Qt's offscreen platform cannot
// show a QOpenGLWidget at all.
std::string NoGLReason() {
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    return "the offscreen platform has no GL view; run under xvfb-run with Mesa to test the rendering";
  QOpenGLContext Ctx;
  QSurfaceFormat F;
  F.setVersion(3, 3);
  F.setProfile(QSurfaceFormat::CoreProfile);
  Ctx.setFormat(F);
  if (!Ctx.create()) return "no OpenGL context can be created on this display";
  QOffscreenSurface Surface;
  Surface.setFormat(Ctx.format());
  Surface.create();
  if (!Ctx.makeCurrent(&Surface)) return "no OpenGL context can be made current on this display";
  const QSurfaceFormat Got = Ctx.format();
  Ctx.doneCurrent();
  if (Got.version() < qMakePair(3, 3))
    return "the display's OpenGL is " + std::to_string(Got.majorVersion()) + "." +
           std::to_string(Got.minorVersion()) + ", the view needs 3.3";
  return {};
}

#define SKIP_WITHOUT_GL()                                        \
  do {                                                           \
    const std::string Why = NoGLReason();                        \
    if (!Why.empty()) GTEST_SKIP() << "no GL context: " << Why;  \
  } while (0)

struct TCounts {
  int Magenta = 0, White = 0, Black = 0, Grey = 0, Total = 0;
};

TCounts Count(const QImage& Img) {
  TCounts C;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x) {
      const QColor P = Img.pixelColor(x, y);
      const int R = P.red(), G = P.green(), B = P.blue();
      ++C.Total;
      if (R > 230 && G < 30 && B > 230)
        ++C.Magenta;
      else if (R > 245 && G > 245 && B > 245)
        ++C.White;
      else if (R < 10 && G < 10 && B < 10)
        ++C.Black;
      else if (std::abs(R - G) < 8 && std::abs(G - B) < 8 && R > 100 && R < 160)
        ++C.Grey;
    }
  return C;
}

TEST(GLView, LoadedSceneOnBothBackgrounds) {
  SKIP_WITHOUT_GL();
  TQuilmorDialogs D;
  std::vector<std::string> Errors;
  D.Guard.ErrorDialog = [&](QWidget*, const std::string& T) {
    Errors.push_back(T);
    return true;
  };
  TFrmQuilmor Form(D);
  Form.show();
  if (!QTest::qWaitForWindowExposed(&Form)) GTEST_SKIP() << "no window system to show the form on";
  Form.GLSViewer->grabFramebuffer();  // initialises GL
  if (!Form.GLSViewer->isValid() || !Form.GLSViewer->GLReady())
    GTEST_SKIP() << "no OpenGL 3.3 context here (" << Form.GLSViewer->GLProblem()
                 << "); run under xvfb-run with Mesa to test the rendering";

  Form.EdDataPoints->setText(QString::fromStdString(Fixture("data2.mat")));
  Form.EdWPhi->setText(QString::fromStdString(Fixture("wphi5.mat")));
  Form.EdXML->setText(QString::fromStdString(Fixture("model5.xml")));
  Form.TrackBar1->setValue(10);  // large points, easy to find
  QTest::mouseClick(Form.BtOK, Qt::LeftButton);
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  Form.TrackBar1->setValue(9);
  Form.TrackBar1->setValue(10);

  const QImage Black = Form.GLSViewer->grabFramebuffer();
  ASSERT_FALSE(Black.isNull());
  const TCounts B = Count(Black);
  EXPECT_GT(B.Magenta, 5 * 100);  // five nodes of 15 x 15 pixels, some hidden
  EXPECT_GT(B.White, 2 * 100);    // two round data points
  EXPECT_GT(B.Grey, 50);          // the wire-frame
  EXPECT_GT(B.Black, B.Total * 8 / 10);

  Form.RadioBackground2->setChecked(true);
  const QImage White = Form.GLSViewer->grabFramebuffer();
  const TCounts W = Count(White);
  EXPECT_GT(W.Magenta, 5 * 100);
  EXPECT_GT(W.Grey, 50);
  EXPECT_GT(W.White, W.Total * 8 / 10);
  EXPECT_EQ(W.Black, 0);

  // Turning the camera changes the picture.
  Form.GLSViewerMouseDown(EMouseButton::mbLeft, ssLeft, 100, 100);
  Form.GLSViewerMouseMove(ssLeft, 150, 100);
  const QImage Turned = Form.GLSViewer->grabFramebuffer();
  EXPECT_NE(Turned, White);
}

TEST(GLView, EmptySceneIsBackgroundOnly) {
  SKIP_WITHOUT_GL();
  TFrmQuilmor Form;
  Form.show();
  if (!QTest::qWaitForWindowExposed(&Form)) GTEST_SKIP() << "no window system to show the form on";
  Form.GLSViewer->grabFramebuffer();
  if (!Form.GLSViewer->GLReady()) GTEST_SKIP() << "no OpenGL 3.3 context here";
  const TCounts C = Count(Form.GLSViewer->grabFramebuffer());
  EXPECT_EQ(C.Black, C.Total);
}

}  // namespace
