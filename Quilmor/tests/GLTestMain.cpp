// The rendering tests need an X display with GL (CTest runs them under xvfb-run). Without
// a display they run on the offscreen platform, where no GL context comes, and skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* D = std::getenv("DISPLAY");
  if (!D || !*D) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quilmor"));
  return RUN_ALL_TESTS();
}
