#pragma once
// The Qt side of the platform hooks of a program with a window: pending messages are Qt
// events, a fatal message is a message box, and a run-time failure that leaves an event
// handler is shown in an error dialog that lets the user go on or end the program.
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

// Installs a fatal hook that shows the message through Show (ShowQtFatalMessage when
// empty); the fatal guard then ends the process with exit code 1.
void InstallQtFatalHook(std::function<void(const std::string& Msg)> Show = {});

// A modal message box with Text and an OK button: critical for a text that begins with
// "ERROR", a warning for "WARNING", otherwise informational.
void ShowQtMessage(QWidget* Parent, const std::string& Text);

// The error dialog for a run-time failure that left an event handler: shows Text and
// offers to go on or to end the program. Returns true to go on.
bool ShowQtErrorDialog(QWidget* Parent, const std::string& Text);
