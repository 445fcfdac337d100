// Trelvo's window: its controls, layout and handlers, what its run request shows (refusals,
// failures, the busy cursor, the phase, the focus) and what it leaves on disk. Dialogs, the
// end of the program and (where a case is about the form alone) the run drivers are
// replaced; the conversion of the form and the choice of the driver are the run request
// layer's and tested there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Random.h"
#include "Platform/tests/FileFaults.h"
#include "Trelvo/runner/tests/RunProgram.h"
#include "Trelvo/trainer/uTrelvo.h"

namespace fs = std::filesystem;

namespace {

// The last log line of a run that succeeds; most tests compare the log's final line against it.
const std::string SSuccess = "***All calculations finished successfully!***";

// TRELVO_FORM_TEST_DATA_DIR is given at build time and names the folder holding the fixtures.
std::string FixtureFile(const std::string& Name) { return std::string(TRELVO_FORM_TEST_DATA_DIR) + "/" + Name; }

// The file is read in binary and a trailing CR is stripped, so CRLF and LF files give the same
// lines; a final newline adds no empty line, so the count equals the number of rows.
std::vector<std::string> ReadLines(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::vector<std::string> Lines;
  std::string L;
  while (std::getline(In, L)) {
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
  }
  return Lines;
}

bool HasLine(const TStringList& Log, const std::string& Line) {
  for (const auto& L : Log.Lines())
    if (L == Line) return true;
  return false;
}

// rfind with position 0 only matches at the start, so this is a prefix test.
bool HasLineStartingWith(const TStringList& Log, const std::string& Start) {
  for (const auto& L : Log.Lines())
    if (L.rfind(Start, 0) == 0) return true;
  return false;
}

// Each text block of the memo's document is one line, so comparing this with Log().Lines() checks
// that the memo shows the log line for line.
std::vector<std::string> MemoLines(const QPlainTextEdit* M) {
  std::vector<std::string> Lines;
  for (QTextBlock B = M->document()->begin(); B.isValid(); B = B.next()) Lines.push_back(B.text().toStdString());
  return Lines;
}

// What the replaced dialogs saw and answer.
struct TDialogLog {
  struct TCall {
    std::string Title, StartDir, Filter;
  };
  // Each file or folder dialog takes the front answer; nullopt and an empty queue both mean
  // Cancel.
  std::deque<std::optional<std::string>> Answers;  // for the file and directory dialogs
  std::vector<TCall> FileCalls, DirCalls;
  std::vector<std::string> Messages, Errors, Fatals;
  // The error dialog's answer: false leads the form to call Terminate with 1, as
  // UseRequestWithAnEmptyModelFieldReachesTheErrorDialog shows.
  bool GoOn = true;
  std::vector<int> Terminations;
  std::vector<std::string> Drivers;
  std::vector<TRGtmOptions> Options;
  // When true, the replaced driver also runs the real one after the hook, so files and log lines
  // are written.
  bool RealDrivers = false;
  std::function<void()> DuringDriver;  // runs inside the (replaced) driver
  bool BusyAtDialog = false;           // a message or error was shown under the busy cursor
};

// Every lambda holds L by reference, so the TDialogLog must outlive the dialogs it is given to.
TTrelvoDialogs FakeDialogs(TDialogLog& L) {
  TTrelvoDialogs D;
  // Shared by both pickers, so one queue of answers serves file and folder dialogs in call order.
  auto Next = [&L]() -> std::optional<std::string> {
    if (L.Answers.empty()) return std::nullopt;
    auto A = L.Answers.front();
    L.Answers.pop_front();
    return A;
  };
  D.OpenFile = [&L, Next](QWidget*, const std::string& T, const std::string& S, const std::string& F) {
    L.FileCalls.push_back({T, S, F});
    return Next();
  };
  D.SelectDirectory = [&L, Next](QWidget*, const std::string& T, const std::string& S) {
    L.DirCalls.push_back({T, S, ""});
    return Next();
  };
  D.MessageBox = [&L](QWidget*, const std::string& T) {
    L.Messages.push_back(T);
    L.BusyAtDialog |= QGuiApplication::overrideCursor() != nullptr;
  };
  D.FatalMessage = [&L](const std::string& T) {
    L.Fatals.push_back(T);
    L.BusyAtDialog |= QGuiApplication::overrideCursor() != nullptr;
  };
  D.ErrorDialog = [&L](QWidget*, const std::string& T) {
    L.Errors.push_back(T);
    L.BusyAtDialog |= QGuiApplication::overrideCursor() != nullptr;
    return L.GoOn;
  };
  D.Terminate = [&L](int Code) { L.Terminations.push_back(Code); };
  // Records which driver was chosen and with what options, then runs the hook, then the real
  // driver if it is asked for.
  D.RunDriver = [&L](EDriver Driver, const TRGtmOptions& O, TStringList& SLog) {
    L.Drivers.push_back(DriverName(Driver));
    L.Options.push_back(O);
    if (L.DuringDriver) L.DuringDriver();
    if (L.RealDrivers) CallDriver(Driver, O, SLog);
  };
  return D;
}

// A folder named from the process id and a counter, so that fixtures and tests running at once
// never share one; any leftover of the same name is removed first.
class TempDir {
public:
  TempDir() {
    static std::atomic<int> Counter{0};
    FPath = fs::temp_directory_path() / ("trelvo_form_" + std::to_string(::getpid()) + "_" + std::to_string(Counter++));
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code Ec;
    fs::remove_all(FPath, Ec);
  }
  const fs::path& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }

private:
  fs::path FPath;
};

class FormTest : public testing::Test {
protected:
  // D is declared before Form, so it is built before FakeDialogs captures it and destroyed after
  // the form.
  FormTest() : Form(FakeDialogs(D)) {}

public:
  // Fills the form for a request; "<tmp>" in the output base stands for the test's folder.
  struct TFields {
    // 0 is "Train model" and 1 is "Use model".
    int Mode = 0;
    std::string Svm, Out = "<tmp>/set1", Model;
    std::string k = "-1", m = "1", w = "-1", l = "-1", n = "100", Conv = "0.001";
    // 1 picks "Standardize", not the form's unchosen start.
    int Pre = 1;
    bool Tick = false;
  };

protected:
  // The mode is set first, because switching modes empties the model field; setting the model
  // afterwards keeps it.
  void Fill(const TFields& F) {
    Form.RGTrainUse->SetItemIndex(F.Mode);
    Form.EdSVMfile->setText(QString::fromStdString(F.Svm));
    std::string Out = F.Out;
    // "<tmp>" is five characters, so "<tmp>/set1" becomes the test folder followed by "/set1".
    if (Out.rfind("<tmp>", 0) == 0) Out = Tmp.Path().string() + Out.substr(5);
    Form.EdOut->setText(QString::fromStdString(Out));
    Form.EdModel->setText(QString::fromStdString(F.Model));
    Form.Edk->setText(QString::fromStdString(F.k));
    Form.Edm->setText(QString::fromStdString(F.m));
    Form.Edw->setText(QString::fromStdString(F.w));
    Form.Edl->setText(QString::fromStdString(F.l));
    Form.Edn->setText(QString::fromStdString(F.n));
    Form.EdConv->setText(QString::fromStdString(F.Conv));
    Form.CBPreprocess->setCurrentIndex(F.Pre);
    Form.CBSaveInfo->setChecked(F.Tick);
  }

  TempDir Tmp;
  TDialogLog D;
  TFTrelvo Form;
};

// ---------------------------------------------------------------------------------------
// Start-up state

TEST_F(FormTest, ControlsStartAsTheWindowDescribes) {
  EXPECT_EQ(Form.windowTitle().toStdString(), "Trelvo");

  struct TEditCase {
    const char* Name;
    const char* Text;
    const char* Placeholder;
    const char* Tooltip;
    bool Enabled;
  };
  // The start state of each line edit: only EdModel is disabled, since the form opens in Train
  // mode.
  const TEditCase Edits[] = {
      {"EdSVMfile", "", "Input file (SVM Format)", "Choose an input file in SVM format.", true},
      {"EdOut", "", "Output base name",
       "The output file names will start with the value of this parameter. This also set the location of the "
       "output files. By defaut, it is set to the input file name without extension.",
       true},
      {"EdModel", "", "File name of the model", "This is the name of the model file (.XML) to use with your data.",
       false},
      {"Edk", "-1", "", "", true},
      {"Edm", "1", "", "", true},
      {"Edw", "-1", "",
       "Width of the RBF attached to the manifold.  The default value (-1) sets the width to enclose O(100) sample "
       "points around any RBF.",
       true},
      {"Edl", "-1", "",
       "Regularization coefficient. The default value (-1) sets the regularization so the prior on the weights of "
       "the GTM following a standard normal distribution.",
       true},
      {"Edn", "100", "", "", true},
      {"EdConv", "0.001", "", "", true},
  };
  // Each control is found by its object name, which also proves that the name is set.
  for (const auto& C : Edits) {
    SCOPED_TRACE(C.Name);
    auto* E = Form.findChild<QLineEdit*>(C.Name);
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(E->text().toStdString(), C.Text);
    EXPECT_EQ(E->placeholderText().toStdString(), C.Placeholder);
    EXPECT_EQ(E->toolTip().toStdString(), C.Tooltip);
    EXPECT_EQ(E->isEnabled(), C.Enabled);
    EXPECT_FALSE(E->isHidden());
  }

  struct TLabelCase {
    const char* Name;
    const char* Text;
    bool RightAligned;
    bool Enabled;
  };
  const TLabelCase Labels[] = {
      {"LblInputSVM", "Input", false, true},
      {"LblOut", "Output", false, true},
      {"LblModel", "Model (XML)", false, false},
      {"Lblk", "Number of samples", true, true},
      {"Lblm", "Number of traits", true, true},
      {"Lblw", "RBF width", true, true},
      {"Lbll", "Regularization", true, true},
      {"Lbln", "Max. number of iterations", true, true},
      {"LblConv", "Convergence: likelyhood difference", false, true},
  };
  for (const auto& C : Labels) {
    SCOPED_TRACE(C.Name);
    auto* L = Form.findChild<QLabel*>(C.Name);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->text().toStdString(), C.Text);
    // Right alignment is required exactly where the table says so; the parameter labels sit
    // against their edits.
    EXPECT_EQ((L->alignment() & Qt::AlignRight) != 0, C.RightAligned);
    EXPECT_EQ(L->isEnabled(), C.Enabled);
    EXPECT_FALSE(L->isHidden());
  }
  EXPECT_TRUE(Form.LblInputSVM->alignment() & Qt::AlignVCenter);

  struct TButtonCase {
    const char* Name;
    const char* Text;
    bool Enabled;
  };
  const TButtonCase Buttons[] = {{"BtSVMfile", "...", true},
                                 {"BtOut", "...", true},
                                 {"BtModel", "...", false},
                                 {"BtOK", "OK", true},
                                 {"BtQuit", "Quit", true}};
  for (const auto& C : Buttons) {
    SCOPED_TRACE(C.Name);
    auto* B = Form.findChild<QPushButton*>(C.Name);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->text().toStdString(), C.Text);
    EXPECT_EQ(B->isEnabled(), C.Enabled);
  }

  auto* RG = Form.findChild<TRadioGroup*>("RGTrainUse");
  ASSERT_NE(RG, nullptr);
  ASSERT_EQ(RG->Count(), 2);
  EXPECT_EQ(RG->Item(0)->text().toStdString(), "Train model");
  EXPECT_EQ(RG->Item(1)->text().toStdString(), "Use model");
  EXPECT_EQ(RG->ItemIndex(), 0);

  auto* CB = Form.findChild<QCheckBox*>("CBSaveInfo");
  ASSERT_NE(CB, nullptr);
  EXPECT_EQ(CB->text().toStdString(), "Save full informations");
  EXPECT_FALSE(CB->isChecked());
  // The tick starts cleared and disabled, like the rest of the model group.
  EXPECT_FALSE(CB->isEnabled());

  auto* Pre = Form.findChild<QComboBox*>("CBPreprocess");
  ASSERT_NE(Pre, nullptr);
  EXPECT_TRUE(Pre->isEditable());
  const char* const Items[] = {"No pre-processing", "Standardize", "Center", "Normalize within [-1,1]",
                               "Normalize within [-1,1] then center"};
  ASSERT_EQ(Pre->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Pre->itemText(i).toStdString(), Items[i]);
  // The shown text is not one of the five items, so PreprocessIndex reports -1 until a choice is
  // made.
  EXPECT_EQ(Pre->currentText().toStdString(), "Select a pre-processing...");
  EXPECT_EQ(Form.PreprocessIndex(), -1);

  auto* Memo = Form.findChild<QPlainTextEdit*>("MLog");
  ASSERT_NE(Memo, nullptr);
  // The memo takes typing; MemoAndLogStayInStep shows that what is typed becomes part of the log.
  EXPECT_FALSE(Memo->isReadOnly());
}

