#pragma once
// The start of a program with one window, shared by the three programs.
#include <QApplication>
#include <QString>
#include <string>

#include "Platform/FatalGuard.h"
#include "Platform/qt/QtHooks.h"

// True when a window system is named in the environment; Qt would abort without one.
bool HaveDisplay();

// Says on standard error that Program needs a display, why none was found (Why, by default
// that none is named) and how to give it a virtual one (RunHint, e.g. "xvfb-run -a
// Trelvo"); returns the exit code 1.
int NoDisplay(const char* Program, const char* RunHint, const std::string& Why = std::string());

// Around the construction of the application: a window system that is named but does not
// answer (DISPLAY pointing at no X server) makes Qt abort; instead the program says so as
// NoDisplay does and ends with exit code 1. Qt's own messages of the construction are
// passed on after it when it succeeds.
void BeginDisplayWatch(const char* Program, const char* RunHint);
void EndDisplayWatch();

// Without a display: NoDisplay. Otherwise creates the application named Program and the
// window TForm (Global points to it; the window's destructor clears it), runs the event loop and returns its
// exit code, or the exit code of a fatal error that reached this level after its message.
template <class TForm>
int RunWindowProgram(int argc, char* argv[], const char* Program, const char* RunHint, TForm*& Global) {
  if (!HaveDisplay()) return NoDisplay(Program, RunHint);
  BeginDisplayWatch(Program, RunHint);
  QApplication App(argc, argv);
  EndDisplayWatch();
  QApplication::setApplicationName(QString::fromLatin1(Program));
  try {
    TForm Form;
    Global = &Form;
    Form.show();
    return ExecGuarded();
  } catch (const EFatalExit& E) {
    ShowQtFatalMessage(E.what());
    return E.ExitCode;
  }
}
