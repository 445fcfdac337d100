/*
 * The trainer's main window. It builds a fixed-coordinate form from design positions scaled by
 * FScale and lays it out again on every resize. Its buttons reach file and folder dialogs through
 * the replaceable TTrelvoDialogs table. OK turns the field values into options with FormToOptions
 * and runs RunRequest, with hooks that pump Qt events and show progress in the title. A
 * TStringList log and the editable memo are kept in step both ways, and FRunning, FQuitRequested
 * and FExitCode are shared by OK, Quit and closing, so a quit asked for during a run waits until
 * the run returns.
 */
#include "Trelvo/trainer/uTrelvo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Platform/FPGuard.h"
#include "Platform/qt/QtHooks.h"

// Cleared by the destructor only when it still points at the form being destroyed.
TFTrelvo* FTrelvo = nullptr;

// Each line goes into the log one by one at construction; the trailing empty strings leave blank
// lines between the banner and a run's output.
std::vector<std::string> WelcomeBanner() {
  const std::string Ruler(45, '*');
  return {Ruler,
          "Welcome to Trelvo, the map trainer of the GTM suite,",
          "",
          "a graphical front end to GTM.",
          "",
          "Written by the developers of the GTM suite",
          "with the help of its users.",
          "",
          "Laboratory of chemoinformatics,",
          "GTM suite project.",
          "",
          "2017",
          Ruler,
          "",
          "",
          "",
          "",
          "",
          ""};
}

// ---------------------------------------------------------------------------------------
// Standard dialogs

namespace {

// QFileDialog returns an empty string on Cancel, which becomes nullopt; a chosen path is turned
// into native separators, so on Windows "C:/data/x.svm" becomes "C:\data\x.svm".
std::optional<std::string> PathOrCancel(const QString& Chosen) {
  if (Chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(Chosen).toStdString();
}

}  // namespace

// Fills the table with Qt-backed dialogs; RunDriver is left as the table's default. The handlers
// test each member before calling it, so an empty member only makes that action do nothing.
TTrelvoDialogs TTrelvoDialogs::Standard() {
  TTrelvoDialogs D;
  D.OpenFile = [](QWidget* Parent, const std::string& Title, const std::string& StartDir, const std::string& Filter) {
    return PathOrCancel(QFileDialog::getOpenFileName(Parent, QString::fromStdString(Title),
                                                     QString::fromStdString(StartDir), QString::fromStdString(Filter)));
  };
  D.SelectDirectory = [](QWidget* Parent, const std::string& Title, const std::string& StartDir) {
    return PathOrCancel(
        QFileDialog::getExistingDirectory(Parent, QString::fromStdString(Title), QString::fromStdString(StartDir)));
  };
  D.MessageBox = [](QWidget* Parent, const std::string& Text) { ShowQtMessage(Parent, Text); };
  D.FatalMessage = ShowQtFatalMessage;
  D.ErrorDialog = [](QWidget* Parent, const std::string& Text) { return ShowQtErrorDialog(Parent, Text); };
  D.Terminate = RequestQtEnd;
  return D;
}

// ---------------------------------------------------------------------------------------
// Radio group

TRadioGroup::TRadioGroup(const QStringList& Items, QWidget* Parent)
    : QGroupBox(Parent), FGroup(new QButtonGroup(this)) {
  auto* Column = new QVBoxLayout(this);
  Column->setContentsMargins(4, 2, 2, 2);
  Column->setSpacing(0);
  for (int i = 0; i < Items.size(); ++i) {
    auto* B = new QRadioButton(Items[i], this);
    // The button id is its position in Items, so checkedId gives the item index directly.
    FGroup->addButton(B, i);
    Column->addWidget(B);
    FButtons.push_back(B);
  }
  FGroup->setExclusive(true);
  // idToggled also fires for the button being unchecked; filtering on Checked calls the callback
  // once per change of selection.
  QObject::connect(FGroup, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
    if (Checked && FOnSelectionChanged) FOnSelectionChanged();
  });
}

// -1 when no button is checked.
int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