TEST_F(FormTest, LogStartsWithTheNineteenLineBanner) {
  const std::string Ruler(45, '*');
  const TStringList& Log = Form.Log();
  ASSERT_EQ(Log.Count(), 19);
  EXPECT_EQ(Log[0], Ruler);
  EXPECT_NE(Log[1].find("Trelvo"), std::string::npos);
  EXPECT_EQ(Log[2], "");
  EXPECT_EQ(Log[3], "a graphical front end to GTM.");
  EXPECT_EQ(Log[4], "");
  EXPECT_FALSE(Log[5].empty());
  EXPECT_FALSE(Log[6].empty());
  EXPECT_EQ(Log[7], "");
  EXPECT_FALSE(Log[8].empty());
  EXPECT_FALSE(Log[9].empty());
  EXPECT_EQ(Log[10], "");
  EXPECT_EQ(Log[11], "2017");
  EXPECT_EQ(Log[12], Ruler);
  for (int i = 13; i < 19; ++i) EXPECT_EQ(Log[i], "") << i;
  // The memo starts with the same 19 lines as the log.
  EXPECT_EQ(MemoLines(Form.MLog), Log.Lines());
}

// ---------------------------------------------------------------------------------------
// Layout: properties that hold at any size, and the focus chain

// The controls that stand directly on the form.
std::vector<QWidget*> Controls(const TFTrelvo& Form) {
  // Only named direct children count, so unnamed helper widgets and the radio buttons inside the
  // group are left out.
  std::vector<QWidget*> All;
  for (QWidget* W : Form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!W->isWindow() && !W->objectName().isEmpty()) All.push_back(W);
  return All;
}

// How much wider the widest text of W is than the room W gives it (0 or less: it fits),
// and the same for the height of one line.
struct TOverrun {
  int Width = 0, Height = 0;
};

// For each kind of control, the room for text is worked out the way the style draws it, and Take
// keeps the largest excess over all of its texts. A line edit 100 pixels wide with a 1-pixel frame
// and no text margins leaves 100 - 2 - 4 - 1 = 93 pixels, so a text 95 pixels wide gives Width 2
// and fails.
TOverrun Overrun(QWidget* W) {
  const QFontMetrics M(W->font());
  const QStyle* St = W->style();
  TOverrun O;
  const auto Take = [&O, &M](const QString& T, int RoomW, int RoomH) {
    // Empty texts are skipped, so an empty edit without a placeholder never counts as cut.
    if (T.isEmpty()) return;
    O.Width = std::max(O.Width, M.horizontalAdvance(T) - RoomW);
    O.Height = std::max(O.Height, M.height() - RoomH);
  };
  if (auto* L = qobject_cast<QLabel*>(W)) {
    Take(L->text(), L->contentsRect().width(), L->contentsRect().height());
  } else if (auto* E = qobject_cast<QLineEdit*>(W)) {
    // Frame, the edit's own 2-pixel margin on each side, and a cursor's width.
    const int Frame = St->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, E);
    const QMargins TM = E->textMargins();
    const int RoomW = E->width() - 2 * Frame - 4 - TM.left() - TM.right() - 1;
    const int RoomH = E->height() - 2 * Frame - TM.top() - TM.bottom();
    Take(E->text(), RoomW, RoomH);
    Take(E->placeholderText(), RoomW, RoomH);
  } else if (auto* C = qobject_cast<QComboBox*>(W)) {
    QStyleOptionComboBox Opt;
    Opt.initFrom(C);
    Opt.editable = C->isEditable();
    const QRect Field = St->subControlRect(QStyle::CC_ComboBox, &Opt, QStyle::SC_ComboBoxEditField, C);
    // The shown text and every item are measured, so a choice made later cannot outgrow the field.
    Take(C->currentText(), Field.width() - 4, Field.height());
    for (int i = 0; i < C->count(); ++i) Take(C->itemText(i), Field.width() - 4, Field.height());
  } else if (auto* B = qobject_cast<QPushButton*>(W)) {
    const int Margin = St->pixelMetric(QStyle::PM_ButtonMargin, nullptr, B);
    Take(B->text(), B->width() - Margin, B->height());
  } else if (auto* Box = qobject_cast<QCheckBox*>(W)) {
    // A check box is too small when its size hint is larger than its geometry.
    O.Width = Box->sizeHint().width() - Box->width();
    O.Height = Box->sizeHint().height() - Box->height();
  } else if (auto* G = dynamic_cast<TRadioGroup*>(W)) {
    for (int i = 0; i < G->Count(); ++i) {
      QRadioButton* R = G->Item(i);
      const int Indicator = St->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, R) +
                            St->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, R);
      O.Width = std::max(O.Width, Indicator + QFontMetrics(R->font()).horizontalAdvance(R->text()) - R->width());
      // Each button inside the frame.
      if (!G->contentsRect().contains(R->geometry())) O.Height = std::max(O.Height, 1);
    }
  }
  return O;
}

void ExpectSoundLayout(const TFTrelvo& Form, const std::string& What) {
  SCOPED_TRACE(What);
  const std::vector<QWidget*> All = Controls(Form);
  // 27 named controls stand directly on the form; a control placed elsewhere would change this
  // count.
  ASSERT_EQ(All.size(), 27u);  // every control of the window is a named child of the form
  const QRect Client = Form.rect();
  std::vector<QWidget*> Shown;
  for (QWidget* W : All) {
    const std::string Name = W->objectName().toStdString();
    EXPECT_TRUE(Client.contains(W->geometry())) << Name << " lies outside the window";
    EXPECT_FALSE(W->geometry().isEmpty()) << Name;
    const TOverrun O = Overrun(W);
    EXPECT_LE(O.Width, 0) << "the text of " << Name << " is wider than its control";
    EXPECT_LE(O.Height, 0) << "the text of " << Name << " is higher than its control";
    // Overlap is only checked among shown controls, because Use mode hides the training group.
    if (!W->isHidden()) Shown.push_back(W);
  }
  for (size_t i = 0; i < Shown.size(); ++i)
    for (size_t j = i + 1; j < Shown.size(); ++j)
      EXPECT_FALSE(Shown[i]->geometry().intersects(Shown[j]->geometry()))
          << Shown[i]->objectName().toStdString() << " overlaps " << Shown[j]->objectName().toStdString();
}

TEST_F(FormTest, ControlsNeitherOverlapNorCutTheirTextsAtTwoSizes) {
  const double S = Form.Scale();
  ASSERT_GT(S, 0.0);
  // The client area of the design, scaled to the screen.
  EXPECT_EQ(Form.width(), static_cast<int>(std::lround(787 * S)));
  EXPECT_EQ(Form.height(), static_cast<int>(std::lround(763 * S)));
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  ExpectSoundLayout(Form, "design size");
  for (const char* Item : {"Normalize within [-1,1] then center", "Standardize"}) {
    // The longest item and a short one are chosen in turn, so the combo box is checked with
    // different shown texts.
    Form.CBPreprocess->setCurrentIndex(Form.CBPreprocess->findText(Item));
    ExpectSoundLayout(Form, Item);
  }
  // The smallest size is checked in both modes, because Use mode shows a different set of
  // controls.
  Form.resize(Form.minimumSize());
  QApplication::processEvents();
  ExpectSoundLayout(Form, "smallest size");
  Form.RGTrainUse->SetItemIndex(1);
  ExpectSoundLayout(Form, "smallest size, Use mode");
}

