/*
 * Connects the platform hooks to Qt. Pending messages run the Qt event loop with the
 * floating-point flags set aside. Fatal messages and error dialogs go to message boxes, or to
 * standard error when no widgets exist. An end request is kept in a static, so ExecGuarded can
 * skip the loop or raise its exit code. RunGuarded combines these around one event handler.
 */
#include "Platform/qt/QtHooks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PendingMessages.h"

namespace {

QString Title() {
  const QString Name = QCoreApplication::applicationName();
  return Name.isEmpty() ? QStringLiteral("Error") : Name;
}

// Widgets can only be shown by a QApplication (not a plain core or GUI application).
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void InstallQtProcessMessagesHook() {
  SetProcessMessagesHook([] {
    // Before a QCoreApplication exists the hook does nothing.
    if (!QCoreApplication::instance()) return;
    // Qt's painting and layout arithmetic must not turn into a failure of the run.
    const int Pending = FPTakeFlags();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // This second take discards whatever Qt's handlers raised, so only the flags pending before
    // are put back.
    FPTakeFlags();
    FPRestoreFlags(Pending);
  });
}

void ShowQtFatalMessage(const std::string& Msg) {
  // Standard output is flushed first, so the fatal message comes after anything already written
  // there.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", Msg.c_str());
  std::fflush(stderr);
  if (HaveWidgets()) QMessageBox::critical(nullptr, Title(), QString::fromStdString(Msg));
}

namespace {
int& RequestedEnd() {
  // -1 marks that no end was asked for; ExecGuarded treats any value of 0 or more as a request.
  static int Code = -1;
  return Code;
}
}  // namespace

void RequestQtEnd(int ExitCode) {
  // Example: requests with 0, then 1, then 0 keep 1, and each call asks the loop to exit with that
  // highest code.
  RequestedEnd() = std::max(RequestedEnd(), ExitCode);
  // QCoreApplication::exit does nothing while no loop runs, which is why ExecGuarded checks the
  // stored code before starting one.
  QCoreApplication::exit(RequestedEnd());
}

int ExecGuarded() {
  if (RequestedEnd() >= 0) return RequestedEnd();
  const int Code = QApplication::exec();
  // A handler that asked for 1 while exec returns 0 yields 1.
  return std::max(Code, RequestedEnd());
}

bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler, const TGuardActions& Actions) {
  const auto Terminate = [&](int Code) { Actions.Terminate ? Actions.Terminate(Code) : RequestQtEnd(Code); };
  std::string Failure;
  try {
    Handler();
    return true;
  } catch (const EFatalExit& E) {
    // The request ends here; the window, its form and its log stay for the next one.
    Actions.FatalMessage ? Actions.FatalMessage(E.what()) : ShowQtFatalMessage(E.what());
    return false;
  } catch (const std::exception& E) {
    Failure = E.what();
  } catch (...) {
    Failure = "Unknown error";
  }
  // Only std::exception and unknown failures reach the dialog. Choosing Continue returns false
  // without ending anything.
  const bool GoOn = Actions.ErrorDialog ? Actions.ErrorDialog(Parent, Failure) : ShowQtErrorDialog(Parent, Failure);
  if (!GoOn) Terminate(1);
  return false;
}

void ShowQtMessage(QWidget* Parent, const std::string& Text) {
  if (!HaveWidgets()) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    return;
  }
  // The system's messages say what they are by their first word.
  const QString T = QString::fromStdString(Text);
  // startsWith is case-sensitive here, so a text beginning "Error" is shown as informational.
  if (T.startsWith(QLatin1String("ERROR")))
    QMessageBox::critical(Parent, Title(), T);
  else if (T.startsWith(QLatin1String("WARNING")))
    QMessageBox::warning(Parent, Title(), T);
  else
    QMessageBox::information(Parent, Title(), T);
}

bool ShowQtErrorDialog(QWidget* Parent, const std::string& Text) {
  if (!HaveWidgets()) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    // Without widgets nobody can choose, so the program goes on.
    return true;
  }
  QMessageBox Box(QMessageBox::Critical, Title(), QString::fromStdString(Text), QMessageBox::NoButton, Parent);
  Box.setInformativeText(QStringLiteral("Choose Continue to go on with the program, or End program to close it."));
  QPushButton* GoOn = Box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  Box.addButton(QStringLiteral("End program"), QMessageBox::DestructiveRole);
  Box.setDefaultButton(GoOn);
  // Escape and the default button both mean Continue, so the program ends only on an explicit
  // click of End program.
  Box.setEscapeButton(GoOn);
  Box.exec();
  return Box.clickedButton() == GoOn;
}