// Any index outside 0..Count()-1, such as -1, clears the selection instead.
void TRadioGroup::SetItemIndex(int Index) {
  if (Index >= 0 && Index < Count()) {
    FButtons[static_cast<size_t>(Index)]->setChecked(true);
  } else if (QAbstractButton* B = FGroup->checkedButton()) {
    // An exclusive group cannot be emptied directly.
    FGroup->setExclusive(false);
    // Unchecking emits idToggled with Checked false, so clearing never calls the selection
    // callback.
    B->setChecked(false);
    FGroup->setExclusive(true);
  }
}

// ---------------------------------------------------------------------------------------
// The form

namespace {

// Added to the log by QuitAfterRun, at most once.
const char* const SEndsAfterRun = "Quit: the program ends when the run is done.";

// Lets only digit keystrokes through; editing keys and shortcuts pass.
class TDigitKeysFilter : public QObject {
public:
  using QObject::QObject;

protected:
  // A key press whose text holds a printable non-digit is consumed by returning true; Backspace,
  // arrows and Ctrl shortcuts carry empty or non-printable text and reach the field.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      const QString T = static_cast<QKeyEvent*>(Event)->text();
      for (const QChar C : T)
        if (C.isPrint() && !(C >= QLatin1Char('0') && C <= QLatin1Char('9'))) return true;
    }
    return QObject::eventFilter(Watched, Event);
  }
};

std::string Text(const QLineEdit* E) { return E->text().toStdString(); }

// The folder a dialog starts in: that of the path in the field, when it exists.
std::string FolderOf(const std::string& Path) {
  // No path gives an empty start folder, leaving the dialog to pick its own.
  if (Path.empty()) return {};
  const QFileInfo Info(QString::fromStdString(Path));
  // A folder path is used as it is and a file path gives its parent; for "data/x.svm" the start is
  // the absolute "data" folder, or empty when that folder does not exist.
  const QString Dir = Info.isDir() ? Info.absoluteFilePath() : Info.absolutePath();
  return QFileInfo(Dir).isDir() ? Dir.toStdString() : std::string();
}

// OK is off during a run and the window's title shows its phase. The keyboard focus leaves
// OK for the log while OK is off (Qt would pass it on to Quit, where the next Space ends
// the program) and comes back when the run ends.
class TRunScope {
public:
  // Focus is moved to the log before OK is disabled; disabling a focused OK would hand focus along
  // the tab chain to Quit.
  TRunScope(bool& Running, QWidget* Window, QPushButton* OK, QWidget* Log)
      : FRunning(Running), FWindow(Window), FOK(OK), FLog(Log), FTitle(Window->windowTitle()) {
    FRunning = true;
    FHadFocus = FOK->hasFocus();
    if (FHadFocus) FLog->setFocus(Qt::OtherFocusReason);
    FOK->setEnabled(false);
  }
  // Runs on every way out of BtOKClick, including a refused form and an exception passing up to
  // Guarded.
  ~TRunScope() {
    FRunning = false;
    FOK->setEnabled(true);
    FWindow->setWindowTitle(FTitle);
    // Unless the user has gone elsewhere meanwhile.
    const QWidget* Now = QApplication::focusWidget();
    if (FHadFocus && (Now == FLog || Now == nullptr)) FOK->setFocus(Qt::OtherFocusReason);
  }
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

private:
  bool& FRunning;
  QWidget* FWindow;
  QPushButton* FOK;
  QWidget* FLog;
  // Captured before the run so that the phase titles set by ShowProgress are undone at the end.
  QString FTitle;
  bool FHadFocus = false;
};