TEST_F(FormTest, ResizingStretchesTheFieldsAndKeepsTheButtonsInTheCorner) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  struct TSnap {
    QWidget* W;
    QRect Before;
  };
  std::vector<TSnap> Snaps;
  // Every control's geometry is recorded before the window grows by 120 × 90.
  for (QWidget* W : Controls(Form)) Snaps.push_back({W, W->geometry()});
  const QSize Shown = Form.size();
  const int DX = 120, DY = 90;
  Form.resize(Shown.width() + DX, Shown.height() + DY);
  QApplication::processEvents();
  // The window manager must have granted the exact size, or the checks below would compare against
  // the wrong growth.
  ASSERT_EQ(Form.size(), Shown + QSize(DX, DY));
  // The path edits and the memo take the new room, the buttons beside them and OK and Quit
  // keep their distance to the right and bottom edges, the rest stays where it was.
  for (const auto& Sn : Snaps) {
    SCOPED_TRACE(Sn.W->objectName().toStdString());
    const QRect A = Sn.W->geometry();
    const QRect B = Sn.Before;
    if (Sn.W == Form.EdSVMfile || Sn.W == Form.EdOut || Sn.W == Form.EdModel) {
      // adjusted widens the right edge only: the edit keeps its left side and grows by DX.
      EXPECT_EQ(A, B.adjusted(0, 0, DX, 0));
    } else if (Sn.W == Form.BtSVMfile || Sn.W == Form.BtOut || Sn.W == Form.BtModel) {
      EXPECT_EQ(A, B.translated(DX, 0));
    } else if (Sn.W == Form.MLog) {
      EXPECT_EQ(A, B.adjusted(0, 0, DX, DY));
    } else if (Sn.W == Form.BtOK || Sn.W == Form.BtQuit) {
      EXPECT_EQ(A, B.translated(DX, DY));
    } else {
      EXPECT_EQ(A, B);
    }
  }
  ExpectSoundLayout(Form, "larger");
  // The arrangement of the window: three path rows with their "..." buttons at the right,
  // the parameter labels right-aligned against their edits, OK left of Quit in the corner.
  for (auto [L, E, B] : {std::tuple{Form.LblInputSVM, Form.EdSVMfile, Form.BtSVMfile},
                         std::tuple{Form.LblOut, Form.EdOut, Form.BtOut},
                         std::tuple{Form.LblModel, Form.EdModel, Form.BtModel}}) {
    EXPECT_LT(L->geometry().right(), E->x());
    EXPECT_LT(E->geometry().right(), B->x());
    EXPECT_GT(L->x(), Form.RGTrainUse->geometry().right());
  }
  for (auto [L, E] : {std::pair{Form.Lblk, Form.Edk}, std::pair{Form.Lblm, Form.Edm}, std::pair{Form.Lblw, Form.Edw},
                      std::pair{Form.Lbll, Form.Edl}, std::pair{Form.Lbln, Form.Edn}}) {
    EXPECT_TRUE(L->alignment() & Qt::AlignRight);
    EXPECT_LT(L->geometry().right(), E->x());
    EXPECT_EQ(E->x(), Form.Edk->x());
  }
  EXPECT_LT(Form.Edk->geometry().right(), Form.CBPreprocess->x());
  EXPECT_LT(Form.Edn->geometry().right(), Form.LblConv->x());
  EXPECT_LT(Form.LblConv->geometry().right(), Form.EdConv->x());
  EXPECT_LT(Form.Edn->geometry().bottom(), Form.MLog->y());
  EXPECT_LT(Form.MLog->geometry().bottom(), Form.BtOK->y());
  EXPECT_LT(Form.BtOK->geometry().right(), Form.BtQuit->x());
}

// The widget that has the focus after each Tab from OK, once round the window.
std::string NameOf(const QWidget* W) {
  // Controls without an object name, such as the radio buttons, are named by their text in quotes,
  // for example "\"Use model\"".
  if (W == nullptr) return "<none>";
  const QString N = W->objectName();
  return N.isEmpty() ? "\"" + W->property("text").toString().toStdString() + "\"" : N.toStdString();
}

// Tab is pressed from OK until the focus comes back to OK. The 60-step cap ends a cycle that never
// returns there, and the list starts with OK itself.
std::vector<std::string> TabCycle(TFTrelvo& Form) {
  Form.show();
  Form.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&Form));
  Form.BtOK->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  std::vector<std::string> Seen{NameOf(QApplication::focusWidget())};
  for (int Steps = 0; Steps < 60; ++Steps) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* W = QApplication::focusWidget();
    if (W == Form.BtOK) break;
    Seen.push_back(NameOf(W));
  }
  return Seen;
}

TEST_F(FormTest, TabVisitsEveryActiveInputOnceInTheDesignOrder) {
  // The order in which Tab must visit the controls; it starts at OK because TabCycle starts there.
  const std::vector<QWidget*> Design = {Form.BtOK,  Form.BtQuit,  Form.BtSVMfile, Form.EdSVMfile,
                                        Form.MLog,  Form.Edk,     Form.Edm,       Form.Edw,
                                        Form.Edl,   Form.EdOut,   Form.BtOut,     Form.Edn,
                                        Form.CBPreprocess, Form.EdModel, Form.BtModel,
                                        Form.RGTrainUse->Item(0), Form.RGTrainUse->Item(1), Form.CBSaveInfo,
                                        Form.EdConv};
  // What can take the focus in each mode, in the design's order; of the two radio buttons
  // only the checked one is a Tab stop.
  const auto Active = [&] {
    std::vector<std::string> A;
    for (QWidget* W : Design) {
      if (!W->isVisibleTo(&Form) || !W->isEnabled()) continue;
      if (auto* R = qobject_cast<QRadioButton*>(W); R && !R->isChecked()) continue;
      A.push_back(NameOf(W));
    }
    return A;
  };
  const std::vector<std::string> TrainStops = Active();
  // 19 entries, less the three disabled model controls and the unchecked radio button, give 15.
  EXPECT_EQ(TrainStops.size(), 15u);
  EXPECT_EQ(TabCycle(Form), TrainStops) << "Train mode";
  // Tab leaves the memo as it leaves any field: it types no tab character.
  EXPECT_EQ(Form.MLog->toPlainText().count(QLatin1Char('\t')), 0);

  // A mouse click is used, so the mode changes the way a user changes it.
  QTest::mouseClick(Form.RGTrainUse->Item(1), Qt::LeftButton);
  ASSERT_EQ(Form.RGTrainUse->ItemIndex(), 1);
  const std::vector<std::string> UseStops = Active();
  // Use mode hides the seven training inputs and unchecks the "Train model" button, leaving 19 - 7
  // - 1 = 11 stops.
  EXPECT_EQ(UseStops.size(), 11u);
  EXPECT_EQ(TabCycle(Form), UseStops) << "Use mode";
}

TEST_F(FormTest, SamplesFieldTakesDigitKeystrokesOnly) {
  Form.Edk->clear();
  // Letters, the minus sign, the dot, "e" and the space are refused as they are typed, so only the
  // digits stay.
  QTest::keyClicks(Form.Edk, "12a-3.e 4");
  EXPECT_EQ(Form.Edk->text().toStdString(), "1234");
  // Deleting keeps working on the initial "-1".
  Form.Edk->setText("-1");
  Form.Edk->setCursorPosition(2);
  QTest::keyClick(Form.Edk, Qt::Key_Backspace);
  EXPECT_EQ(Form.Edk->text().toStdString(), "-");
  // The other fields take any text.
  Form.Edw->clear();
  QTest::keyClicks(Form.Edw, "-1e0");
  EXPECT_EQ(Form.Edw->text().toStdString(), "-1e0");
}

// ---------------------------------------------------------------------------------------
// Small handlers

TEST_F(FormTest, ModeSwitchTogglesTheTwoGroupsAndEmptiesTheModelField) {
  // The controls that Use mode hides and the ones it enables.
  const std::vector<QWidget*> Training = {Form.Lblk, Form.Lblm,   Form.Lbll,        Form.Lblw, Form.LblConv,
                                          Form.Lbln, Form.Edk,    Form.Edm,         Form.Edl,  Form.Edw,
                                          Form.Edn,  Form.EdConv, Form.CBPreprocess};
  const std::vector<QWidget*> Model = {Form.CBSaveInfo, Form.EdModel, Form.LblModel, Form.BtModel};
  Form.EdSVMfile->setText("/data/set1.svm");
  Form.EdOut->setText("/out/base");
  Form.Edk->setText("77");
  Form.EdModel->setText("left over");

  Form.RGTrainUse->SetItemIndex(1);
  for (QWidget* W : Training) EXPECT_TRUE(W->isHidden()) << W->objectName().toStdString();
  // Switching to Use mode enables the model group and empties the model field.
  for (QWidget* W : Model) EXPECT_TRUE(W->isEnabled()) << W->objectName().toStdString();
  EXPECT_EQ(Form.EdModel->text().toStdString(), "");
  EXPECT_EQ(Form.EdSVMfile->text().toStdString(), "/data/set1.svm");
  EXPECT_EQ(Form.EdOut->text().toStdString(), "/out/base");
  EXPECT_EQ(Form.Edk->text().toStdString(), "77");  // hidden fields keep their text

  Form.CBSaveInfo->setChecked(true);
  Form.EdModel->setText("/models/m.xml");
  // Switching back to Train mode also empties the model field, just as switching to Use mode did.
  Form.RGTrainUse->SetItemIndex(0);
  for (QWidget* W : Training) EXPECT_FALSE(W->isHidden()) << W->objectName().toStdString();
  for (QWidget* W : Model) EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
  EXPECT_EQ(Form.EdModel->text().toStdString(), "");
  EXPECT_TRUE(Form.CBSaveInfo->isChecked());  // the tick stays, disabled
  EXPECT_EQ(Form.Edk->text().toStdString(), "77");

  // A click on the radio button goes the same way as setting the item.
  Form.EdModel->setText("x");
  // click() on the radio button goes through the same handler as SetItemIndex.
  Form.RGTrainUse->Item(1)->click();
  EXPECT_EQ(Form.RGTrainUse->ItemIndex(), 1);
  EXPECT_TRUE(Form.Edk->isHidden());
  EXPECT_EQ(Form.EdModel->text().toStdString(), "");
}

