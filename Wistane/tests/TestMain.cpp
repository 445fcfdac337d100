// The window's tests need a QApplication; without a display they run on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wistane"));
  // A steady text cursor: pictures of the window taken a blink apart stay comparable.
  QApplication::setCursorFlashTime(0);
  return RUN_ALL_TESTS();
}
