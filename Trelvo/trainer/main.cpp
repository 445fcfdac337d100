// Trelvo: the map trainer's program entry.
#include "Platform/qt/QtProgram.h"
#include "Trelvo/trainer/uTrelvo.h"

int main(int argc, char* argv[]) {
  return RunWindowProgram(argc, argv, "Trelvo", "xvfb-run -a Trelvo", FTrelvo);
}
