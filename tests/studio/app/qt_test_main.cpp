// The test programs of the studio's widgets run on Qt's offscreen platform
// with one application object, whatever the desktop around them.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("QT_SCALE_FACTOR");
  ::unsetenv("QT_FONT_DPI");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