// The busy cursor over the whole application while a run works; a dialog that reports how
// the run ended comes after the cursor is back.
class TBusyCursor {
public:
  // Pushed on Qt's override-cursor stack and popped in the destructor, so nested scopes stay
  // paired.
  TBusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

// FScale is set before CreateControls, whose slot widths use it, and the controls exist before the
// log callback that writes into MLog.
TFTrelvo::TFTrelvo(TTrelvoDialogs Dialogs, QWidget* Parent) : QWidget(Parent), FDialogs(std::move(Dialogs)) {
  setObjectName(QStringLiteral("FTrelvo"));
  setWindowTitle(QStringLiteral("Trelvo"));
  FScale = DesignScale(this);

  CreateControls();

  // The log: the memo shows FLog, which every layer of a run appends to.
  FLog.SetOnChange([this](const TStringList& L) { LogChanged(L); });
  // The banner goes through LogChanged like any later run output.
  for (const auto& Line : WelcomeBanner()) FLog.Add(Line);
  // textChanged also fires for the form's own writes; FUpdatingMemo is set around those, so only
  // user typing marks the memo as edited.
  QObject::connect(MLog, &QPlainTextEdit::textChanged, this, [this] {
    if (!FUpdatingMemo) FMemoEdited = true;
  });

  // Every design size is scaled; with FScale 1.5 the minimum size is 960 by 645 pixels.
  resize(static_cast<int>(std::lround(DesignWidth * FScale)), static_cast<int>(std::lround(DesignHeight * FScale)));
  setMinimumSize(static_cast<int>(std::lround(640 * FScale)), static_cast<int>(std::lround(430 * FScale)));
  move(static_cast<int>(std::lround(387 * FScale)), static_cast<int>(std::lround(32 * FScale)));
  // Places the controls for the starting size; later sizes are handled by resizeEvent.
  LayOut();
}

TFTrelvo::~TFTrelvo() {
  // Detaching the callback keeps log changes made during destruction from reaching the memo of a
  // form being torn down.
  FLog.SetOnChange(nullptr);
  if (FTrelvo == this) FTrelvo = nullptr;
}

void TFTrelvo::CreateControls() {
  auto MakeLabel = [&](const char* Name, const char* Caption, bool RightAligned) {
    auto* L = NamedLabel(this, Name, Caption);
    L->setAlignment((RightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return L;
  };
  auto MakeEdit = [&](const char* Name, const char* Value) { return NamedEdit(this, Name, Value); };
  auto MakeButton = [&](const char* Name, const char* Caption) { return NamedButton(this, Name, Caption); };

  RGTrainUse = new TRadioGroup({QStringLiteral("Train model"), QStringLiteral("Use model")}, this);
  Named(RGTrainUse, "RGTrainUse");
  // Train model is selected at start.
  RGTrainUse->SetItemIndex(0);
  CBSaveInfo = new QCheckBox(QStringLiteral("Save full informations"), this);
  Named(CBSaveInfo, "CBSaveInfo");
  // Enabled only in Use mode, as a member of FModelControls.
  CBSaveInfo->setEnabled(false);

  LblInputSVM = MakeLabel("LblInputSVM", "Input", false);
  EdSVMfile = MakeEdit("EdSVMfile", "");
  EdSVMfile->setPlaceholderText(QStringLiteral("Input file (SVM Format)"));
  EdSVMfile->setToolTip(QStringLiteral("Choose an input file in SVM format."));
  BtSVMfile = MakeButton("BtSVMfile", "...");

  LblOut = MakeLabel("LblOut", "Output", false);
  EdOut = MakeEdit("EdOut", "");
  EdOut->setPlaceholderText(QStringLiteral("Output base name"));
  EdOut->setToolTip(QStringLiteral(
      "The output file names will start with the value of this parameter. This also set the location of the "
      "output files. By defaut, it is set to the input file name without extension."));
  BtOut = MakeButton("BtOut", "...");

  LblModel = MakeLabel("LblModel", "Model (XML)", false);
  EdModel = MakeEdit("EdModel", "");
  EdModel->setPlaceholderText(QStringLiteral("File name of the model"));
  EdModel->setToolTip(QStringLiteral("This is the name of the model file (.XML) to use with your data."));
  BtModel = MakeButton("BtModel", "...");

  Lblk = MakeLabel("Lblk", "Number of samples", true);
  Edk = MakeEdit("Edk", "-1");
  // Only the sample count gets the digit filter; the other numeric fields accept any text, which
  // FormToOptions then checks.
  Edk->installEventFilter(new TDigitKeysFilter(Edk));
  Lblm = MakeLabel("Lblm", "Number of traits", true);
  Edm = MakeEdit("Edm", "1");
  Lblw = MakeLabel("Lblw", "RBF width", true);
  Edw = MakeEdit("Edw", "-1");
  Edw->setToolTip(
      QStringLiteral("Width of the RBF attached to the manifold.  The default value (-1) sets the width "
                     "to enclose O(100) sample points around any RBF."));
  Lbll = MakeLabel("Lbll", "Regularization", true);
  Edl = MakeEdit("Edl", "-1");
  Edl->setToolTip(
      QStringLiteral("Regularization coefficient. The default value (-1) sets the regularization so the "
                     "prior on the weights of the GTM following a standard normal distribution."));
  Lbln = MakeLabel("Lbln", "Max. number of iterations", true);
  Edn = MakeEdit("Edn", "100");

  CBPreprocess = new QComboBox(this);
  Named(CBPreprocess, "CBPreprocess");
  CBPreprocess->setEditable(true);
  // Typed text never becomes an item: the item index is the pre-processing mode.
  CBPreprocess->setInsertPolicy(QComboBox::NoInsert);
  CBPreprocess->addItems({QStringLiteral("No pre-processing"), QStringLiteral("Standardize"), QStringLiteral("Center"),
                          QStringLiteral("Normalize within [-1,1]"),
                          QStringLiteral("Normalize within [-1,1] then center")});
  // No item is current and the prompt text stands in the field; PreprocessIndex gives -1 for it,
  // since it matches no item.
  CBPreprocess->setCurrentIndex(-1);
  CBPreprocess->setEditText(QStringLiteral("Select a pre-processing..."));

  LblConv = MakeLabel("LblConv", "Convergence: likelyhood difference", false);
  EdConv = MakeEdit("EdConv", "0.001");

  MLog = new QPlainTextEdit(this);
  Named(MLog, "MLog");
  MLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves on to the next control, as from every other field.
  MLog->setTabChangesFocus(true);
  MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  BtOK = MakeButton("BtOK", "OK");
  BtQuit = MakeButton("BtQuit", "Quit");

  // In Use mode the training controls are hidden and the model controls enabled;
  // RGTrainUseSelectionChanged switches both lists.
  FTrainControls = {Lblk, Lblm, Lbll, Lblw, LblConv, Lbln, Edk, Edm, Edl, Edw, Edn, EdConv, CBPreprocess};
  FModelControls = {CBSaveInfo, EdModel, LblModel, BtModel};
  // The model row starts disabled because Train model is the starting choice.
  for (QWidget* W : {static_cast<QWidget*>(LblModel), static_cast<QWidget*>(EdModel), static_cast<QWidget*>(BtModel)})
    W->setEnabled(false);

  // Positions of the 120 pixels-per-inch design, with their anchoring.
  Place(RGTrainUse, 8, 8, 113, 105);
  // Place only records design rectangles; LayOut applies them, scaled and anchored to the current
  // size.
  Place(CBSaveInfo, 8, 118, 180, 24);
  Place(LblInputSVM, 128, 1, 95, 24);
  Place(EdSVMfile, 228, 1, 471, 24, akStretchW);
  Place(BtSVMfile, 704, 1, 75, 24, akRight);
  Place(LblOut, 128, 26, 95, 24);
  Place(EdOut, 228, 26, 471, 24, akStretchW);
  Place(BtOut, 704, 26, 75, 24, akRight);
  Place(LblModel, 128, 52, 95, 24);
  Place(EdModel, 228, 52, 471, 24, akStretchW);
  Place(BtModel, 704, 52, 75, 24, akRight);
  Place(Lblk, 8, 152, 172, 24);
  Place(Edk, 190, 152, 80, 24);
  Place(CBPreprocess, 290, 152, 238, 26);
  Place(Lblm, 8, 187, 172, 24);
  Place(Edm, 190, 187, 80, 24);
  Place(Lblw, 8, 222, 172, 24);
  Place(Edw, 190, 222, 80, 24);
  Place(Lbll, 8, 257, 172, 24);
  Place(Edl, 190, 257, 80, 24);
  Place(Lbln, 8, 292, 172, 24);
  Place(Edn, 190, 292, 80, 24);
  Place(LblConv, 290, 292, 255, 24);
  Place(EdConv, 550, 292, 80, 24);
  // The memo stretches both ways and so takes all extra space when the window grows.
  Place(MLog, 8, 327, 771, 395, akStretchW | akStretchH);
  // OK and Quit keep their distance from the bottom-right corner.
  Place(BtOK, 621, 730, 75, 25, akRight | akBottom);
  Place(BtQuit, 704, 730, 75, 25, akRight | akBottom);

  // Fonts: the design's, scaled; the texts of fixed-width slots must fit them, so the
  // form's font shrinks where the screen's font runs wider than the design's.
  const auto Slot = [this](int Design) { return static_cast<int>(Design * FScale); };
  // Tests every fixed-width caption against its scaled slot; with FScale 1.25 the numeric labels
  // must fit Slot(172) = 215 pixels.
  const auto Fits = [&](const QFont& Candidate) {
    const QFontMetrics M(Candidate);
    const QStyle* St = style();
    for (const QLabel* L : {Lblk, Lblm, Lblw, Lbll, Lbln})
      if (M.horizontalAdvance(L->text()) > Slot(172)) return false;
    if (M.horizontalAdvance(LblConv->text()) > Slot(255)) return false;
    if (M.horizontalAdvance(LblModel->text()) > Slot(95)) return false;
    // Indicator, spacing and focus frame of a check box or a radio button.
    const int Check = St->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CBSaveInfo) +
                      St->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, CBSaveInfo) + 4;
    if (M.horizontalAdvance(CBSaveInfo->text()) + Check > Slot(180)) return false;
    const int Radio = St->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, RGTrainUse->Item(0)) +
                      St->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, RGTrainUse->Item(0)) + 4;
    // The pre-processing items in the combo box's text field.
    QStyleOptionComboBox Combo;
    Combo.initFrom(CBPreprocess);
    Combo.editable = true;
    // The combo box as placed, so that the style reports the width of its edit field.
    Combo.rect = QRect(0, 0, Slot(238), Slot(26));
    const int Field = St->subControlRect(QStyle::CC_ComboBox, &Combo, QStyle::SC_ComboBoxEditField, CBPreprocess).width();
    for (int i = 0; i < CBPreprocess->count(); ++i)
      if (M.horizontalAdvance(CBPreprocess->itemText(i)) + 4 > Field) return false;
    const QMargins Frame = RGTrainUse->layout()->contentsMargins();
    // The radio group's width less its layout margins (4 left, 2 right) and a frame width on each
    // side.
    const int Inside = Slot(113) - Frame.left() - Frame.right() - 2 * St->pixelMetric(QStyle::PM_DefaultFrameWidth);
    for (int i = 0; i < RGTrainUse->Count(); ++i)
      if (M.horizontalAdvance(RGTrainUse->Item(i)->text()) + Radio > Inside) return false;
    return true;
  };
  QFont F = font();
  // A font set in pixels has no point size (-1) and is left alone; otherwise it shrinks by 0.25
  // pt, for example 9.0, 8.75, 8.5, until every text fits or the size reaches 6 pt.
  if (F.pointSizeF() > 0) {
    while (!Fits(F) && F.pointSizeF() > 6.0) F.setPointSizeF(F.pointSizeF() - 0.25);
  }
  setFont(F);
  QFont InputFont = F;
  // The Input caption uses a fixed 16-pixel design size, scaled and never below 1 pixel.
  InputFont.setPixelSize(std::max(1, static_cast<int>(std::lround(16 * FScale))));
  LblInputSVM->setFont(InputFont);
  // The popup list is as wide as its longest item plus 24 pixels, even where that is wider than
  // the combo box.
  CBPreprocess->view()->setMinimumWidth(CBPreprocess->view()->sizeHintForColumn(0) + 24);

  // Tab order of the design.
  const std::vector<QWidget*> Order = {BtOK,
                                       BtQuit,
                                       BtSVMfile,
                                       EdSVMfile,
                                       MLog,
                                       Edk,
                                       Edm,
                                       Edw,
                                       Edl,
                                       EdOut,
                                       BtOut,
                                       Edn,
                                       CBPreprocess,
                                       EdModel,
                                       BtModel,
                                       RGTrainUse->Item(0),
                                       RGTrainUse->Item(1),
                                       CBSaveInfo,
                                       EdConv};
  // Chains each control to the next one in Order.
  for (size_t i = 1; i < Order.size(); ++i) setTabOrder(Order[i - 1], Order[i]);
  // The group box itself takes no focus; its two buttons are in the tab chain.
  RGTrainUse->setFocusPolicy(Qt::NoFocus);

  // Handlers.
  QObject::connect(BtQuit, &QPushButton::clicked, this, [this] { Guarded([this] { BtQuitClick(); }); });
  // Every handler runs inside Guarded, so an exception becomes a dialog rather than leaving the
  // event loop.
  QObject::connect(BtOut, &QPushButton::clicked, this, [this] { Guarded([this] { BtOutClick(); }); });
  QObject::connect(BtModel, &QPushButton::clicked, this, [this] { Guarded([this] { BtModelClick(); }); });
  QObject::connect(BtSVMfile, &QPushButton::clicked, this, [this] { Guarded([this] { BtSVMfileClick(); }); });
  // OK goes through OKClicked, which adds the running check and a quit deferred until the run
  // ends.
  QObject::connect(BtOK, &QPushButton::clicked, this, [this] { OKClicked(); });
  RGTrainUse->SetOnSelectionChanged([this] { Guarded([this] { RGTrainUseSelectionChanged(); }); });
}

