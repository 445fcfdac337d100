/*
 * Builds and runs the Wistane map window: four file pickers, the map chart, the molecule picture,
 * record navigation, layer boxes, a size track bar and a log. OK reads the chosen files into a
 * fresh TWistaneMap while the window stays responsive, and only then hands the map's sources,
 * matrices and SD lines to the form, which shows them. Every button, box and chart click runs
 * through Guarded, so that a failure becomes a dialog instead of leaving a Qt handler. A record
 * change (MolChange) copies that record's SD lines, draws its molecule, moves the marker onto its
 * projection point and sizes one bubble per node from its responsibility row. Choosing an SD field
 * colours each projection bubble, and the current record's node bubbles, by the rank of its value
 * among that field's distinct values.
 */
#include "Wistane/UnitWistane.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "KESTOKernel/numerics/ulinalg.h"
#include "Molecule/UnitMolDrawQt.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Platform/qt/QtHooks.h"
#include "Wistane/UBubbleSeries.h"
#include "Wistane/UWistaneChart.h"

// The one window of the program; the destructor resets it when it is this window.
TFormWistane* FormWistane = nullptr;

// ---------------------------------------------------------------------------------------
// Colours

const TColor CMyColors[5][5] = {
    {0x000000, 0x808080, 0x808080, 0x808080, 0x808080},
    {0x000000, 0xFFFFFF, 0x808080, 0x808080, 0x808080},
    {0x000000, 0x808080, 0xFFFFFF, 0x808080, 0x808080},
    {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x808080},
    {0x000000, 0x808080, 0x808080, 0xC0C0C0, 0xFFFFFF},
};

// Colour of the Rank-th of N sorted distinct values, Rank from 1: up to five values take row N - 1
// of CMyColors, more take an even grey ramp.
TColor RankColor(int N, int Rank) {
  // A rank outside 1..N (and any N below 1) names no colour and fails instead of reading outside
  // the table.
  if (N < 1 || Rank < 1 || Rank > N) RaiseError("ERROR: colour rank " + std::to_string(Rank) + " of " +
                                                std::to_string(N) + " distinct values does not exist");
  if (N <= 5) return CMyColors[N - 1][Rank - 1];
  // Rank 1 gives 0 and rank N gives 255; for N = 6 and Rank = 3, 255 * 2 / 5 = 102. N > 5 here, so
  // N - 1 is never 0.
  const auto G = static_cast<TColor>(std::lround(255.0 * (Rank - 1) / (N - 1)));
  // The same byte in all three colour channels, so every step of the ramp is a grey.
  return G | (G << 8) | (G << 16);
}

// ---------------------------------------------------------------------------------------
// Texts

std::string QtFileFilter(const std::string& Filter) {
  // Turns a "Name|patterns|Name|patterns" filter into Qt's "Name (p1 p2);;Name (p)";
  // "XML|*.xml;*.xml|All|*.*" becomes "XML (*.xml);;All (*)".
  std::vector<std::string> Parts;
  size_t From = 0;
  while (true) {
    const size_t Bar = Filter.find('|', From);
    // Splits at every "|", keeping empty parts so that names and pattern lists stay paired by
    // position.
    Parts.push_back(Filter.substr(From, Bar == std::string::npos ? std::string::npos : Bar - From));
    if (Bar == std::string::npos) break;
    From = Bar + 1;
  }
  std::string Out;
  // Takes parts two at a time (name, patterns); an odd last part has no patterns and is dropped.
  for (size_t i = 0; i + 1 < Parts.size(); i += 2) {
    std::vector<std::string> Patterns;
    size_t F = 0;
    const std::string& P = Parts[i + 1];
    // The <= lets a trailing ";" produce one last empty pattern, which the empty check below
    // drops.
    while (F <= P.size()) {
      const size_t Semi = P.find(';', F);
      std::string Pat = P.substr(F, Semi == std::string::npos ? std::string::npos : Semi - F);
      if (Pat == "*.*") Pat = "*";  // every file, also one without an extension
      // Repeated patterns ("*.xml;*.xml") are listed once, in their first order.
      if (!Pat.empty() && std::find(Patterns.begin(), Patterns.end(), Pat) == Patterns.end())
        Patterns.push_back(Pat);
      if (Semi == std::string::npos) break;
      F = Semi + 1;
    }
    if (!Out.empty()) Out += ";;";
    Out += Parts[i] + " (";
    for (size_t k = 0; k < Patterns.size(); ++k) Out += (k ? " " : "") + Patterns[k];
    Out += ")";
  }
  return Out;
}

// ---------------------------------------------------------------------------------------
// Sorted text list

namespace {

// The order does not follow the user's locale: the colours of a map are the same on every
// machine.
const QCollator& TextCollator() {
  // Built once on first use; the C locale and case-insensitive comparison give the same order, and
  // so the same colour ranks, everywhere.
  static const QCollator C = [] {
    QCollator Q{QLocale::c()};
    Q.setCaseSensitivity(Qt::CaseInsensitive);
    Q.setNumericMode(false);
    return Q;
  }();
  return C;
}

// Negative, zero or positive as A sorts before, equal to or after B under the shared collator.
int CompareText(const std::string& A, const std::string& B) {
  return TextCollator().compare(QString::fromStdString(A), QString::fromStdString(B));
}

}  // namespace