TEST_F(FormTest, InputPickerSetsTheOutputBaseFromTheInputField) {
  struct TCase {
    const char* Name;
    std::optional<std::string> Chosen;  // nothing: Cancel
    const char* InputBefore;
    const char* OutBefore;
    const char* InputAfter;
    const char* OutAfter;
  };
  // The base is the input path with the extension of its last part removed: only after the last
  // dot, never a leading dot, and never a dot in a folder name. Cancel still sets the base again
  // from whatever the input field holds, so "typed by hand" is lost.
  const TCase Cases[] = {
      {"windows path", "D:\\data\\set1.svm", "", "", "D:\\data\\set1.svm", "D:\\data\\set1"},
      {"cancel resets a typed base", std::nullopt, "D:\\data\\set1.svm", "typed by hand", "D:\\data\\set1.svm",
       "D:\\data\\set1"},
      {"posix path", "/home/u/mols.svm", "", "x", "/home/u/mols.svm", "/home/u/mols"},
      {"last dot only", "/d/run.b2.svm", "", "", "/d/run.b2.svm", "/d/run.b2"},
      {"no extension", "/d/set1", "", "", "/d/set1", "/d/set1"},
      {"leading dot only", "/d/.set", "", "", "/d/.set", "/d/.set"},
      {"dot in a folder name", "/d.v2/set", "", "", "/d.v2/set", "/d.v2/set"},
      {"empty input and cancel", std::nullopt, "", "typed", "", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Form.EdSVMfile->setText(C.InputBefore);
    Form.EdOut->setText(C.OutBefore);
    // One answer for the single picker call; D.FileCalls is cleared, so the count and titles seen
    // are those of this case alone.
    D.Answers = {C.Chosen};
    D.FileCalls.clear();
    Form.BtSVMfile->click();
    ASSERT_EQ(D.FileCalls.size(), 1u);
    EXPECT_EQ(D.FileCalls[0].Title, "Ouvrir un fichier SVM existant");
    EXPECT_EQ(D.FileCalls[0].Filter, "SVM (*.svm *.SVM);;All (*)");
    EXPECT_EQ(Form.EdSVMfile->text().toStdString(), C.InputAfter);
    EXPECT_EQ(Form.EdOut->text().toStdString(), C.OutAfter);
  }
}

TEST_F(FormTest, OutputAndModelPickersChangeOnlyTheirFieldAndOnlyWhenConfirmed) {
  Form.EdOut->setText("before");
  // The folder dialog's answer becomes the base as it stands.
  D.Answers = {std::string("D:\\out\\runA")};
  Form.BtOut->click();
  ASSERT_EQ(D.DirCalls.size(), 1u);
  EXPECT_EQ(D.DirCalls[0].Title, "Choisir un nom de base");
  EXPECT_EQ(Form.EdOut->text().toStdString(), "D:\\out\\runA");  // no separator appended
  D.Answers = {std::nullopt};
  Form.BtOut->click();
  EXPECT_EQ(Form.EdOut->text().toStdString(), "D:\\out\\runA");

  // BtModel is enabled only in Use mode, so the mode is switched first.
  Form.RGTrainUse->SetItemIndex(1);
  D.Answers = {std::string("/models/set1.xml")};
  Form.BtModel->click();
  ASSERT_EQ(D.FileCalls.size(), 1u);
  EXPECT_EQ(D.FileCalls[0].Title, "Choisir un fichier XML");
  EXPECT_EQ(D.FileCalls[0].Filter, "Model (*.xml *.XML);;All (*)");
  EXPECT_EQ(Form.EdModel->text().toStdString(), "/models/set1.xml");
  D.Answers = {std::nullopt};
  Form.BtModel->click();
  EXPECT_EQ(Form.EdModel->text().toStdString(), "/models/set1.xml");
  EXPECT_EQ(Form.EdOut->text().toStdString(), "D:\\out\\runA");
}

TEST_F(FormTest, PreprocessIndexFollowsTheShownText) {
  Form.CBPreprocess->setCurrentIndex(3);
  EXPECT_EQ(Form.PreprocessIndex(), 3);
  // The edit text is matched exactly against the items; "Center" is item 2.
  Form.CBPreprocess->setEditText("Center");
  EXPECT_EQ(Form.PreprocessIndex(), 2);
  // Text that matches no item gives -1.
  Form.CBPreprocess->setEditText("Standardize please");
  EXPECT_EQ(Form.PreprocessIndex(), -1);
  EXPECT_EQ(Form.CBPreprocess->count(), 5);  // typed text never becomes an item
}

// ---------------------------------------------------------------------------------------
// The run request: what the form hands on, and what the window shows of a refusal

TEST_F(FormTest, FormValuesAreTheControlsAsTheyStand) {
  TFields F;
  F.Mode = 1;
  F.Svm = "/data/set1.svm";
  F.Out = "/out/base";
  F.Model = "/m/x.xml";
  F.k = "7";
  F.m = "3";
  F.w = "0.5";
  F.l = "2";
  F.n = "12";
  F.Conv = "1e-4";
  F.Pre = 3;
  F.Tick = true;
  Fill(F);
  // The training fields are hidden in Use mode and read all the same.
  ASSERT_TRUE(Form.Edk->isHidden());
  // FormValues copies the controls as text; converting them to numbers is left to the run request
  // layer.
  TRunForm V = Form.FormValues();
  EXPECT_TRUE(V.Use);
  EXPECT_EQ(V.SVMFile, "/data/set1.svm");
  EXPECT_EQ(V.OutputFile, "/out/base");
  EXPECT_EQ(V.ModelFile, "/m/x.xml");
  EXPECT_EQ(V.NSamples, "7");
  EXPECT_EQ(V.NCenters, "3");
  EXPECT_EQ(V.Sigma, "0.5");
  EXPECT_EQ(V.Alpha, "2");
  EXPECT_EQ(V.NIter, "12");
  EXPECT_EQ(V.ConvCriteria, "1e-4");
  EXPECT_EQ(V.Preprocess, 3);
  EXPECT_TRUE(V.SaveInfo);
  // What the form does not offer stays at the form's settings.
  const TRunForm Plain;
  EXPECT_EQ(V.GTMType, Plain.GTMType);
  EXPECT_EQ(V.NBlocks, Plain.NBlocks);
  EXPECT_EQ(V.SplitFile, Plain.SplitFile);
  EXPECT_EQ(V.ProjFile, Plain.ProjFile);
  EXPECT_EQ(V.ProjectInput, Plain.ProjectInput);
  EXPECT_EQ(V.RMat, Plain.RMat);

  // Back in Train mode the tick set in Use mode is read, disabled as it is.
  Form.RGTrainUse->SetItemIndex(0);
  Form.CBPreprocess->setEditText("Center");
  V = Form.FormValues();
  EXPECT_FALSE(V.Use);
  // Switching the mode emptied the model field.
  EXPECT_EQ(V.ModelFile, "");
  EXPECT_FALSE(Form.CBSaveInfo->isEnabled());
  EXPECT_TRUE(V.SaveInfo);
  EXPECT_EQ(V.Preprocess, 2);
}

TEST_F(FormTest, OKRunsTheFormsRequestAndShowsItsLog) {
  TFields F;
  F.Svm = "/data/set1.svm";
  Fill(F);
  int LinesWhenDriverRan = -1;
  // The hook records how many log lines exist when the driver starts.
  D.DuringDriver = [&] { LinesWhenDriverRan = Form.Log().Count(); };
  Form.BtOK->click();
  EXPECT_TRUE(D.Messages.empty());
  EXPECT_TRUE(D.Errors.empty());
  ASSERT_EQ(D.Drivers, std::vector<std::string>{"DoClassicGTM"});
  EXPECT_EQ(D.Options[0].InputFile(), "/data/set1.svm");
  // The samples field's "-1" reaches the driver as 25 in the options.
  EXPECT_EQ(D.Options[0].NSamples(), 25);
  const TStringList& Log = Form.Log();
  EXPECT_TRUE(HasLine(Log, "Input file: /data/set1.svm"));
  EXPECT_TRUE(HasLine(Log, "Input attributes are standardized."));
  // The report before the driver, the success line after it; the memo shows them all.
  EXPECT_EQ(LinesWhenDriverRan, Log.Count() - 1);
  EXPECT_EQ(Log[Log.Count() - 1], SSuccess);
  EXPECT_EQ(MemoLines(Form.MLog), Log.Lines());
}

TEST_F(FormTest, FieldThatDoesNotConvertStopsTheRequestWithoutALogLine) {
  struct TCase {
    const char* Name;
    int Mode;
    const char *k, *w;
    std::string Message;
  };
  // Each bad field stops the request in a message box that names the field by its label; in Use
  // mode the hidden samples field is still converted and refused.
  const TCase Cases[] = {
      {"comma in the width", 0, "-1", "1,5",
       "ERROR: invalid input.\nThe field \"RBF width\" holds \"1,5\", which is not a number: the decimal "
       "separator is \".\"."},
      {"empty samples field", 0, "", "-1", "ERROR: invalid input.\nThe field \"Number of samples\" is empty."},
      {"hidden field in Use mode", 1, "", "-1", "ERROR: invalid input.\nThe field \"Number of samples\" is empty."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    D.Messages.clear();
    TFields F;
    F.Mode = C.Mode;
    F.Svm = "/data/set1.svm";
    F.Model = FixtureFile("multinomial_d4_k4_m2.xml");
    F.k = C.k;
    F.w = C.w;
    Fill(F);
    const auto Before = Form.Log().Lines();
    Form.BtOK->click();
    EXPECT_EQ(D.Messages, std::vector<std::string>{C.Message});
    EXPECT_TRUE(D.Drivers.empty());
    EXPECT_TRUE(D.Errors.empty());
    // A refusal adds no log line and leaves OK enabled.
    EXPECT_EQ(Form.Log().Lines(), Before);
    EXPECT_TRUE(Form.BtOK->isEnabled());
  }
}

TEST_F(FormTest, DefaultWidthFromNoTraitsIsAFloatingPointFailure) {
  struct TCase {
    const char* m;
    const char* Text;
  };
  // With k=0, a traits count of 0 makes the default width divide by zero and -4 makes it an
  // invalid operation; each ends in the error dialog with the floating-point text.
  const TCase Cases[] = {{"0", "Floating point division by zero"}, {"-4", "Invalid floating point operation"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.m);
    D.Errors.clear();
    TFields F;
    F.k = "0";
    F.m = C.m;
    Fill(F);
    const auto Before = Form.Log().Lines();
    Form.BtOK->click();
    EXPECT_EQ(D.Errors, std::vector<std::string>{C.Text});
    EXPECT_TRUE(D.Drivers.empty());
    EXPECT_EQ(Form.Log().Lines(), Before);
    // D.GoOn is left at true, so the dialog lets the program go on.
    EXPECT_TRUE(D.Terminations.empty());  // the user went on
    EXPECT_TRUE(Form.BtOK->isEnabled());
  }
}

TEST_F(FormTest, UseRequestWithAnEmptyModelFieldReachesTheErrorDialog) {
  struct TCase {
    bool GoOn;
    std::vector<int> Terminations;
  };
  // Going on leaves the program running, while stopping terminates it with code 1.
  const TCase Cases[] = {{true, {}}, {false, {1}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.GoOn);
    D.Errors.clear();
    D.Terminations.clear();
    D.GoOn = C.GoOn;
    TFields F;
    F.Mode = 1;
    F.Svm = FixtureFile("counts_d4.svm");
    Fill(F);
    const auto Before = Form.Log().Lines();
    Form.BtOK->click();
    ASSERT_EQ(D.Errors.size(), 1u);
    EXPECT_EQ(D.Errors[0], "ERROR: no model file was chosen.");
    EXPECT_TRUE(D.Drivers.empty());
    // The model check comes before the report, so the log gets neither report lines nor the
    // success line.
    EXPECT_EQ(Form.Log().Lines(), Before);  // no report, no success line
    EXPECT_EQ(D.Terminations, C.Terminations);
  }
}

// ---------------------------------------------------------------------------------------
// During a run

TEST_F(FormTest, OKIsDisabledDuringARunAndQuitWaitsForItsEnd) {
  TFields F;
  Fill(F);
  bool OKEnabledInRun = true;
  std::vector<int> TerminationsInRun;
  // The hook acts inside the run: the second OK click starts no request, Quit only marks the end,
  // and the close event is refused.
  D.DuringDriver = [&] {
    OKEnabledInRun = Form.BtOK->isEnabled();
    Form.BtOK->click();  // a second request does not start
    Form.BtQuit->click();
    QCloseEvent Close;
    QApplication::sendEvent(&Form, &Close);
    EXPECT_FALSE(Close.isAccepted());  // the window stays until the run has returned
    TerminationsInRun = D.Terminations;
    Form.Log().Add("a driver line");
  };
  Form.BtOK->click();
  EXPECT_FALSE(OKEnabledInRun);
  EXPECT_EQ(D.Drivers.size(), 1u);
  EXPECT_TRUE(TerminationsInRun.empty());
  // The termination that Quit asked for happens once the run has returned, with code 0.
  EXPECT_EQ(D.Terminations, std::vector<int>{0});
  const TStringList& Log = Form.Log();
  // The driver's line stays just before the success line.
  EXPECT_EQ(Log[Log.Count() - 2], "a driver line");
  EXPECT_EQ(Log[Log.Count() - 1], SSuccess);
  EXPECT_TRUE(Form.BtOK->isEnabled());
}

TEST_F(FormTest, QuitOutsideARunEndsTheProgramAtOnce) {
  Form.BtQuit->click();
  EXPECT_EQ(D.Terminations, std::vector<int>{0});
  QCloseEvent Close;
  QApplication::sendEvent(&Form, &Close);
  // Outside a run the window accepts being closed.
  EXPECT_TRUE(Close.isAccepted());
}

TEST_F(FormTest, MemoAndLogStayInStep) {
  TStringList& Log = Form.Log();
  Log.Add("first line");
  Log.Add("second line");
  EXPECT_EQ(MemoLines(Form.MLog), Form.Log().Lines());

  // Text the user types into the memo is part of the log; later lines go below it.
  Form.MLog->moveCursor(QTextCursor::End);
  QTest::keyClicks(Form.MLog, " and a note");
  Form.Log().Add("after the note");
  const auto Lines = Form.Log().Lines();
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[Lines.size() - 2], "second line and a note");
  EXPECT_EQ(Lines.back(), "after the note");
  EXPECT_EQ(MemoLines(Form.MLog), Lines);

  // A line holding line breaks stands as several lines in both.
  Form.Log().Add("one\ntwo");
  EXPECT_EQ(MemoLines(Form.MLog), Form.Log().Lines());
  // The log holds "one" and "two" as two lines, so the last one is "two".
  EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], "two");
}

