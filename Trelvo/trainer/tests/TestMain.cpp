// The form's tests need a QApplication; without a display they run on the offscreen
// platform. Death tests re-run this program (threadsafe style), so the child process has
// its application too.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvo"));
  return RUN_ALL_TESTS();
}