// Binary insertion into the sorted items; a string equal under the collator (such as a case
// variant) is not added again, and the index of the existing entry is returned, so the first
// spelling stays.
int TSortedTextList::Add(const std::string& S) {
  auto It = std::lower_bound(FItems.begin(), FItems.end(), S,
                             [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
  // Equal under the collator, not byte for byte: "abc" finds an existing "ABC".
  if (It != FItems.end() && CompareText(*It, S) == 0) return static_cast<int>(It - FItems.begin());
  It = FItems.insert(It, S);
  return static_cast<int>(It - FItems.begin());
}

// Index of S under the same case-insensitive comparison as Add, or -1 when no entry compares
// equal.
int TSortedTextList::IndexOf(const std::string& S) const {
  auto It = std::lower_bound(FItems.begin(), FItems.end(), S,
                             [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
  if (It != FItems.end() && CompareText(*It, S) == 0) return static_cast<int>(It - FItems.begin());
  return -1;
}

const std::string& TSortedTextList::operator[](int Index) const {
  // Out-of-range indices fail with the list-index error instead of reading outside FItems.
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

// ---------------------------------------------------------------------------------------
// Standard dialogs

TWistaneDialogs TWistaneDialogs::Standard() {
  TWistaneDialogs D;
  // An empty name from the dialog means the user cancelled, reported as no value; a chosen name
  // comes back with the platform's separators.
  D.OpenFile = [](QWidget* Parent, const std::string& Filter) -> std::optional<std::string> {
    const QString F = QFileDialog::getOpenFileName(Parent, QString(), QString(),
                                                   QString::fromStdString(QtFileFilter(Filter)));
    if (F.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(F).toStdString();
  };
  D.MessageBox = [](QWidget* Parent, const std::string& Text) { ShowQtMessage(Parent, Text); };
  D.FatalMessage = ShowQtFatalMessage;
  D.ErrorDialog = [](QWidget* Parent, const std::string& Text) { return ShowQtErrorDialog(Parent, Text); };
  D.Terminate = RequestQtEnd;
  return D;
}

// ---------------------------------------------------------------------------------------
// The form

const char* const TFormWistane::SFilterXML = "XML|*.xml;*.xml|All|*.*";
const char* const TFormWistane::SFilterPrj = "MAT|*.mat;*.MAT|All|*.*";
const char* const TFormWistane::SFilterR = "SVM|*.svm;*.SVM|All|*.*";
const char* const TFormWistane::SFilterSDF = "SDF|*.sdf;*.SDF|All|*.*";

namespace {

// False for an empty name, a missing path and anything but a regular file; the error code keeps
// the filesystem call from throwing.
bool FileExists(const std::string& Name) {
  if (Name.empty()) return false;
  std::error_code Ec;
  return std::filesystem::is_regular_file(std::filesystem::path(Name), Ec);
}

std::string Text(const QLineEdit* E) { return E->text().toStdString(); }

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

// The field box's tooltip, extended by UpdatePropHint with the chosen field's full name.
const char* const SPropHint = "Choose the SDF field to color the plots according to the field value.";

}  // namespace

// The order matters: CreateControls fills the placements that LayOut scales, signals are connected
// only once the controls exist, and FormCreate sizes the molecule image from the laid-out picture.
TFormWistane::TFormWistane(TWistaneDialogs Dialogs, QWidget* Parent) : QWidget(Parent), FDialogs(std::move(Dialogs)) {
  setObjectName(QStringLiteral("FormWistane"));
  setWindowTitle(QStringLiteral("KESTO/Wistane"));
  FScale = DesignScale(this);

  CreateControls();
  resize(static_cast<int>(std::lround(DesignWidth * FScale)), static_cast<int>(std::lround(DesignHeight * FScale)));
  // The design is the smallest layout in which no control covers another.
  setMinimumSize(size());
  // Initial screen position of the design, scaled like every other design coordinate.
  move(static_cast<int>(std::lround(232 * FScale)), static_cast<int>(std::lround(204 * FScale)));
  LayOut();
  Connect();
  FormCreate();
}

TFormWistane::~TFormWistane() {
  // The chart's series read the sources, which go before the child widgets would.
  delete ChGTMLatent;
  ChGTMLatent = nullptr;
  FormDestroy();
  if (FormWistane == this) FormWistane = nullptr;
}

void TFormWistane::CreateControls() {
  auto MakeLabel = [&](const char* Name, const char* Caption) { return NamedLabel(this, Name, Caption); };
  auto MakeEdit = [&](const char* Name, const char* Hint, const char* TextHint) {
    auto* E = NamedEdit(this, Name, "");
    E->setToolTip(QString::fromLatin1(Hint));
    E->setPlaceholderText(QString::fromLatin1(TextHint));
    return E;
  };
  auto MakeButton = [&](const char* Name, const char* Caption) { return NamedButton(this, Name, Caption); };
  // Navigation buttons start hidden and disabled; ShowMap shows and enables them once an SD file
  // is loaded.
  auto MakeBitBtn = [&](const char* Name, const char* Hint, QStyle::StandardPixmap Glyph) {
    auto* B = NamedButton(this, Name, "");
    B->setToolTip(QString::fromLatin1(Hint));
    B->setIcon(style()->standardIcon(Glyph));  // the icon has its own disabled look
    B->setVisible(false);
    B->setEnabled(false);
    return B;
  };

  LblXML = MakeLabel("LblXML", "GTM Model (XML format)");
  EdtXML = MakeEdit("EdtXML", "File name of the GTM model (XML format)", "Choose a GTM Model file...");
  BtXML = MakeButton("BtXML", "...");
  LblPrj = MakeLabel("LblPrj", "Projection coordinates (MAT format)");
  EdtPrj = MakeEdit("EdtPrj", "File name of the projections. The file name is <basename>Prj.mat.",
                    "Choose a PRJ.mat file...");
  BtPrj = MakeButton("BtPrj", "...");
  LblR = MakeLabel("LblR", "Responsibility file (SVM format)");
  EdtR = MakeEdit("EdtR", "Name of the responsibility file. The name should be <basename>R.svm.",
                  "Choose an R.SVM file...");
  BtR = MakeButton("BtR", "...");
  LblSDF = MakeLabel("LblSDF", "Molecular structure file (SDF format)");
  EdtSDF = MakeEdit("EdtSDF", "Chemical structure file name in SDF format corresponding to the ploted GTM data.",
                    "Choose an SDF file...");
  BtSDF = MakeButton("BtSDF", "...");

  ImageMol = new QLabel(this);
  Named(ImageMol, "ImageMol");
  ImageMol->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  LblMolRec = MakeLabel("LblMolRec", "Looking at Record:");
  {
    QFont F(QStringLiteral("Arial"));
    F.setPixelSize(std::max(1, static_cast<int>(std::lround(12 * FScale))));
    LblMolRec->setFont(F);
    QPalette P = LblMolRec->palette();
    P.setColor(QPalette::WindowText, Qt::black);
    LblMolRec->setPalette(P);
  }
  LblMolRec->setVisible(false);

  CBProp = new QComboBox(this);
  Named(CBProp, "CBProp");
  // A choice from the list only: typed text would name no field.
  CBProp->setEditable(false);
  CBProp->setPlaceholderText(QStringLiteral("SDF Field"));
  CBProp->setCurrentIndex(-1);
  CBProp->setToolTip(QString::fromLatin1(SPropHint));

  MaskEditGoto = new QLineEdit(this);
  Named(MaskEditGoto, "MaskEditGoto");
  // At most six digits: record numbers up to 999999, typed 1-based; BitBtnGoToClick turns them
  // into a record index.
  MaskEditGoto->setMaxLength(6);
  MaskEditGoto->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), MaskEditGoto));
  MaskEditGoto->setToolTip(QStringLiteral("Go to Record"));
  {
    QFont F(QStringLiteral("MS Sans Serif"));
    F.setPixelSize(std::max(1, static_cast<int>(std::lround(13 * FScale))));
    MaskEditGoto->setFont(F);
  }
  MaskEditGoto->setVisible(false);
  MaskEditGoto->setEnabled(false);

  BitBtnFirst = MakeBitBtn("BitBtnFirst", "First Mol", QStyle::SP_MediaSkipBackward);
  BitBtnLeft = MakeBitBtn("BitBtnLeft", "Previous Mol", QStyle::SP_MediaSeekBackward);
  BitBtnGoTo = MakeBitBtn("BitBtnGoTo", "Go to Record", QStyle::SP_DialogApplyButton);
  BitBtnRight = MakeBitBtn("BitBtnRight", "Next Mol", QStyle::SP_MediaSeekForward);
  BitBtnLast = MakeBitBtn("BitBtnLast", "Last Mol", QStyle::SP_MediaSkipForward);

  CreateChart();

  CGPlots = new QGroupBox(QStringLiteral("Choose your plots"), this);
  Named(CGPlots, "CGPlots");
  CGPlots->setToolTip(QStringLiteral("Select the plots to display"));
  {
    auto* Grid = new QGridLayout(CGPlots);
    Grid->setContentsMargins(4, 0, 2, 0);
    Grid->setHorizontalSpacing(4);
    const char* Items[4] = {"Traits", "Samples", "Projections", "Responsibilities"};
    for (int i = 0; i < 4; ++i) {
      CGPlotsItems[static_cast<size_t>(i)] = new QCheckBox(QString::fromLatin1(Items[i]), CGPlots);
      CGPlotsItems[static_cast<size_t>(i)]->setObjectName(QStringLiteral("CGPlotsItem%1").arg(i));
      Grid->addWidget(CGPlotsItems[static_cast<size_t>(i)], 0, i);
    }
  }

  TBSize = new QSlider(Qt::Horizontal, this);
  Named(TBSize, "TBSize");
  // The projection bubbles' size factor, 1 to 5; LoadWistaneMap reads it on OK, so a change takes
  // effect only on the next load.
  TBSize->setRange(1, 5);
  TBSize->setValue(1);
  TBSize->setPageStep(1);
  TBSize->setTickPosition(QSlider::TicksBelow);
  TBSize->setTickInterval(1);
  TBSize->setToolTip(QStringLiteral("Change the point size of the projection plot. Clik OK button to validate."));

  MmLog = new QPlainTextEdit(this);
  Named(MmLog, "MmLog");
  MmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  MmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  {
    const QString Ruler(30, QLatin1Char('%'));
    const QStringList Lines = {Ruler,
                               QString(),
                               QStringLiteral("KESTO/Wistane"),
                               QString(),
                               QStringLiteral("The map viewer of the GTM suite,"),
                               QStringLiteral("written by the developers of the GTM suite"),
                               QStringLiteral("with the help of its users."),
                               QString(),
                               Ruler};
    MmLog->setPlainText(Lines.join(QLatin1Char('\n')));
  }

  BtOK = MakeButton("BtOK", "OK");
  BtQuit = MakeButton("BtQuit", "Quit");

  // Positions of the 120 pixels-per-inch design. The picture and everything below it, and
  // the controls under the chart, follow the bottom edge, so that a taller window never lets
  // the picture or the growing chart cover them.
  const int LabelH = 24;
  constexpr int CGPlotsWidth = 421;
  Place(LblXML, 10, 10, 376, LabelH);
  Place(EdtXML, 10, 40, 376, 28);
  Place(BtXML, 396, 40, 43, 25);
  Place(LblPrj, 10, 80, 376, LabelH);
  Place(EdtPrj, 10, 110, 376, 28);
  Place(BtPrj, 396, 110, 43, 25);
  Place(LblR, 10, 150, 376, LabelH);
  Place(EdtR, 10, 180, 376, 28);
  Place(BtR, 396, 180, 43, 24);
  Place(LblSDF, 10, 220, 376, LabelH);
  Place(EdtSDF, 10, 250, 376, 28);
  Place(BtSDF, 396, 250, 43, 24);
  // The picture is anchored to the bottom edge; its size at this point is the one FormCreate gives
  // the molecule drawer and image.
  Place(ImageMol, 10, 294, 422, 400, akBottom);
  // The field box is wider than designed, so that its "SDF Field" fits; the record label
  // gives it the room.
  Place(LblMolRec, 10, 704, 300, 20, akBottom);
  Place(CBProp, 314, 704, 120, 28, akBottom);
  Place(MaskEditGoto, 180, 725, 84, 24, akBottom);
  Place(BitBtnFirst, 10, 739, 84, 24, akBottom);
  Place(BitBtnLeft, 95, 739, 84, 24, akBottom);
  Place(BitBtnGoTo, 180, 754, 84, 24, akBottom);
  Place(BitBtnRight, 265, 739, 84, 24, akBottom);
  Place(BitBtnLast, 350, 739, 84, 24, akBottom);
  // Only the chart and the log stretch; everything right of or under the chart follows the right
  // or bottom edge.
  Place(ChGTMLatent, 449, 10, 566, 550, akStretchW | akStretchH);
  // The four layer boxes need more room than designed; the track bar, whose five steps
  // need less, gives it.
  Place(CGPlots, 449, 570, CGPlotsWidth, 46, akBottom);
  // The track bar starts five pixels right of the check group and ends at the design's right edge
  // of 1015.
  Place(TBSize, 449 + CGPlotsWidth + 5, 592, 1015 - (449 + CGPlotsWidth + 5), 24, akRight | akBottom);
  Place(MmLog, 442, 626, 573, 117, akStretchW | akBottom);
  Place(BtOK, 855, 753, 75, 25, akRight | akBottom);
  Place(BtQuit, 940, 753, 75, 25, akRight | akBottom);

  // The check group's four items must fit their design width: shrink its font if needed.
  QFont F = CGPlots->font();
  // Sets the candidate font on all four boxes and checks that their hints, the grid's margins and
  // spacing, and a small frame allowance fit the scaled group width.
  const auto Fits = [&](const QFont& Candidate) {
    int W = 0;
    for (QCheckBox* C : CGPlotsItems) {
      C->setFont(Candidate);
      W += C->sizeHint().width();
    }
    const QMargins M = CGPlots->layout()->contentsMargins();
    const auto* Grid = static_cast<QGridLayout*>(CGPlots->layout());
    // The group's frame takes a pixel or two on each side.
    W += M.left() + M.right() + 3 * Grid->horizontalSpacing() + 4;
    return W <= static_cast<int>(std::lround(CGPlotsWidth * FScale));
  };
  // A font given in pixels reports no point size (a value of 0 or less), and is then left as it
  // is; otherwise the font shrinks in quarter points down to 6 points.
  if (F.pointSizeF() > 0)
    while (!Fits(F) && F.pointSizeF() > 6.0) F.setPointSizeF(F.pointSizeF() - 0.25);
  // Leaves the boxes with the final font even when the last Fits call tried a smaller one.
  for (QCheckBox* C : CGPlotsItems) C->setFont(F);
}

void TFormWistane::CreateChart() {
  // Parented to the form like the other controls; the destructor deletes it early because its
  // series point at the form's sources.
  ChGTMLatent = new TWistaneChart(this);
  ChGTMLatent->setObjectName(QStringLiteral("ChGTMLatent"));
  TWistaneChart* C = ChGTMLatent;

  // Series in their order of creation (the click tool's tie order).
  LBMols = new TBubbleSeries(C->xAxis, C->yAxis, &LCSMols);
  LBMols->setName(QStringLiteral("Projections"));
  LBMols->setLayer(QStringLiteral("mols"));
  LBMols->setPen(QPen(QColor(0, 0, 0, 150), 0));
  // Each projection bubble takes its own point colour, the colour that CBPropChange gives from the
  // field value.
  LBMols->SetPointColorOverridesBrush(true);

  LSTraits = new TPointSeries(C->xAxis, C->yAxis, &LCSTraits);
  LSTraits->setName(QStringLiteral("Traits"));
  LSTraits->setLayer(QStringLiteral("traits"));
  LSTraits->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond, QColor(200, 60, 0), QColor(255, 140, 0), 7));

  LBNodes = new TBubbleSeries(C->xAxis, C->yAxis, &LCSResp);
  LBNodes->setName(QStringLiteral("Nodes"));
  LBNodes->setLayer(QStringLiteral("nodes"));
  LBNodes->setPen(QPen(QColor(0, 0, 128), 0));
  LBNodes->SetPointColorOverridesBrush(true);
  // Node bubbles keep their record's colour but are drawn partly transparent.
  LBNodes->SetPointAlpha(170);

  LSEmphasize = new TPointSeries(C->xAxis, C->yAxis, &LCSEmphasize);
  LSEmphasize->setName(QStringLiteral("Current molecule"));
  LSEmphasize->setLayer(QStringLiteral("marker"));
  LSEmphasize->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(0, 0, 128), QColor(0, 0, 128), 11));

  LBSamples = new TBubbleSeries(C->xAxis, C->yAxis, &LCSSamples);
  LBSamples->setName(QStringLiteral("Responsibilities"));
  LBSamples->setLayer(QStringLiteral("samples"));
  LBSamples->setPen(QPen(QColor(70, 110, 170), 0));
  LBSamples->setBrush(QColor(120, 160, 220, 110));
  LBSamples->SetPointColorOverridesBrush(false);

  // Every layer starts hidden; CGPlotsItemClick shows the layers whose boxes are ticked.
  for (QCPAbstractPlottable* S : std::initializer_list<QCPAbstractPlottable*>{LBMols, LSTraits, LBNodes, LSEmphasize, LBSamples})
    S->setVisible(false);
  // The click tool's handler runs guarded, like every other event handler of the form.
  C->ClickTool.OnPointClick = [this](const QPoint& P) { Guarded([&] { CTSMolsDataPointClickToolPointClick(P); }); };
  // A failure while the chart paints or redraws is shown once that event is over: a message
  // box must not open inside a paint event.
  C->Guard = [this](const std::function<void()>& Work) {
    try {
      Work();
    } catch (...) {
      // The exception is captured and rethrown by a zero-delay timer, so Guarded reports it on a
      // later turn of the event loop.
      QTimer::singleShot(0, this, [this, Failure = std::current_exception()] {
        Guarded([&] { std::rethrow_exception(Failure); });
      });
    }
  };
  // Off until the projections layer is ticked in CGPlotsItemClick.
  C->SetCrosshairEnabled(false);
}

