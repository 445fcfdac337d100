#include "Platform/qt/QtHooks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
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
    if (!QCoreApplication::instance()) return;
    // Qt's painting and layout arithmetic must not turn into a failure of the run.
    const int Pending = FPTakeFlags();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    FPTakeFlags();
    FPRestoreFlags(Pending);
  });
}

void ShowQtFatalMessage(const std::string& Msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", Msg.c_str());
  std::fflush(stderr);
  if (HaveWidgets()) QMessageBox::critical(nullptr, Title(), QString::fromStdString(Msg));
}

void InstallQtFatalHook(std::function<void(const std::string& Msg)> Show) {
  if (!Show) Show = ShowQtFatalMessage;
  SetFatalHook([Show = std::move(Show)](const std::string& Msg, int) { Show(Msg); });
}

void ShowQtMessage(QWidget* Parent, const std::string& Text) {
  if (!HaveWidgets()) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    return;
  }
  // The system's messages say what they are by their first word.
  const QString T = QString::fromStdString(Text);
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
    return true;
  }
  QMessageBox Box(QMessageBox::Critical, Title(), QString::fromStdString(Text), QMessageBox::NoButton, Parent);
  Box.setInformativeText(QStringLiteral("Choose Continue to go on with the program, or End program to close it."));
  QPushButton* GoOn = Box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  Box.addButton(QStringLiteral("End program"), QMessageBox::DestructiveRole);
  Box.setDefaultButton(GoOn);
  Box.setEscapeButton(GoOn);
  Box.exec();
  return Box.clickedButton() == GoOn;
}