void TFTrelvo::Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors) {
  FPlacements.push_back({W, X, Y, Width, Height, Anchors});
}

// LayOutDesign gets the design size and the current size, from which the anchored rectangles are
// stretched or moved.
void TFTrelvo::LayOut() { LayOutDesign(FPlacements, FScale, DesignWidth, DesignHeight, width(), height()); }

void TFTrelvo::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  LayOut();
}

void TFTrelvo::closeEvent(QCloseEvent* Event) {
  // Closing the window ends the program as Quit does: after a run in progress.
  if (FRunning) {
    // The close is ignored, so the window stays open until OKClicked ends the program after the
    // run.
    QuitAfterRun();
    Event->ignore();
    return;
  }
  QWidget::closeEvent(Event);
}

void TFTrelvo::QuitAfterRun() {
  // Said once, however often the user asks.
  if (FQuitRequested) return;
  FQuitRequested = true;
  FLog.Add(SEndsAfterRun);
}

// An empty FatalMessage drops the message, and an empty ErrorDialog answers true, as a shown
// dialog returning true would.
void TFTrelvo::Guarded(const std::function<void()>& Handler) {
  TGuardActions Actions;
  Actions.FatalMessage = [this](const std::string& Msg) {
    if (FDialogs.FatalMessage) FDialogs.FatalMessage(Msg);
  };
  Actions.ErrorDialog = [this](QWidget* Parent, const std::string& Text) {
    return !FDialogs.ErrorDialog || FDialogs.ErrorDialog(Parent, Text);
  };
  Actions.Terminate = [this](int ExitCode) { RequestTerminate(ExitCode); };
  RunGuarded(this, Handler, Actions);
}