// Records the design rectangle and anchors only; LayOut positions the widgets.
void TFormWistane::Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors) {
  FPlacements.push_back({W, X, Y, Width, Height, Anchors});
}

// Scales each recorded placement from the design size to the current window size.
void TFormWistane::LayOut() { LayOutDesign(FPlacements, FScale, DesignWidth, DesignHeight, width(), height()); }

void TFormWistane::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // The base handler runs first, so width() and height() already hold the new size.
  LayOut();
}

void TFormWistane::Connect() {
  // Connects a button to a member handler through Guarded; H is copied into the lambdas, so each
  // connection keeps its own handler.
  const auto On = [this](QPushButton* B, void (TFormWistane::*H)()) {
    QObject::connect(B, &QPushButton::clicked, this, [this, H] { Guarded([this, H] { (this->*H)(); }); });
  };
  On(BtQuit, &TFormWistane::BtQuitClick);
  On(BtXML, &TFormWistane::BtXMLClick);
  On(BtPrj, &TFormWistane::BtPrjClick);
  On(BtR, &TFormWistane::BtRClick);
  On(BtSDF, &TFormWistane::BtSDFClick);
  On(BtOK, &TFormWistane::BtOKClick);
  On(BitBtnFirst, &TFormWistane::BitBtnFirstClick);
  On(BitBtnLeft, &TFormWistane::BitBtnLeftClick);
  On(BitBtnGoTo, &TFormWistane::BitBtnGoToClick);
  On(BitBtnRight, &TFormWistane::BitBtnRightClick);
  On(BitBtnLast, &TFormWistane::BitBtnLastClick);
  for (int i = 0; i < 4; ++i)
    QObject::connect(CGPlotsItems[static_cast<size_t>(i)], &QCheckBox::clicked, this,
                     [this, i] { Guarded([this, i] { CGPlotsItemClick(i); }); });
  // A choice from the list (typed text chooses nothing).
  QObject::connect(CBProp, &QComboBox::activated, this, [this](int) {
    UpdatePropHint();
    Guarded([this] { CBPropChange(); });
  });
  QObject::connect(TBSize, &QSlider::valueChanged, this, [this](int) { Guarded([this] { TBSizeChange(); }); });
  QObject::connect(MaskEditGoto, &QLineEdit::editingFinished, this,
                   [this] { Guarded([this] { MaskEditGotoEditingDone(); }); });
}

