/*
 * Decides whether a window system is named, reports a missing or unreachable one on standard
 * error, and guards QApplication's construction. BeginDisplayWatch installs a message handler that
 * holds Qt's messages and turns a fatal one into that report plus an immediate exit.
 * EndDisplayWatch restores the previous handler and prints the held messages, so the two must
 * bracket the construction in that order.
 */
#include "Platform/qt/QtProgram.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Any one of these set to a non-empty value counts as naming a display, QT_QPA_PLATFORM included.
const char* const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// The variables that named the window system, as NAME="value", joined by ", ".
std::string NamedDisplay() {
  std::string Named;
  for (const char* Name : kDisplayVariables) {
    const char* V = std::getenv(Name);
    // Unset and empty variables are left out. Example: with only DISPLAY set to :0, the result is
    // DISPLAY=":0".
    if (!V || !*V) continue;
    if (!Named.empty()) Named += ", ";
    Named += std::string(Name) + "=\"" + V + "\"";
  }
  return Named;
}

struct TDisplayWatch {
  const char* Program = nullptr;
  const char* RunHint = nullptr;
  QtMessageHandler Previous = nullptr;
  std::vector<std::string> Held;
};
TDisplayWatch GWatch;

void WatchMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Msg) {
  // The only fatal message of the construction: no platform plugin could connect.
  if (Type == QtFatalMsg) {
    NoDisplay(GWatch.Program, GWatch.RunHint, "no window system answers at " + NamedDisplay());
    // Flushed here because std::_Exit ends the process without flushing C streams or running
    // destructors.
    std::fflush(stderr);
    // Qt is half made: nothing of it may be destroyed.
    std::_Exit(1);
  }
  // Other messages are formatted as Qt would format them and kept, not printed, until
  // EndDisplayWatch.
  GWatch.Held.push_back(qFormatLogMessage(Type, Context, Msg).toStdString());
}

}  // namespace

bool HaveDisplay() {
  for (const char* Name : kDisplayVariables) {
    const char* V = std::getenv(Name);
    if (V && *V) return true;
  }
  return false;
}

int NoDisplay(const char* Program, const char* RunHint, const std::string& Why) {
  // An empty Why stands for the case HaveDisplay reports, where no variable names a display.
  const std::string Reason = Why.empty() ? "DISPLAY and WAYLAND_DISPLAY are not set" : Why;
  std::fprintf(stderr,
               "%s: no display found (%s).\n"
               "%s is a desktop program: start it in a graphical session, or under a virtual\n"
               "display such as \"%s\".\n",
               Program, Reason.c_str(), Program, RunHint);
  return 1;
}

void BeginDisplayWatch(const char* Program, const char* RunHint) {
  GWatch.Program = Program;
  GWatch.RunHint = RunHint;
  GWatch.Held.clear();
  // The handler Qt used before is kept, so EndDisplayWatch can put it back.
  GWatch.Previous = qInstallMessageHandler(WatchMessages);
}

void EndDisplayWatch() {
  qInstallMessageHandler(GWatch.Previous);
  // The held lines are printed only after the previous handler is back. A watch that ended on the
  // fatal path never reaches this.
  for (const std::string& Line : GWatch.Held) std::fprintf(stderr, "%s\n", Line.c_str());
  GWatch.Held.clear();
}