void TFTrelvo::OKClicked() {
  // PumpMessages runs the event loop during a run, so a click can arrive then; it is ignored.
  if (FRunning) return;
  Guarded([this] { BtOKClick(); });
  // A Quit or close asked for during the run takes effect here, once BtOKClick has returned.
  if (FQuitRequested) RequestTerminate(0);
}

void TFTrelvo::RequestTerminate(int ExitCode) {
  // An error end keeps its code when a plain Quit follows it.
  FExitCode = std::max(FExitCode, ExitCode);
  if (FDialogs.Terminate) FDialogs.Terminate(FExitCode);
}

// ---------------------------------------------------------------------------------------
// Handlers

void TFTrelvo::BtQuitClick() {
  // During a run this is reached from PumpMessages, inside the run's call stack, so it must not
  // end the program there.
  if (FRunning) {
    // The run goes on to its end; the program ends when the request has returned.
    QuitAfterRun();
    return;
  }
  RequestTerminate(0);
}

void TFTrelvo::BtOutClick() {
  if (!FDialogs.SelectDirectory) return;
  const auto Dir = FDialogs.SelectDirectory(this, "Choisir un nom de base", FolderOf(Text(EdOut)));
  if (Dir) EdOut->setText(QString::fromStdString(*Dir));
}