// Runs Handler under RunGuarded with the dialogs given to the form, so the fatal message, the
// error dialog and the end request can be replaced in tests; returns RunGuarded's result.
bool TFormWistane::Guarded(const std::function<void()>& Handler) {
  TGuardActions Actions;
  Actions.FatalMessage = FDialogs.FatalMessage;
  Actions.ErrorDialog = FDialogs.ErrorDialog;
  Actions.Terminate = FDialogs.Terminate;
  return RunGuarded(this, [&] {
    // Flags left by the window's own arithmetic between two events are no failure.
    FPClear();
    Handler();
  }, Actions);
}

// The log's text split at line breaks, one string per line, without the break itself.
std::vector<std::string> TFormWistane::LogLines() const {
  std::vector<std::string> Lines;
  for (const QString& L : MmLog->toPlainText().split(QLatin1Char('\n'))) Lines.push_back(L.toStdString());
  return Lines;
}

// Index 0 Traits, 1 Samples, 2 Projections, 3 Responsibilities; any other index counts as not
// ticked.
bool TFormWistane::PlotTicked(int Index) const {
  if (Index < 0 || Index > 3) return false;
  return CGPlotsItems[static_cast<size_t>(Index)]->isChecked();
}

void TFormWistane::AddLog(const std::string& Line) {
  MmLog->appendPlainText(QString::fromStdString(Line));
  QScrollBar* Bar = MmLog->verticalScrollBar();
  Bar->setValue(Bar->maximum());  // the newest lines in view
}

