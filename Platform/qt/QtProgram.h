#pragma once
// The start of a program with one window, shared by the three programs.
#include <QApplication>
#include <QString>

#include "Platform/FatalGuard.h"
#include "Platform/qt/QtHooks.h"

// True when a window system is named in the environment; Qt would abort without one.
bool HaveDisplay();

// Says on standard error that Program needs a display and how to give it a virtual one
// (RunHint, e.g. "xvfb-run -a Trelvo"); returns the exit code 1.
int NoDisplay(const char* Program, const char* RunHint);

// Without a display: NoDisplay. Otherwise creates the application named Program and the
// window TForm (Global points to it; the window's destructor clears it), runs the event loop and returns its
// exit code, or the exit code of a fatal error that reached this level after its message.
template <class TForm>
int RunWindowProgram(int argc, char* argv[], const char* Program, const char* RunHint, TForm*& Global) {
  if (!HaveDisplay()) return NoDisplay(Program, RunHint);
  QApplication App(argc, argv);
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