void TFTrelvo::BtModelClick() {
  if (!FDialogs.OpenFile) return;
  // Starts where the model file is, or where the input file is when no model is given.
  const std::string Start = FolderOf(Text(EdModel).empty() ? Text(EdSVMfile) : Text(EdModel));
  const auto File = FDialogs.OpenFile(this, "Choisir un fichier XML", Start, "Model (*.xml *.XML);;All (*)");
  if (File) EdModel->setText(QString::fromStdString(*File));
}

void TFTrelvo::BtSVMfileClick() {
  if (FDialogs.OpenFile) {
    const auto File = FDialogs.OpenFile(this, "Ouvrir un fichier SVM existant", FolderOf(Text(EdSVMfile)),
                                        "SVM (*.svm *.SVM);;All (*)");
    if (File) EdSVMfile->setText(QString::fromStdString(*File));
  }
  // Also after Cancel: the output base follows the input field.
  EdOut->setText(QString::fromStdString(RemoveFileExt(Text(EdSVMfile))));
}

void TFTrelvo::RGTrainUseSelectionChanged() {
  const bool Use = RGTrainUse->ItemIndex() == 1;
  // Cleared on each switch, so a model path is never carried from one mode into the other.
  EdModel->clear();
  for (QWidget* W : FModelControls) W->setEnabled(Use);
  for (QWidget* W : FTrainControls) W->setVisible(!Use);
}

