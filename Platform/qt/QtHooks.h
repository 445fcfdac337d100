#pragma once
// The Qt side of the platform hooks of a program with a window: pending messages are Qt
// events, a fatal error that reaches an event handler's guard is a message box that ends
// the request (the window stays), and a run-time failure that leaves an event handler is
// shown in an error dialog that lets the user go on or end the program.
#include <functional>
#include <string>

class QWidget;

// Installs a pending-messages hook that processes the queued Qt events. The calling
// thread's floating-point failure flags are kept apart from Qt's own arithmetic: flags
// raised while the events are handled are dropped, and those pending before stay.
void InstallQtProcessMessagesHook();

// Shows Msg in a modal critical message box titled with the application's name (without a
// running QApplication, on standard error). Also writes Msg to standard error, so that the
// reason for the end of the program is kept where a terminal or a log can see it.
void ShowQtFatalMessage(const std::string& Msg);

// How a guard shows what ended a handler and ends the program; each empty member takes
// the standard way (ShowQtFatalMessage, ShowQtErrorDialog, RequestQtEnd).
struct TGuardActions {
  std::function<void(const std::string& Msg)> FatalMessage;
  std::function<bool(QWidget* Parent, const std::string& Text)> ErrorDialog;  // true: go on
  std::function<void(int ExitCode)> Terminate;
};

// Runs an event handler. A fatal error shows its message box and ends the request; any
// other failure is shown in the error dialog, whose "End program" ends the program with
// exit code 1. That end comes once control is back in the event loop, so the objects of
// the handler and the windows are destroyed on the way. True when Handler completed.
bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler, const TGuardActions& Actions = {});

// Asks the application to end with ExitCode (the highest code asked for wins).
void RequestQtEnd(int ExitCode);

// What a program's main returns in place of QApplication::exec(): the loop's own code or
// the code an end was asked for with, whichever is higher; when the end was asked for
// before the loop started, the loop does not run.
int ExecGuarded();

// A modal message box with Text and an OK button: critical for a text that begins with
// "ERROR", a warning for "WARNING", otherwise informational.
void ShowQtMessage(QWidget* Parent, const std::string& Text);

// The error dialog for a run-time failure that left an event handler: shows Text and
// offers to go on or to end the program. Returns true to go on.
bool ShowQtErrorDialog(QWidget* Parent, const std::string& Text);
