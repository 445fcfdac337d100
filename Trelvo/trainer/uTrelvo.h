#pragma once
// Trelvo's window: the run's files and parameters, the run log, and the run request.
#include <QGroupBox>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/StringList.h"
#include "Platform/qt/DesignLayout.h"
#include "Trelvo/URunRequest.h"
#include "Trelvo/ugtm_options.h"

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QResizeEvent;

// The 19 lines the run log starts with.
std::vector<std::string> WelcomeBanner();

// The form's contact with the user and the process, replaceable by tests.
struct TTrelvoDialogs {
  // Open-file dialog: the chosen file's full path, or nothing on Cancel.
  std::function<std::optional<std::string>(QWidget* Parent, const std::string& Title, const std::string& StartDir,
                                           const std::string& Filter)>
      OpenFile;
  // Select-directory dialog: the chosen directory's full path, or nothing on Cancel.
  std::function<std::optional<std::string>(QWidget* Parent, const std::string& Title, const std::string& StartDir)>
      SelectDirectory;
  // Modal message box.
  std::function<void(QWidget* Parent, const std::string& Text)> MessageBox;
  // The message of a fatal end of the program; the process ends with exit code 1 after it.
  std::function<void(const std::string& Text)> FatalMessage;
  // Error dialog for a run-time failure that left a handler: true to go on.
  std::function<bool(QWidget* Parent, const std::string& Text)> ErrorDialog;
  // Asks the application to end with the exit code once control is back in its loop.
  std::function<void(int ExitCode)> Terminate;
  // Runs the driver the request chose; empty: the real one.
  std::function<void(EDriver Driver, const TRGtmOptions& GTMOpt, TStringList& SLog)> RunDriver;

  // The Qt dialogs and the application's exit; RunDriver stays empty.
  static TTrelvoDialogs Standard();
};

// Radio buttons in a frame, one column; the selected item by index (-1 for none).
class TRadioGroup : public QGroupBox {
public:
  TRadioGroup(const QStringList& Items, QWidget* Parent);
  int ItemIndex() const;
  void SetItemIndex(int Index);
  int Count() const { return static_cast<int>(FButtons.size()); }
  QRadioButton* Item(int Index) const { return FButtons.at(static_cast<size_t>(Index)); }
  void SetOnSelectionChanged(std::function<void()> Handler) { FOnSelectionChanged = std::move(Handler); }

private:
  QButtonGroup* FGroup;
  std::vector<QRadioButton*> FButtons;
  std::function<void()> FOnSelectionChanged;
};

class TFTrelvo : public QWidget {
public:
  explicit TFTrelvo(TTrelvoDialogs Dialogs = TTrelvoDialogs::Standard(), QWidget* Parent = nullptr);
  ~TFTrelvo() override;
  TFTrelvo(const TFTrelvo&) = delete;
  TFTrelvo& operator=(const TFTrelvo&) = delete;

  // Controls, named as their Qt object names.
  TRadioGroup* RGTrainUse;
  QCheckBox* CBSaveInfo;
  QLabel* LblInputSVM;
  QLineEdit* EdSVMfile;
  QPushButton* BtSVMfile;
  QLabel* LblOut;
  QLineEdit* EdOut;
  QPushButton* BtOut;
  QLabel* LblModel;
  QLineEdit* EdModel;
  QPushButton* BtModel;
  QLabel* Lblk;
  QLineEdit* Edk;
  QLabel* Lblm;
  QLineEdit* Edm;
  QLabel* Lblw;
  QLineEdit* Edw;
  QLabel* Lbll;
  QLineEdit* Edl;
  QLabel* Lbln;
  QLineEdit* Edn;
  QComboBox* CBPreprocess;
  QLabel* LblConv;
  QLineEdit* EdConv;
  QPlainTextEdit* MLog;
  QPushButton* BtOK;
  QPushButton* BtQuit;

  // The handlers.
  void BtQuitClick();
  void BtOutClick();
  void BtModelClick();
  void BtSVMfileClick();
  void RGTrainUseSelectionChanged();
  // The run request: the form's values go to the run request layer, a refusal to a
  // message box. A failure leaves it as ERunError or EFatalExit; the OK button's click
  // shows it and the window goes on.
  void BtOKClick();

  // The selected item of CBPreprocess: the item whose text the field shows, or -1.
  int PreprocessIndex() const;
  // What a request is made of, read from the controls (hidden ones included).
  TRunForm FormValues() const;

  // The run log: the memo's lines, brought in step with any text the user typed there.
  TStringList& Log();
  bool Running() const { return FRunning; }

  // Design size of the client area at 120 pixels per inch, and the factor to the screen.
  static constexpr int DesignWidth = 787;
  static constexpr int DesignHeight = 763;
  double Scale() const { return FScale; }

protected:
  void resizeEvent(QResizeEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  void CreateControls();
  void Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors = 0);
  void LayOut();
  // Calls a handler; a failure that leaves it goes to the error dialog.
  void Guarded(const std::function<void()>& Handler);
  void OKClicked();
  void RequestTerminate(int ExitCode);
  // Quit or the close button during a run: the program ends once the run has returned.
  void QuitAfterRun();

  // Pending window messages, without touching the run's floating-point flags.
  void PumpMessages();
  // A phase of the run in the title; messages at most every 100 ms from here.
  void ShowProgress(const std::string& Phase);

  void LogChanged(const TStringList& List);
  void SyncLogFromMemo();
  void ShowWholeLog();
  void ScrollLogToEnd();

  TTrelvoDialogs FDialogs;
  double FScale = 1.0;
  std::vector<TDesignPlacement> FPlacements;
  std::vector<QWidget*> FTrainControls;  // the 13 training-parameter controls
  std::vector<QWidget*> FModelControls;  // the 4 model controls

  TStringList FLog;
  int FShownLines = 0;         // lines of FLog the memo shows
  bool FMemoEdited = false;    // the user changed the memo since FLog was last in step
  bool FUpdatingMemo = false;  // the memo is being changed from FLog
  bool FSyncing = false;       // FLog is being rebuilt from the memo

  bool FRunning = false;
  bool FQuitRequested = false;
  std::chrono::steady_clock::time_point FProgressShown;  // the last phase shown
  int FExitCode = -1;
};

// The program's main form.
extern TFTrelvo* FTrelvo;