TEST_F(FormTest, PendingMessagesAreProcessedWithoutTouchingTheRunsFloatingPointFlags) {
  TFields F;
  Fill(F);
  bool Fired = false;
  int Flags = -1;
  D.DuringDriver = [&] {
    // The timer fires only when ProcessMessages runs inside the driver, and its division by zero
    // raises a flag of its own.
    QTimer::singleShot(0, &Form, [&] {
      Fired = true;
      // volatile keeps the division from being worked out at compile time, so it raises the flag
      // when it runs.
      volatile double Zero = 0.0;
      volatile double Q = 1.0 / Zero;  // the window's own arithmetic
      (void)Q;
    });
    FPClear();
    FPRestoreFlags(fpfOverflow);  // pending in the run before the messages
    ProcessMessages();
    // Only the overflow flag set before the messages remains: the handler's division-by-zero flag
    // does not reach the run.
    Flags = FPTakeFlags();
  };
  Form.BtOK->click();
  EXPECT_TRUE(Fired);
  EXPECT_EQ(Flags, fpfOverflow);
}

// ---------------------------------------------------------------------------------------
// Whole runs through the form with the real drivers

TEST_F(FormTest, TrainThenUseTheClassicalModel) {
  TempDir Dir;
  // The data is copied into a fresh folder so that the base the picker derives, "heart50", also
  // lies there.
  const std::string Data = Dir / "heart50.svm";
  fs::copy_file(FixtureFile("heart50.svm"), Data);
  D.RealDrivers = true;

  // Train: the input picker proposes the output base.
  TFields F;
  Fill(F);
  D.Answers = {Data};
  Form.BtSVMfile->click();
  const std::string Base = Dir / "heart50";
  ASSERT_EQ(Form.EdOut->text().toStdString(), Base);
  Form.BtOK->click();
  // On failure the first error is printed; when Errors is empty this stream is never evaluated.
  ASSERT_TRUE(D.Errors.empty()) << D.Errors[0];
  {
    const TStringList& Log = Form.Log();
    EXPECT_TRUE(HasLine(Log, "Input file: " + Data));
    EXPECT_TRUE(HasLine(Log, "Number of training instances: 50"));
    EXPECT_TRUE(HasLineStartingWith(Log, "First LLt="));
    EXPECT_TRUE(HasLineStartingWith(Log, "Iter.: 1 LLmap="));
    EXPECT_EQ(Log[Log.Count() - 1], SSuccess);
    EXPECT_EQ(MemoLines(Form.MLog), Log.Lines());
  }
  EXPECT_TRUE(fs::exists(Base + ".xml"));
  // One line of responsibilities for each of the 50 rows.
  EXPECT_EQ(ReadLines(Base + "R.svm").size(), 50u);

  // Use it on the same rows, with the full outputs.
  Form.RGTrainUse->SetItemIndex(1);
  Form.EdModel->setText(QString::fromStdString(Base + ".xml"));
  Form.EdOut->setText(QString::fromStdString(Dir / "use1"));
  Form.CBSaveInfo->setChecked(true);
  // Lines from here on belong to the Use run, so checks on them ignore the training run's log.
  const int LinesBefore = Form.Log().Count();
  Form.BtOK->click();
  ASSERT_TRUE(D.Errors.empty()) << D.Errors[0];
  {
    const TStringList& Log = Form.Log();
    std::vector<std::string> Run(Log.Lines().begin() + LinesBefore, Log.Lines().end());
    TStringList RunLog;
    for (const auto& L : Run) RunLog.Add(L);
    EXPECT_TRUE(HasLine(RunLog, "Load model file: " + Base + ".xml"));
    EXPECT_TRUE(HasLine(RunLog, "Classical GTM"));
    EXPECT_TRUE(HasLine(RunLog, "Projection of data from file: " + Data));
    EXPECT_TRUE(HasLine(RunLog, "Output initial space coordinates requested"));
    EXPECT_TRUE(HasLineStartingWith(RunLog, "Likelyhood of projected data: "));
    // A projection reports no iterations.
    EXPECT_FALSE(HasLineStartingWith(RunLog, "Iter.: "));
    EXPECT_FALSE(HasLine(RunLog, "******************Reminder******************"));
    EXPECT_EQ(Run.back(), SSuccess);
  }
  EXPECT_EQ(ReadLines(Dir / "use1R.svm").size(), 50u);
  EXPECT_TRUE(fs::exists(Dir / "use1Prj.mat"));
  EXPECT_TRUE(fs::exists(Dir / "use1WPhi3D.mat"));
  EXPECT_TRUE(fs::exists(Dir / "use1Z3D.mat"));
  // Use mode writes the projection outputs but no model.
  EXPECT_FALSE(fs::exists(Dir / "use1.xml"));  // nothing is trained
}

TEST_F(FormTest, UseAMultinomialModel) {
  TempDir Dir;
  D.RealDrivers = true;
  TFields F;
  F.Mode = 1;
  F.Svm = FixtureFile("counts_d4.svm");
  F.Out = Dir / "mn";
  F.Model = FixtureFile("multinomial_d4_k4_m2.xml");
  Fill(F);
  Form.BtOK->click();
  ASSERT_TRUE(D.Errors.empty()) << D.Errors[0];
  const TStringList& Log = Form.Log();
  EXPECT_TRUE(HasLine(Log, "Multinomial GTM"));
  EXPECT_TRUE(HasLine(Log, "batch multinomial"));
  EXPECT_TRUE(HasLineStartingWith(Log, "Likelyhood of projected data: "));
  EXPECT_EQ(Log[Log.Count() - 1], SSuccess);
  // The counts fixture gives three lines of responsibilities.
  EXPECT_EQ(ReadLines(Dir / "mnR.svm").size(), 3u);
  EXPECT_TRUE(fs::exists(Dir / "mnPrj.mat"));
  EXPECT_FALSE(fs::exists(Dir / "mn.xml"));
}

// ---------------------------------------------------------------------------------------
// Requests the form refuses: the program goes on and the form keeps what the user typed

// Everything of the form the user sees or typed.
struct TFormState {
  std::vector<std::string> Texts;
  std::vector<bool> Enabled, Hidden;
  int Mode = 0, Pre = 0;
  bool Ticked = false;
  std::vector<std::string> Log;
  // The defaulted comparison checks every field, log included.
  friend bool operator==(const TFormState&, const TFormState&) = default;
};

