// Wistane: the map viewer's program entry.
#include "Platform/qt/QtProgram.h"
#include "Wistane/UnitWistane.h"

int main(int argc, char* argv[]) {
  return RunWindowProgram(argc, argv, "Wistane", "xvfb-run -a wistane", FormWistane);
}