// ---------------------------------------------------------------------------------------
// Creation, destruction, Quit, pickers

void TFormWistane::FormCreate() {
  // Base radius without a model; ShowMap replaces it with the loaded map's FR.
  FR = 1.0;
  FLMolPropList.Clear();
  FLMolPropValIdx.Clear();
  FCurrMol = -1;
  FSDFSlurp.Clear();
  FTmpMolSDF.Clear();
  FLMolIndex.clear();
  FMolDr = std::make_unique<TMol2DVec>();
  FMolDr->SetWidth(ImageMol->width());
  FMolDr->SetHeight(ImageMol->height());
  // At least 1 by 1 pixels, since a picture not yet laid out may report a zero size.
  FMolImage = QImage(std::max(1, ImageMol->width()), std::max(1, ImageMol->height()), QImage::Format_RGB32);
  FMolImage.fill(Qt::white);
  // The layer boxes stay disabled until ShowMap enables those that the loaded files support.
  for (QCheckBox* C : CGPlotsItems) C->setEnabled(false);
  FCreated = true;
}

void TFormWistane::FormDestroy() {
  // FCreated makes a second call do nothing.
  if (!FCreated) return;
  FCreated = false;
  FLMolPropList.Clear();
  FLMolPropValIdx.Clear();
  FLMolIndex.clear();
  FSDFSlurp.Clear();
  FTmpMolSDF.Clear();
  FMolDr.reset();
}

void TFormWistane::BtQuitClick() { close(); }

void TFormWistane::BtXMLClick() {
  if (!FDialogs.OpenFile) return;
  const auto F = FDialogs.OpenFile(this, SFilterXML);
  if (!F) return;
  FXMLFle = *F;
  EdtXML->setText(QString::fromStdString(*F));
  // For "map.xml" the base is "map", and the edits get "mapR.svm" and "mapPrj.mat", but only for
  // files that exist; other edits keep what they hold.
  const std::string B = WistaneFileBase(*F);
  if (FileExists(B + "R.svm")) EdtR->setText(QString::fromStdString(B + "R.svm"));
  if (FileExists(B + "Prj.mat")) EdtPrj->setText(QString::fromStdString(B + "Prj.mat"));
}

void TFormWistane::BtPrjClick() {
  if (!FDialogs.OpenFile) return;
  const auto F = FDialogs.OpenFile(this, SFilterPrj);
  if (!F) return;
  FPrjFle = *F;
  EdtPrj->setText(QString::fromStdString(*F));
  std::string B = WistaneFileBase(*F);
  // Drops the "Prj" of the base: "mapPrj.mat" gives "mapPrj", then "map", and so "mapR.svm"; a
  // base shorter than three characters becomes empty.
  B.resize(B.size() >= 3 ? B.size() - 3 : 0);
  if (FileExists(B + "R.svm")) EdtR->setText(QString::fromStdString(B + "R.svm"));
}

void TFormWistane::BtRClick() {
  if (!FDialogs.OpenFile) return;
  const auto F = FDialogs.OpenFile(this, SFilterR);
  if (!F) return;
  FRFle = *F;
  EdtR->setText(QString::fromStdString(*F));
}

void TFormWistane::BtSDFClick() {
  if (!FDialogs.OpenFile) return;
  const auto F = FDialogs.OpenFile(this, SFilterSDF);
  if (!F) return;
  FSDFFle = *F;
  EdtSDF->setText(QString::fromStdString(*F));
}

// ---------------------------------------------------------------------------------------
// Loading a map