// Line-edit texts and each control's enabled and hidden state are taken in Controls order, then
// the combo box text, the mode, the index and the tick are added.
TFormState StateOf(TFTrelvo& Form) {
  TFormState S;
  for (QWidget* W : Controls(Form)) {
    if (auto* E = qobject_cast<QLineEdit*>(W)) S.Texts.push_back(E->text().toStdString());
    S.Enabled.push_back(W->isEnabled());
    S.Hidden.push_back(W->isHidden());
  }
  S.Texts.push_back(Form.CBPreprocess->currentText().toStdString());
  S.Mode = Form.RGTrainUse->ItemIndex();
  S.Pre = Form.CBPreprocess->currentIndex();
  S.Ticked = Form.CBSaveInfo->isChecked();
  S.Log = Form.Log().Lines();
  return S;
}

// The files a run of base B would remove or write, all present before the request.
std::vector<std::string> PlantResultFiles(const std::string& B) {
  std::vector<std::string> Files;
  for (const char* Suffix : {"R.svm", "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat", "R.mat"}) {
    Files.push_back(B + Suffix);
    // Each file gets its own content, so a listing shows which ones were changed or removed.
    std::ofstream(Files.back()) << "earlier result " << Suffix << "\r\n";
  }
  return Files;
}

// Each entry is written as "name=bytes" and the list is sorted, so two listings compare names and
// contents whatever order the folder is iterated in.
std::vector<std::string> FolderListing(const fs::path& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir)) {
    std::ifstream In(E.path(), std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    Names.push_back(E.path().filename().string() + "=" + Bytes.str());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST_F(FormTest, OKOnTheFormAsItOpensKeepsTheProgramRunningAndTheFormUnchanged) {
  TempDir Dir;
  D.RealDrivers = true;
  const TFormState Before = StateOf(Form);
  // The form as it opens has an empty output base, and that is the first thing refused.
  Form.BtOK->click();
  // Nothing to name the results after yet.
  EXPECT_EQ(D.Messages, std::vector<std::string>{"ERROR: the output file name is missing."});
  EXPECT_TRUE(D.Drivers.empty());
  EXPECT_TRUE(D.Errors.empty());
  EXPECT_TRUE(D.Terminations.empty());
  EXPECT_EQ(StateOf(Form), Before);
  EXPECT_TRUE(Form.BtOK->isEnabled());

  // A newcomer picks the input file (the output base follows it) and presses OK with the
  // pre-processing still unchosen.
  const std::string Data = Dir / "heart50.svm";
  fs::copy_file(FixtureFile("heart50.svm"), Data);
  D.Answers = {Data};
  Form.BtSVMfile->click();
  const std::string Base = Dir / "heart50";
  ASSERT_EQ(Form.EdOut->text().toStdString(), Base);
  // Earlier results are planted under the derived base, so any removal by a started run would show
  // in the listing.
  PlantResultFiles(Base);
  const auto Files = FolderListing(Dir.Path());
  const TFormState Picked = StateOf(Form);
  D.Messages.clear();
  Form.BtOK->click();
  // The unchosen pre-processing is refused with its value of -1 before any driver runs.
  EXPECT_EQ(D.Messages, std::vector<std::string>{"ERROR: unsupported value for the preprocess option: -1\n"
                                                 "Choose a pre-processing in the list."});
  EXPECT_TRUE(D.Drivers.empty());
  EXPECT_TRUE(D.Errors.empty());
  EXPECT_TRUE(D.Terminations.empty());
  EXPECT_EQ(StateOf(Form), Picked);
  EXPECT_EQ(FolderListing(Dir.Path()), Files);  // nothing removed or written

  // Corrected, the same form runs.
  Form.CBPreprocess->setCurrentIndex(1);
  Form.BtOK->click();
  ASSERT_TRUE(D.Errors.empty()) << D.Errors[0];
  EXPECT_EQ(D.Drivers, std::vector<std::string>{"DoClassicGTM"});
  EXPECT_TRUE(fs::exists(Base + ".xml"));
  // The corrected request ran the driver, which removed the planted PC123.mat.
  EXPECT_FALSE(fs::exists(Base + "PC123.mat"));  // the run removed the earlier results
  EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], SSuccess);
}