// The current index counts only while its text is still shown; typed text is matched exactly
// against the items. After choosing "Standardize" (1) and typing "Center", this gives 2; the
// prompt or a typo gives -1.
int TFTrelvo::PreprocessIndex() const {
  const QString T = CBPreprocess->currentText();
  const int Current = CBPreprocess->currentIndex();
  if (Current >= 0 && CBPreprocess->itemText(Current) == T) return Current;
  return CBPreprocess->findText(T, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

TRunForm TFTrelvo::FormValues() const {
  TRunForm F;
  // -1, no choice, is read as Train.
  F.Use = RGTrainUse->ItemIndex() > 0;
  F.SVMFile = Text(EdSVMfile);
  F.OutputFile = Text(EdOut);
  F.ModelFile = Text(EdModel);
  F.NSamples = Text(Edk);
  F.NCenters = Text(Edm);
  F.Sigma = Text(Edw);
  F.Alpha = Text(Edl);
  F.NIter = Text(Edn);
  F.ConvCriteria = Text(EdConv);
  F.Preprocess = PreprocessIndex();
  // Read whether enabled or not.
  F.SaveInfo = CBSaveInfo->isChecked();
  return F;
}

void TFTrelvo::BtOKClick() {
  // Built before the form is checked, so a refused form also gets OK back and its title restored.
  TRunScope Scope(FRunning, this, BtOK, MLog);
  const TFormOptions Request = FormToOptions(FormValues(), WindowFieldNames());
  if (!Request.Refusal.empty()) {
    // The form keeps what the user typed, and no file is removed or written.
    if (FDialogs.MessageBox) FDialogs.MessageBox(this, Request.Refusal);
    return;
  }
  // Declared after the refusal check, so the refusal box shows the normal cursor; it is destroyed
  // before Scope.
  TBusyCursor Busy;
  TRunHooks Hooks;
  Hooks.ProcessMessages = [this] { PumpMessages(); };
  Hooks.Progress = [this](const std::string& Phase) { ShowProgress(Phase); };
  Hooks.RunDriver = FDialogs.RunDriver;
  // Resetting to the default time point makes the first phase of this run always shown.
  FProgressShown = {};
  // Log() first reads back any text typed into the memo, so the run appends below the user's
  // edits.
  RunRequest(Request.Options, Log(), Hooks);
}

void TFTrelvo::PumpMessages() {
  // Qt's painting and layout arithmetic must not turn into a failure of the run.
  const int Pending = FPTakeFlags();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  FPTakeFlags();
  FPRestoreFlags(Pending);
}

void TFTrelvo::ShowProgress(const std::string& Phase) {
  // Phases can follow each other far faster than a window can show them.
  const auto Now = std::chrono::steady_clock::now();
  // The default time point means nothing has been shown yet. With phases at 0, 30 and 120 ms, the
  // first is shown, the second skipped and the third shown.
  if (FProgressShown != std::chrono::steady_clock::time_point() && Now - FProgressShown < std::chrono::milliseconds(100))
    return;
  FProgressShown = Now;
  // Events are pumped only when a title was set, so skipped phases cost no event processing.
  setWindowTitle(QStringLiteral("Trelvo - ") + QString::fromStdString(Phase));
  PumpMessages();
}

// ---------------------------------------------------------------------------------------
// The log and the memo

TStringList& TFTrelvo::Log() {
  // Every caller gets the list as the memo shows it, user edits included.
  SyncLogFromMemo();
  return FLog;
}

// Rebuilds the list from the memo's blocks; FSyncing keeps LogChanged from writing those adds back
// into the memo.
void TFTrelvo::SyncLogFromMemo() {
  if (!FMemoEdited) return;
  FMemoEdited = false;
  FSyncing = true;
  FLog.Clear();
  const QTextDocument* Doc = MLog->document();
  // An empty memo holds no line; otherwise one line per block.
  if (!Doc->isEmpty())
    for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next()) FLog.Add(B.text().toStdString());
  FSyncing = false;
  // List and memo now hold the same lines, so all of them count as shown.
  FShownLines = FLog.Count();
}

void TFTrelvo::LogChanged(const TStringList& List) {
  // Lines being loaded from the memo are already in it.
  if (FSyncing) return;
  const int Count = List.Count();
  if (FMemoEdited) {
    // Text typed into the memo stays: the new lines go below it.
    std::vector<std::string> Added(List.Lines().begin() + std::min(FShownLines, Count), List.Lines().end());
    SyncLogFromMemo();
    FSyncing = true;
    for (auto& L : Added) FLog.Add(std::move(L));
    FSyncing = false;
  } else if (Count <= FShownLines) {
    // Not an append (the log only grows in a run): show the list anew.
    ShowWholeLog();
    return;
  }
  const int From = FShownLines;
  const int To = FLog.Count();
  bool LineBreaks = false;
  FUpdatingMemo = true;
  // A memo showing nothing is filled in one call.
  if (From == 0) {
    QStringList Lines;
    for (int i = From; i < To; ++i) Lines << QString::fromStdString(FLog[i]);
    MLog->setPlainText(Lines.join(QLatin1Char('\n')));
  }
  for (int i = From; i < To; ++i) {
    const std::string& L = FLog[i];
    // appendPlainText splits such a line into several blocks, so the list no longer matches the
    // memo line for line.
    if (L.find_first_of("\r\n") != std::string::npos) LineBreaks = true;
    if (From > 0) MLog->appendPlainText(QString::fromStdString(L));
  }
  FUpdatingMemo = false;
  FShownLines = To;
  // A line with line breaks stands in the memo as several lines, and so in the list.
  if (LineBreaks) {
    FMemoEdited = true;
    // Rebuilds the list from the memo, so that each shown line is one entry again.
    SyncLogFromMemo();
  }
  // Every update, append or rebuild, ends with the newest line in view.
  ScrollLogToEnd();
}

void TFTrelvo::ShowWholeLog() {
  QStringList Lines;
  for (const auto& L : FLog.Lines()) Lines << QString::fromStdString(L);
  FUpdatingMemo = true;
  MLog->setPlainText(Lines.join(QLatin1Char('\n')));
  FUpdatingMemo = false;
  // The whole list is in the memo, so later appends start after its last line.
  FShownLines = FLog.Count();
  ScrollLogToEnd();
}

void TFTrelvo::ScrollLogToEnd() {
  QScrollBar* Bar = MLog->verticalScrollBar();
  // The maximum of the vertical bar puts the last line in view.
  Bar->setValue(Bar->maximum());
}