namespace {

// While OK reads a map: the busy cursor, the phase in the window's title, and the window's
// events handled between the blocks of a large file, so that it repaints and answers.
class TBusyCursor {
public:
  // The wait cursor is pushed for the object's lifetime and popped by its destructor, also when
  // the load throws.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

class TLoadScope {
public:
  // Marks the form as loading, routes progress phases into the window title after the saved title,
  // and lets the load process pending window messages.
  TLoadScope(QWidget* Form, bool& Loading) : FForm(Form), FLoading(Loading), FTitle(Form->windowTitle()) {
    FLoading = true;
    SetProgressHook([this](const std::string& Phase) {
      FForm->setWindowTitle(FTitle + QStringLiteral(" - ") + QString::fromStdString(Phase));
    });
    InstallQtProcessMessagesHook();
  }
  // Removes both hooks before restoring the title and clearing the flag, so no phase can reach the
  // title once the scope has ended.
  ~TLoadScope() {
    SetProcessMessagesHook(nullptr);
    SetProgressHook(nullptr);
    FForm->setWindowTitle(FTitle);
    FLoading = false;
  }
  TLoadScope(const TLoadScope&) = delete;
  TLoadScope& operator=(const TLoadScope&) = delete;

private:
  QWidget* FForm;
  bool& FLoading;
  QString FTitle;
};

}  // namespace

void TFormWistane::BtOKClick() {
  // A click while a map loads (the window handles its events meanwhile) is no new request.
  if (FLoading) return;
  FPClear();
  // The names are taken from the edits as they are now, typed or picked; ShowMap stores them as
  // the current files only after a successful load.
  const TMapFiles Files{Text(EdtXML), Text(EdtPrj), Text(EdtR), Text(EdtSDF)};
  // The map is read apart from the form: a failure leaves the map on view as it was.
  const TBusyCursor Busy;
  auto Map = std::make_unique<TWistaneMap>();
  {
    // The scope ends before ShowMap, so the hooks are gone and the title restored before the map
    // is put on view; an exception from the load leaves the scope and discards Map before ShowMap
    // is reached.
    const TLoadScope Scope(this, FLoading);
    LoadWistaneMap(Files, TBSize->value(), *Map);
  }
  ShowMap(Files, *Map);
}

// Moves what the load read into the form; parts whose files were absent leave the form's previous
// data (model matrix, responsibilities, SD lines) in place.
void TFormWistane::ShowMap(const TMapFiles& Files, TWistaneMap& Map) {
  FXMLFle = Files.XML;
  FPrjFle = Files.Prj;
  FRFle = Files.R;
  FSDFFle = Files.SDF;
  LCSMols.TakePoints(Map.Mols);
  // Node bubbles and the marker belong to a record of the previous map; MolChange rebuilds them.
  LCSResp.Clear();
  LCSSamples.TakePoints(Map.Samples);
  LCSTraits.TakePoints(Map.Traits);
  LCSEmphasize.Clear();
  FR = Map.FR;
  if (Map.HaveXML) {
    AddLog("Dimension: " + std::to_string(Map.D));
    AddLog("Number of Nodes: " + std::to_string(Map.K));
    AddLog("Number of RBF: " + std::to_string(Map.M));
    AddLog("RBF Width: " + GeneralNumText(Map.Sigma, 15));
    FMatX = std::move(Map.MatX);
    CGPlotsItems[0]->setEnabled(true);
    CGPlotsItems[1]->setEnabled(true);
    // Responsibilities are taken only together with a model, whose node positions they need.
    if (Map.HaveR) FVResponsibility = std::move(Map.VResponsibility);
  }
  if (Map.HavePrj) CGPlotsItems[2]->setEnabled(true);
  if (Map.HaveSDF) {
    FSDFSlurp = std::move(Map.SDF);
    FLMolIndex = std::move(Map.MolIndex);
    FLMolPropList.Clear();
    for (const std::string& N : Map.FieldNames) FLMolPropList.Add(N);
    FLMolPropValIdx.Clear();
    // One value slot per entry of FLMolIndex; record r uses slot r + 1, and all are empty until a
    // field is chosen.
    FMolPropVal.assign(FLMolIndex.size(), std::string());
    {
      // Clearing and refilling the box emits no signals while the blocker lives.
      const QSignalBlocker Block(CBProp);
      CBProp->clear();
      for (const std::string& N : FLMolPropList.Items()) CBProp->addItem(QString::fromStdString(N));
      CBProp->setCurrentIndex(-1);
      // The list is as wide as its longest name, whatever the width of the box.
      CBProp->view()->setMinimumWidth(CBProp->view()->sizeHintForColumn(0) + 24);
    }
    UpdatePropHint();
    for (QWidget* W : std::initializer_list<QWidget*>{BitBtnFirst, BitBtnLeft, BitBtnGoTo, BitBtnRight, BitBtnLast,
                                                      MaskEditGoto}) {
      W->setVisible(true);
      W->setEnabled(true);
    }
    // The number of a record of the previous map would name no record of this one.
    MaskEditGoto->clear();
    LblMolRec->setText(QStringLiteral("Looking at Record:"));
    LblMolRec->setVisible(true);
    FMolImage.fill(Qt::white);
    ShowMolImage();
    CGPlotsItems[3]->setEnabled(true);
  }
  // The extent uses the new sources; RefreshChart(false) then fits the axes to it and redraws all
  // layers.
  UpdateExtent();
  RefreshChart(false);
  if (Map.HaveSDF) {
    // A record that cannot be shown fails as a record change does: the map stays loaded.
    FCurrMol = 0;
    // Record 0 is shown first; its failure is reported after the map is already on view.
    MolChange();
  }
}

// ---------------------------------------------------------------------------------------
// Chart layers, colouring, record display

void TFormWistane::CGPlotsItemClick(int) {
  // Disabling hides a shown crosshair; it is enabled again only when the projections layer is
  // visible.
  ChGTMLatent->SetCrosshairEnabled(false);
  LSTraits->setVisible(PlotTicked(0));
  LBSamples->setVisible(PlotTicked(1));
  const bool Prj = PlotTicked(2);
  LBMols->setVisible(Prj);
  // The current-record marker is shown and hidden with the projection bubbles.
  LSEmphasize->setVisible(Prj);
  if (Prj) ChGTMLatent->SetCrosshairEnabled(true);
  LBNodes->setVisible(PlotTicked(3));
  RefreshChart(false);
}

// Missing values (not among the field's values, including the empty string when no value was
// found) take clMissing; others take RankColor of their rank. With the values "a", "b" and "c",
// "b" has index 1 and gets RankColor(3, 2).
TColor TFormWistane::ValueColor(const std::string& Value) const {
  const int J = FLMolPropValIdx.IndexOf(Value);
  return J < 0 ? clMissing : RankColor(FLMolPropValIdx.Count(), J + 1);
}

// Rebuilds the chosen field's sorted distinct values and per-record value, then recolours every
// projection bubble and redraws the current record.
void TFormWistane::CBPropChange() {
  FLMolPropValIdx.Clear();
  std::fill(FMolPropVal.begin(), FMolPropVal.end(), std::string());
  const int Item = CBProp->currentIndex();
  const std::string Chosen = Item >= 0 ? CBProp->itemText(Item).toStdString() : std::string();
  const int Records = RecordCount();
  int M = 0;
  const int NL = FSDFSlurp.Count();
  for (int i = 0; i < NL; ++i) {
    const std::string_view S = FSDFSlurp[i];
    // M counts the "$$$$" lines so far, so a header met before the first one belongs to record 0
    // and its value goes to slot 1.
    if (S == "$$$$") ++M;
    if (S.empty() || S[0] != '>') continue;
    // The check is reached only at a data header, so a file without headers passes even with no
    // field chosen.
    if (Item < 0) RaiseError("ERROR: no SDF field is chosen: choose one from the list of the SDF fields");
    if (SDFieldName(S) != Chosen) continue;
    if (M >= Records) continue;  // a header after the last "$$$$" belongs to no record
    if (i + 1 >= NL) RaiseError("ERROR: the SD file " + Quoted(FSDFFle) + " ends with a field header without value");
    // The value is the line after the header; a second header with the same name in one record
    // overwrites the slot but also adds its value to the distinct values.
    const std::string Value(FSDFSlurp[i + 1]);
    FLMolPropValIdx.Add(Value);
    FMolPropVal[static_cast<size_t>(M + 1)] = Value;
  }
  // Each record needs a projection point, since its colour is set on point r of the projections.
  for (int r = 0; r < Records; ++r) {
    if (r >= LCSMols.Count())
      RaiseError("ERROR: record " + std::to_string(r + 1) + " has no projection point: the projection file gives " +
                 std::to_string(LCSMols.Count()) + " points for " + std::to_string(Records) + " records");
    LCSMols.SetColor(r, ValueColor(FMolPropVal[static_cast<size_t>(r + 1)]));
  }
  RefreshChart(false);
  // Recolours the current record's node bubbles and updates the label with its new value.
  MolChange();
}

void TFormWistane::UpdatePropHint() {
  // A long field name does not fit the box: its tooltip names it whole.
  const QString Hint = QString::fromLatin1(SPropHint);
  // Without a choice (index -1) the tooltip is the hint alone.
  const int I = CBProp->currentIndex();
  CBProp->setToolTip(I < 0 ? Hint : CBProp->itemText(I) + QStringLiteral("\n") + Hint);
}

void TFormWistane::ShowMolImage() { ImageMol->setPixmap(QPixmap::fromImage(FMolImage)); }

// Shows record FCurrMol: its molecule (when an SD file is loaded), the marker on its projection
// point and its node bubbles, then the label.
void TFormWistane::MolChange() {
  const int R = FCurrMol;
  const std::string Rec = std::to_string(R + 1);
  FTmpMolSDF.Clear();
  if (!FLMolIndex.empty()) {
    if (RecordCount() == 0)
      RaiseError("ERROR: the SD file " + Quoted(FSDFFle) + " holds no record (no \"$$$$\" line)");
    if (R < 0 || R >= RecordCount())
      RaiseError("ERROR: there is no record " + Rec + ": the SD file holds " + std::to_string(RecordCount()) +
                 " records");
    // Lines From .. To - 1 are the record's lines: from its start up to the start of the next
    // record, its "$$$$" included.
    const int From = FLMolIndex[static_cast<size_t>(R)], To = FLMolIndex[static_cast<size_t>(R + 1)];
    FSDFSlurp.CopyTo(From, To, FTmpMolSDF);
    FMolDr->Clear();
    FMolDr->MolG().SetSource(FSDFFle, R + 1);  // the reader's failures name file and record
    // Clears floating-point flags left over by earlier work before drawing the molecule.
    FPClear();
    try {
      FMolDr->DrawMol(FTmpMolSDF);
    } catch (const EFatalExit&) {
      // A fatal exit passes through unchanged; any other failure of the drawer is reported with
      // the record number.
      throw;
    } catch (const std::exception& E) {
      RaiseError("ERROR: the molecule of record " + Rec + " cannot be drawn: " + E.what());
    }
    WriteToImage(*FMolDr, FMolImage);
    ShowMolImage();
  }

  // Checked even without an SD file, since the marker needs this record's projection point.
  if (R < 0 || R >= LCSMols.Count())
    RaiseError("ERROR: record " + Rec + " has no projection point: the projection file gives " +
               std::to_string(LCSMols.Count()) + " points");
  // The marker source holds one point that is moved on every record change.
  if (LCSEmphasize.Empty()) LCSEmphasize.Add(0.0, 0.0);
  const TChartPoint& P = LCSMols.Item(R);
  LCSEmphasize.SetXY(0, P.X, P.Y);

  LCSResp.Clear();
  // The label names the record at the end, also when there are no node bubbles.
  const auto Label = [&] {
    const std::string Val =
        static_cast<size_t>(R + 1) < FMolPropVal.size() ? FMolPropVal[static_cast<size_t>(R + 1)] : std::string();
    LblMolRec->setText(QString::fromStdString("Looking at Record: " + Rec + " -|- " + Val));
    LblMolRec->setToolTip(LblMolRec->text());  // a long value does not fit the label
  };
  const int K = Ub2(FVResponsibility);
  // Rows are 1-based, row R + 1 for record R; with no such row or no columns the record gets no
  // node bubbles.
  if (R + 1 > Ub1(FVResponsibility) || K < 1) {
    // No responsibility row for this record: no node bubbles.
    RefreshChart(true);
    Label();
    return;
  }
  const TVector& Row = FVResponsibility[static_cast<size_t>(R + 1)];
  double RMax = 0.0;
  for (int k = 1; k <= K; ++k) RMax = std::max(RMax, Row[static_cast<size_t>(k)]);
  const TColor Color =
      ValueColor(static_cast<size_t>(R + 1) < FMolPropVal.size() ? FMolPropVal[static_cast<size_t>(R + 1)] : "");
  // Also true when RMax is NaN; the chart is refreshed first so the cleared node bubbles disappear
  // before the error.
  if (!(RMax > 0.0)) {
    RefreshChart(true);
    RaiseError("ERROR: record " + Rec + " has no responsibility above 0 on any node: its node bubbles cannot be sized (" +
               SInvalidOp + ")");
  }
  // Each node k needs row k of FMatX with x and y in columns 1 and 2.
  if (Ub1(FMatX) < K || Ub2(FMatX) < 2) {
    RefreshChart(true);
    RaiseError("ERROR: the responsibilities name " + std::to_string(K) + " nodes, the model holds " +
               std::to_string(std::max(0, Ub1(FMatX))));
  }
  LCSResp.Reserve(K);
  // Flags are cleared so that only those raised by the radius arithmetic below reach FPCheck.
  FPClear();
  for (int k = 1; k <= K; ++k)
    LCSResp.Add(FMatX[static_cast<size_t>(k)][1], FMatX[static_cast<size_t>(k)][2],
                Row[static_cast<size_t>(k)] * FR / RMax, Color);
  FPCheck();
  RefreshChart(true);
  Label();
}

// Bounding box of the samples, traits and projection points, each widened by its radius, with 3%
// padding on every side; the result is the chart's extent.
void TFormWistane::UpdateExtent() {
  bool Any = false;
  double X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;
  const auto Take = [&](const TListChartSource& S, double Extra) {
    for (const TChartPoint& P : S.Points()) {
      const double R = P.Radius + Extra;
      // Non-finite points or radii are left out so that they cannot spoil the box.
      if (!std::isfinite(P.X) || !std::isfinite(P.Y) || !std::isfinite(R)) continue;
      if (!Any) {
        X0 = P.X - R, X1 = P.X + R, Y0 = P.Y - R, Y1 = P.Y + R;
        Any = true;
      } else {
        X0 = std::min(X0, P.X - R), X1 = std::max(X1, P.X + R);
        Y0 = std::min(Y0, P.Y - R), Y1 = std::max(Y1, P.Y + R);
      }
    }
  };
  // The node bubbles of a record stand on the nodes with at most the base radius.
  Take(LCSSamples, FR);
  Take(LCSTraits, 0.0);
  Take(LCSMols, 0.0);
  // An empty or flat box (zero width or height) falls back to -1..1 on both axes.
  if (!Any || !(X1 > X0) || !(Y1 > Y0)) {
    X0 = Y0 = -1.0;
    X1 = Y1 = 1.0;
  }
  // With x from 0 to 2 the padding is 0.06, giving the range -0.06 to 2.06.
  const double PadX = (X1 - X0) * 0.03, PadY = (Y1 - Y0) * 0.03;
  ChGTMLatent->SetExtent(QCPRange(X0 - PadX, X1 + PadX), QCPRange(Y0 - PadY, Y1 + PadY));
}

// The point series copy their sources first; RecordOnly redraws just the node and marker layers,
// otherwise the axes are refitted and everything replots.
void TFormWistane::RefreshChart(bool RecordOnly) {
  LSTraits->Sync();
  LSEmphasize->Sync();
  if (RecordOnly) {
    ChGTMLatent->ReplotLayers({"nodes", "marker"});
  } else {
    ChGTMLatent->FitAxes();
    // Flags pending from the handler are kept aside, the replot's own floating-point flags are
    // dropped, and the pending ones are restored afterwards.
    const int Pending = FPTakeFlags();
    ChGTMLatent->replot(QCustomPlot::rpQueuedRefresh);
    FPTakeFlags();
    FPRestoreFlags(Pending);
  }
}

// ---------------------------------------------------------------------------------------
// Navigation

void TFormWistane::GoToRecord(int R) {
  FCurrMol = R;
  // The goto box shows the 1-based record number.
  MaskEditGoto->setText(QString::number(R + 1));
  MolChange();
}

void TFormWistane::BitBtnFirstClick() { GoToRecord(0); }

// FLMolIndex holds one more entry than there are records, so size() - 2 is the last record's
// index.
void TFormWistane::BitBtnLastClick() { GoToRecord(static_cast<int>(FLMolIndex.size()) - 2); }

void TFormWistane::BitBtnLeftClick() {
  const int R = FCurrMol - 1;
  // At either end the step does nothing instead of failing.
  if (R >= 0 && R <= static_cast<int>(FLMolIndex.size()) - 2) GoToRecord(R);
}

void TFormWistane::BitBtnRightClick() {
  const int R = FCurrMol + 1;
  if (R >= 0 && R <= static_cast<int>(FLMolIndex.size()) - 2) GoToRecord(R);
}

void TFormWistane::BitBtnGoToClick() {
  const std::string S = Text(MaskEditGoto);
  long long V = 0;
  const auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
  // Digits only, since WistaneStrToInt also accepts a sign; an empty box does nothing.
  if (S.empty() || !std::all_of(S.begin(), S.end(), IsDigit) || !WistaneStrToInt(S, V)) return;
  const long long R = V - 1;
  // "12" selects record index 11; "0" and numbers beyond the last record are ignored.
  if (R >= 0 && R <= static_cast<long long>(FLMolIndex.size()) - 2) {
    FCurrMol = static_cast<int>(R);
    MolChange();
  }
}

void TFormWistane::MaskEditGotoEditingDone() { BitBtnGoToClick(); }

void TFormWistane::CTSMolsDataPointClickToolPointClick(const QPoint&) {
  if (!PlotTicked(2)) return;
  const TChartHit& Hit = ChGTMLatent->ClickTool.Hit;
  // Only a hit on the projection bubbles (the series named "Projections") selects a record; the
  // point's index is taken as the record's.
  if (!Hit.Series || Hit.Series->name() != QStringLiteral("Projections")) return;
  const int R = Hit.PointIndex;
  if (R >= 0 && R <= static_cast<int>(FLMolIndex.size()) - 2) GoToRecord(R);
}

// Intentionally empty: the track bar's value is read by BtOKClick when the next map loads.
void TFormWistane::TBSizeChange() {}