TEST_F(FormTest, RequestsTheOptionsReportWouldRefuseDoNotStart) {
  TempDir Dir;
  D.RealDrivers = true;
  // A stored model with more RBF centres than nodes.
  const std::string BadModel = Dir / "m_gt_k.xml";
  {
    std::ifstream In(FixtureFile("multinomial_d4_k4_m2.xml"), std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string X = Text.str();
    // The first K="4" (five characters) becomes K="1", so the stored model has M=2 traits over a
    // single node.
    X.replace(X.find("K=\"4\""), 5, "K=\"1\"");
    std::ofstream(BadModel, std::ios::binary) << X;
  }
  struct TCase {
    const char* Name;
    TFields F;
    const char* Message;
  };
  TFields NodeCheck;
  NodeCheck.k = "10";
  NodeCheck.m = "20";
  TFields BothWrong = NodeCheck;
  BothWrong.Pre = -1;
  TFields EmptyOut;
  EmptyOut.Out = "";
  TFields UseEmptyOut;
  UseEmptyOut.Mode = 1;
  UseEmptyOut.Out = "";
  UseEmptyOut.Model = FixtureFile("multinomial_d4_k4_m2.xml");
  TFields UseBadModel;
  UseBadModel.Mode = 1;
  UseBadModel.Model = BadModel;
  const TCase Cases[] = {
      {"more traits than nodes", NodeCheck,
       "ERROR: the number of traits (RBF centres) M=20 must not exceed the number of nodes K=10."},
      {"the node check first", BothWrong,
       "ERROR: the number of traits (RBF centres) M=20 must not exceed the number of nodes K=10."},
      {"empty output name", EmptyOut, "ERROR: the output file name is missing."},
      {"empty output name in Use mode", UseEmptyOut, "ERROR: the output file name is missing."},
      {"stored model with more traits than nodes", UseBadModel,
       "ERROR: the number of traits (RBF centres) M=2 must not exceed the number of nodes K=1."},
  };
  const std::string Base = Dir / "run";
  PlantResultFiles(Base);
  // C is a copy, so its input and output fields can be set for each case.
  for (auto C : Cases) {
    SCOPED_TRACE(C.Name);
    D.Messages.clear();
    C.F.Svm = FixtureFile(C.F.Mode == 1 ? "counts_d4.svm" : "heart50.svm");
    // An empty output stays empty, and any other output is moved to the folder holding the planted
    // results.
    if (!C.F.Out.empty()) C.F.Out = Base;
    Fill(C.F);
    const auto Files = FolderListing(Dir.Path());
    const TFormState Before = StateOf(Form);
    Form.BtOK->click();
    EXPECT_EQ(D.Messages, std::vector<std::string>{C.Message});
    EXPECT_TRUE(D.Drivers.empty());
    EXPECT_TRUE(D.Errors.empty());
    EXPECT_TRUE(D.Terminations.empty());
    EXPECT_EQ(StateOf(Form), Before);
    EXPECT_EQ(FolderListing(Dir.Path()), Files);
    EXPECT_TRUE(Form.BtOK->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Refusals come before the busy cursor is set: none is left and none was shown over the
    // message box.
    EXPECT_FALSE(D.BusyAtDialog);
  }
  // A folder without a file name names no result file either.
  for (const std::string& Folder : {Dir.Path().string() + "/", Dir.Path().string() + "\\"}) {
    SCOPED_TRACE(Folder);
    D.Messages.clear();
    TFields F;
    F.Svm = FixtureFile("heart50.svm");
    F.Out = Folder;
    Fill(F);
    const auto Files = FolderListing(Dir.Path());
    Form.BtOK->click();
    EXPECT_EQ(D.Messages, std::vector<std::string>{"ERROR: the output file name is missing."});
    EXPECT_TRUE(D.Drivers.empty());
    EXPECT_EQ(FolderListing(Dir.Path()), Files);
  }
  // An empty output name writes nothing into the current folder either.
  EXPECT_FALSE(fs::exists(".xml"));
  EXPECT_FALSE(fs::exists("R.svm"));
}

TEST_F(FormTest, ARunShowsTheBusyCursorAndQuitSaysWhenTheProgramEnds) {
  TFields F;
  Fill(F);
  std::optional<Qt::CursorShape> InRun;
  int QuitLines = 0;
  D.DuringDriver = [&] {
    if (const QCursor* C = QGuiApplication::overrideCursor()) InRun = C->shape();
    Form.BtQuit->click();
    QCloseEvent Close;
    QApplication::sendEvent(&Form, &Close);
    // Quit is clicked twice and the window also gets a close request, yet the notice below must
    // appear only once.
    Form.BtQuit->click();
    for (const auto& L : Form.Log().Lines()) QuitLines += L == "Quit: the program ends when the run is done.";
  };
  Form.BtOK->click();
  EXPECT_EQ(InRun, Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QuitLines, 1);  // said once
  // The single termination, with code 0, comes after the run.
  EXPECT_EQ(D.Terminations, std::vector<int>{0});
  EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], SSuccess);

  // A run that fails gives the cursor back too, before its error dialog.
  D.Terminations.clear();
  // A driver that throws ERunError ends the request in the error dialog, shown after the cursor
  // has been given back.
  D.DuringDriver = [] { throw ERunError("ERROR: a failing driver"); };
  Form.BtOK->click();
  EXPECT_EQ(D.Errors, std::vector<std::string>{"ERROR: a failing driver"});
  EXPECT_FALSE(D.BusyAtDialog);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Failures end the request, not the window: the form, the log and the files on disk stay,
// and the next request works

// Writes Bytes as the file Path.
void WriteFile(const std::string& Path, const std::string& Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }

std::string Repeat(const std::string& Line, int Times) {
  std::string S;
  // Reserving first avoids growing the string again and again: 32768 copies of a ten-byte row make
  // 327 680 bytes.
  S.reserve(Line.size() * static_cast<size_t>(Times));
  for (int i = 0; i < Times; ++i) S += Line;
  return S;
}

// A training of heart50 under Base that takes a moment only.
FormTest::TFields GoodTraining(const std::string& Base) {
  FormTest::TFields F;
  F.Svm = FixtureFile("heart50.svm");
  F.Out = Base;
  F.k = "16";
  F.m = "4";
  F.n = "3";
  return F;
}

std::string FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Removes the files of Dir whose names start with Prefix.
void RemoveFilesStartingWith(const fs::path& Dir, const std::string& Prefix) {
  // Paths are collected first and removed afterwards, so the folder does not change while it is
  // being iterated.
  std::vector<fs::path> Doomed;
  for (const auto& E : fs::directory_iterator(Dir))
    if (E.path().filename().string().rfind(Prefix, 0) == 0) Doomed.push_back(E.path());
  for (const auto& P : Doomed) fs::remove(P);
}

TEST_F(FormTest, AFailingRequestEndsAloneAndTheNextOneWorks) {
  // The inputs apart from the results, so that a failure shows only what a run wrote.
  TempDir Dir, In;
  D.RealDrivers = true;
  const std::string Base = Dir / "run";
  // One empty file, 32768 rows, a descriptor numbered 32768 and a zero-size model: each is one
  // past or short of what a run takes.
  WriteFile(In / "empty.svm", "");
  WriteFile(In / "rows.svm", Repeat("1 1:1 2:3\n", 32768));
  WriteFile(In / "wide.svm", "1 1:1 32768:2\n2 1:2\n");
  WriteFile(In / "zero.xml", kZeroSizeModel);
  // A classical model to use, and the blocks its projection of heart50 appends to the
  // data-coordinate files: the full disks below fill up within them.
  Fill(GoodTraining(In / "heart"));
  Form.BtOK->click();
  TFields Ref = GoodTraining(In / "ref");
  Ref.Mode = 1;
  Ref.Model = In / "heart.xml";
  Ref.Tick = true;
  Fill(Ref);
  Form.BtOK->click();
  ASSERT_TRUE(D.Errors.empty() && D.Fatals.empty() && D.Messages.empty());
  const std::string ZBlock = FileBytes(In / "refZ.mat"), Z3DBlock = FileBytes(In / "refZ3D.mat");
  const long long Z = static_cast<long long>(ZBlock.size()), Z3D = static_cast<long long>(Z3DBlock.size());
  // The model's size lets one case fill the disk halfway through writing it.
  const long long Model = static_cast<long long>(fs::file_size(In / "heart.xml"));
  ASSERT_GT(Z, 1);
  ASSERT_GT(Z3D, 1);

  enum EShown { Message, Error, Fatal };
  struct TCase {
    const char* Name;
    int Mode;
    std::string Svm, Out, Model;
    EShown Shown;
    std::string Text;
    // True when the earlier responsibilities file is gone and the log warns of it.
    bool CleanupRan;          // the driver removed the earlier results before it failed
    bool Tick = false;        // "Save full informations"
    long long SpaceLeft = -1; // bytes the disk takes during the request; -1: no limit
    int OpenErrno = 0;        // the disk takes no new file
  };
  const std::string Counts = FixtureFile("counts_d4.svm");
  const std::string Heart = FixtureFile("heart50.svm");
  const std::string Used = In / "heart.xml";
  const std::string NoSpace = "\nNo space left on device";
  const auto Unwritten = [&](const std::string& Suffix) {
    return "Unable to write file \"" + Base + Suffix + "\"" + NoSpace;
  };
  const TCase Cases[] = {
      {"training into a missing folder", 0, Heart, Dir / "missing/run", "", Error,
       "Unable to create file \"" + (Dir / "missing/run") + ".xml\"\nNo such file or directory", false},
      {"projection into a missing folder", 1, Counts, Dir / "missing/run", FixtureFile("multinomial_d4_k4_m2.xml"),
       Error, "Unable to create file \"" + (Dir / "missing/run") + "R.svm\"\nNo such file or directory", false},
      {"empty training file", 0, In / "empty.svm", Base, "", Fatal,
       "ERROR TGTMFull.DimMean: input space dimension D not set.", true},
      {"more than 32 767 rows", 0, In / "rows.svm", Base, "", Fatal,
       "ERROR: dataset size (32768) over the maximum allowed (32767)", true},
      {"more than 32 767 descriptors", 0, In / "wide.svm", Base, "", Fatal,
       "ERROR: number of attributes (32768) over the maximum allowed (32767)", true},
      {"model file with a zero size", 1, Counts, Base, In / "zero.xml", Fatal,
       "ERROR TGTMFull.DimMean: input space dimension D not set.", true},
      {"unknown model type", 1, Counts, Base, FixtureFile("unknown_type.xml"), Error,
       "ERROR: GTM type not recognized\nThe model file \"" + FixtureFile("unknown_type.xml") +
           "\" is neither a classical nor a multinomial model.",
       false},
      {"full disk that takes no new file", 0, Heart, Base, "", Error,
       "Unable to create file \"" + Base + ".xml\"" + NoSpace, false, false, -1, ENOSPC},
      {"full disk at the first byte of the model", 0, Heart, Base, "", Error, Unwritten(".xml"), true, false, 0},
      {"full disk halfway through the model", 0, Heart, Base, "", Error, Unwritten(".xml"), true, false, Model / 2},
      {"full disk at the first byte of the Z block", 1, Heart, Base, Used, Error, Unwritten("Z.mat"), true, true, 0},
      // Both blocks go to temporary files first, then both are appended; the Z block is
      // cut off again when the Z3D block fails, so that the two files stay paired.
      {"full disk halfway through the append of the Z block", 1, Heart, Base, Used, Error, Unwritten("Z.mat"), true,
       true, Z + Z3D + Z / 2},
      {"full disk halfway through the append of the Z3D block", 1, Heart, Base, Used, Error, Unwritten("Z3D.mat"),
       true, true, 2 * Z + Z3D + Z3D / 2},
  };
  const std::string EarlierZ = "earlier Z block\r\n", EarlierZ3D = "earlier Z3D block\r\n";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    D.Messages.clear();
    D.Errors.clear();
    D.Fatals.clear();
    D.BusyAtDialog = false;
    // Each case starts from the same four earlier files under the base.
    WriteFile(Base + ".xml", "an earlier model\r\n");
    WriteFile(Base + "R.svm", "earlier responsibilities\r\n");
    WriteFile(Base + "Z.mat", EarlierZ);
    WriteFile(Base + "Z3D.mat", EarlierZ3D);
    const auto Before = FolderListing(Dir.Path());
    TFields F = GoodTraining(C.Out);
    F.Mode = C.Mode;
    F.Svm = C.Svm;
    F.Model = C.Model;
    F.Tick = C.Tick;
    Fill(F);
    const TFormState Form0 = StateOf(Form);
    // A case with no limit on space and no open error runs without the fault layer.
    const bool FullDisk = C.SpaceLeft >= 0 || C.OpenErrno != 0;
    TFaultyFileLayer Disk;
    Disk.SpaceLeft = C.SpaceLeft;
    Disk.OpenErrno = C.OpenErrno;
    {
      // The fault layer is active only for this click; its scope ends before the checks and the
      // retry below.
      std::optional<TScopedFileLayer> Faults;
      if (FullDisk) Faults.emplace(Disk);
      Form.BtOK->click();
    }

    const std::vector<std::string> Expected{C.Text};
    // Exactly one dialog is expected, and only of the kind the case names.
    EXPECT_EQ(D.Messages, C.Shown == Message ? Expected : std::vector<std::string>{});
    EXPECT_EQ(D.Errors, C.Shown == Error ? Expected : std::vector<std::string>{});
    EXPECT_EQ(D.Fatals, C.Shown == Fatal ? Expected : std::vector<std::string>{});
    EXPECT_FALSE(D.BusyAtDialog);
    EXPECT_TRUE(D.Terminations.empty());
    // The form as it was, the log only longer.
    TFormState Form1 = StateOf(Form);
    ASSERT_GE(Form1.Log.size(), Form0.Log.size());
    EXPECT_TRUE(std::equal(Form0.Log.begin(), Form0.Log.end(), Form1.Log.begin()));
    TStringList Added;
    for (size_t i = Form0.Log.size(); i < Form1.Log.size(); ++i) Added.Add(Form1.Log[i]);
    EXPECT_FALSE(HasLine(Added, SSuccess));
    // With the log set aside, the form must match the state it had before the request.
    Form1.Log = Form0.Log;
    EXPECT_EQ(Form1, Form0);
    EXPECT_TRUE(Form.BtOK->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // On disk: the earlier model and data-coordinate files as they were, no temporary
    // file; the earlier results removed only by a driver that had begun, which says so in
    // the log.
    auto After = Before;
    // A driver that had begun removed runR.svm before it failed; every other earlier file stays
    // byte for byte, and no temporary file is left.
    if (C.CleanupRan) After.erase(std::find(After.begin(), After.end(), "runR.svm=earlier responsibilities\r\n"));
    EXPECT_EQ(FolderListing(Dir.Path()), After);
    EXPECT_EQ(HasLine(Added, "WARNING: File " + Base + "R.svm is deleted"), C.CleanupRan);
    if (FullDisk) {
      // Every file the run opened was closed, even on failure.
      EXPECT_EQ(Disk.OpenFiles, 0);
      if (C.SpaceLeft >= 0) {
        // A SpaceLeft of 0 after the request shows that the limit was reached, so the case failed
        // at the point it names.
        EXPECT_EQ(Disk.SpaceLeft, 0) << "the disk did not fill up";
      }
      // Room again: the same request works, and appends after the old content.
      Form.BtOK->click();
      EXPECT_EQ(D.Errors, Expected);
      EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], SSuccess);
      // The data-coordinate files got exactly one new block, after the earlier bytes, and only
      // when the full outputs were asked for.
      EXPECT_EQ(FileBytes(Base + "Z.mat"), EarlierZ + (C.Tick ? ZBlock : ""));
      EXPECT_EQ(FileBytes(Base + "Z3D.mat"), EarlierZ3D + (C.Tick ? Z3DBlock : ""));
      // Only a training writes a new model, which starts with the XML declaration; in Use mode the
      // earlier model text stays.
      EXPECT_EQ(FileBytes(Base + ".xml").rfind("<?xml ", 0) == 0, C.Mode == 0);
      RemoveFilesStartingWith(Dir.Path(), "run");
    }

    // The window goes on.
    const int Lines = Form.Log().Count();
    Fill(GoodTraining(Dir / "good"));
    Form.BtOK->click();
    // Still only the case's own dialog: the good training adds none.
    EXPECT_TRUE(D.Errors.size() + D.Fatals.size() + D.Messages.size() == 1u);
    EXPECT_GT(Form.Log().Count(), Lines);
    EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], SSuccess);
    EXPECT_EQ(ReadLines(Dir / "goodR.svm").size(), 50u);
    fs::remove(Dir / "good.xml");
    fs::remove(Dir / "goodR.svm");
  }
}

TEST_F(FormTest, ReadOnlyOutputFolderEndsTheRequestBeforeAnythingIsRemoved) {
  TempDir Dir;
  D.RealDrivers = true;
  const fs::path Locked = Dir.Path() / "locked";
  fs::create_directories(Locked);
  const std::string Base = (Locked / "run").string();
  WriteFile(Base + "R.svm", "earlier responsibilities\r\n");
  const auto Before = FolderListing(Locked);
  {
    // The folder is read-only only inside this scope; after it, the same folder could be written
    // again.
    TReadOnlyFolder ReadOnly(Locked.string());
    // Where the folder cannot be made read-only, the test is skipped rather than passed.
    if (!ReadOnly.WhyNot().empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.WhyNot();
    Fill(GoodTraining(Base));
    Form.BtOK->click();
    EXPECT_EQ(D.Errors, std::vector<std::string>{"Unable to create file \"" + Base + ".xml\"\n" + ReadOnly.Reason()});
    // The model file cannot be created, and the run stops before removing the earlier
    // responsibilities.
    EXPECT_EQ(FolderListing(Locked), Before);
  }
  Fill(GoodTraining(Dir / "good"));
  Form.BtOK->click();
  EXPECT_EQ(Form.Log()[Form.Log().Count() - 1], SSuccess);
}

// ---------------------------------------------------------------------------------------
// What the user sees during and after a run

TEST_F(FormTest, FocusStaysOnOKAfterARunNeverOnQuit) {
  TFields F;
  Fill(F);
  Form.show();
  Form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  Form.BtOK->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), Form.BtOK);
  std::vector<std::string> FocusInRun;
  // During each run the focus is recorded, and it lies on the memo.
  D.DuringDriver = [&] { FocusInRun.push_back(NameOf(QApplication::focusWidget())); };
  // Space on OK, then Space again where the focus is: a second request, not the end.
  QTest::keyClick(Form.BtOK, Qt::Key_Space);
  EXPECT_EQ(NameOf(QApplication::focusWidget()), "BtOK");
  // Space lands on OK again, so it starts a second request instead of pressing Quit.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(FocusInRun, (std::vector<std::string>{"MLog", "MLog"}));
  EXPECT_EQ(D.Drivers.size(), 2u);
  EXPECT_TRUE(D.Terminations.empty());
  EXPECT_EQ(NameOf(QApplication::focusWidget()), "BtOK");

  // A refused request and a failed one give it back too.
  Form.Edm->setText("many");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(D.Messages.size(), 1u);
  EXPECT_EQ(NameOf(QApplication::focusWidget()), "BtOK");
  Form.Edm->setText("1");
  D.DuringDriver = [] { throw ERunError("ERROR: a failing driver"); };
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(D.Errors, std::vector<std::string>{"ERROR: a failing driver"});
  EXPECT_EQ(NameOf(QApplication::focusWidget()), "BtOK");
  EXPECT_TRUE(D.Terminations.empty());
}

TEST_F(FormTest, TheTitleShowsThePhaseOfARunAndTheLogIsUnchanged) {
  TempDir Dir;
  D.RealDrivers = true;
  Fill(GoodTraining(Dir / "heart"));
  struct TTitle {
    std::string Text;
    bool Busy;
  };
  std::vector<TTitle> Titles;
  // Each title change is recorded together with whether the busy cursor was set at that moment.
  QObject::connect(&Form, &QWidget::windowTitleChanged, &Form, [&](const QString& T) {
    Titles.push_back({T.toStdString(), QGuiApplication::overrideCursor() != nullptr});
  });
  Form.BtOK->click();
  ASSERT_TRUE(D.Errors.empty()) << D.Errors[0];
  // At least one phase (the first is always shown), under the busy cursor; the drivers'
  // phases themselves are the engine's and tested there.
  ASSERT_GE(Titles.size(), 2u);
  for (size_t i = 0; i + 1 < Titles.size(); ++i) {
    EXPECT_EQ(Titles[i].Text.rfind("Trelvo - ", 0), 0u) << Titles[i].Text;
    // "Trelvo - " is 9 characters, so each phase title has some text after the prefix.
    EXPECT_GT(Titles[i].Text.size(), 9u);
    EXPECT_TRUE(Titles[i].Busy) << Titles[i].Text;
  }
  // The last change puts the plain title back.
  EXPECT_EQ(Titles.back().Text, "Trelvo");
  EXPECT_EQ(Form.windowTitle().toStdString(), "Trelvo");
  // The phases are not log lines.
  for (const auto& L : Form.Log().Lines())
    for (const auto& T : Titles) EXPECT_NE("Trelvo - " + L, T.Text);
}

// ---------------------------------------------------------------------------------------
// trelvo-run makes the window's request: the same log and the same files, byte for byte

std::vector<std::string> OutLines(const std::string& Out) {
  std::vector<std::string> Lines;
  std::istringstream In(Out);
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  return Lines;
}

// Every path under Folder written as "<dir>".
std::vector<std::string> Relative(std::vector<std::string> Lines, const std::string& Folder) {
  for (auto& L : Lines)
    for (size_t P; (P = L.find(Folder)) != std::string::npos;) L.replace(P, Folder.size(), "<dir>");
  return Lines;
}

TEST_F(FormTest, TrelvoRunWritesTheWindowsFilesAndLog) {
  TempDir Win, Cli;
  D.RealDrivers = true;
  // Both folders get the same inputs under the same names, so their listings can match byte for
  // byte.
  for (const TempDir* T : {&Win, &Cli}) {
    fs::copy_file(FixtureFile("heart50.svm"), *T / "heart50.svm");
    fs::copy_file(FixtureFile("counts_d4.svm"), *T / "counts.svm");
    fs::copy_file(FixtureFile("multinomial_d4_k4_m2.xml"), *T / "mn.xml");
  }
  struct TCase {
    const char* Name;
    std::function<TFields(const TempDir&)> Window;  // the form's values (nothing: the layer's run)
    std::function<TRunForm(const TempDir&)> Layer;
    std::function<std::vector<std::string>(const TempDir&)> Args;
  };
  // The order matters: the classical projection uses the heart.xml that the classical training
  // wrote in the same folder.
  const TCase Cases[] = {
      {"classical training",
       [](const TempDir& T) {
         TFields F = GoodTraining(T / "heart");
         F.Svm = T / "heart50.svm";
         F.n = "5";
         F.Tick = true;
         return F;
       },
       nullptr,
       [](const TempDir& T) {
         return std::vector<std::string>{"train", "--input", T / "heart50.svm", "--output", T / "heart", "--samples",
                                         "16", "--traits", "4", "--iterations", "5", "--preprocess", "standardize",
                                         "--save-full"};
       }},
      {"classical projection",
       [](const TempDir& T) {
         TFields F;
         F.Mode = 1;
         F.Svm = T / "heart50.svm";
         F.Out = T / "use";
         F.Model = T / "heart.xml";
         // -1 leaves the pre-processing unchosen, which a projection accepts.
         F.Pre = -1;
         F.Tick = true;
         return F;
       },
       nullptr,
       [](const TempDir& T) {
         return std::vector<std::string>{"use", "--input", T / "heart50.svm", "--output", T / "use",
                                         "--model", T / "heart.xml", "--save-full"};
       }},
      {"multinomial projection",
       [](const TempDir& T) {
         TFields F;
         F.Mode = 1;
         F.Svm = T / "counts.svm";
         F.Out = T / "mnuse";
         F.Model = T / "mn.xml";
         return F;
       },
       nullptr,
       [](const TempDir& T) {
         return std::vector<std::string>{"use", "--input", T / "counts.svm", "--model", T / "mn.xml", "--output",
                                         T / "mnuse"};
       }},
      // The window trains no multinomial model: the layer stands in for it.
      {"multinomial training", nullptr,
       [](const TempDir& T) {
         TRunForm F;
         F.SVMFile = T / "counts.svm";
         F.OutputFile = T / "counts";
         F.GTMType = MULTINOMIAL;
         F.NSamples = "9";
         F.NCenters = "4";
         F.NIter = "4";
         return F;
       },
       [](const TempDir& T) {
         // The output base defaults to the input without its extension.
         return std::vector<std::string>{"train", "--type", "multinomial", "--input", T / "counts.svm", "--samples",
                                         "9", "--traits", "4", "--iterations", "4"};
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    D.Errors.clear();
    D.Fatals.clear();
    D.Messages.clear();
    // Each program run starts the generator afresh.
    RandomSeed(0);
    const int From = Form.Log().Count();
    std::vector<std::string> WindowLog;
    if (C.Window) {
      Fill(C.Window(Win));
      Form.BtOK->click();
      WindowLog.assign(Form.Log().Lines().begin() + From, Form.Log().Lines().end());
    } else {
      TStringList Log;
      // Requests the window cannot make go through the same conversion and RunRequest that the
      // form uses.
      const TFormOptions R = FormToOptions(C.Layer(Win), WindowFieldNames());
      ASSERT_EQ(R.Refusal, "");
      RunRequest(R.Options, Log);
      WindowLog = Log.Lines();
    }
    ASSERT_TRUE(D.Errors.empty() && D.Fatals.empty() && D.Messages.empty());
    ASSERT_EQ(WindowLog.back(), SSuccess);

    // The trelvo-run program runs on the other folder; it must succeed and write nothing to
    // standard error.
    const TProgramRun Run = RunProgram(TRELVO_RUN, C.Args(Cli));
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Err, "");
    std::vector<std::string> RunLog = OutLines(Run.Out);
    // The model's own line on standard output, where the window has it too.
    std::erase_if(RunLog, [](const std::string& L) { return L.rfind("Default RBF width value: ", 0) == 0; });
    EXPECT_EQ(Relative(RunLog, Cli.Path().string()), Relative(WindowLog, Win.Path().string()));
    EXPECT_EQ(FolderListing(Cli.Path()), FolderListing(Win.Path()));
  }
  // Every driver wrote something: the listings are not empty alike.
  EXPECT_GE(FolderListing(Win.Path()).size(), 15u);
}

}  // namespace
