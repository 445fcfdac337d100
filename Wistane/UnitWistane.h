#pragma once
// Wistane's window: the four files of a map (model, projections, responsibilities, SD
// structures), the map chart with its five series, the colouring by an SD field, and the
// molecule picture of the current record with its navigation.
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/utypes.h"
#include "Molecule/UnitMolDraw.h"
#include "Platform/StringList.h"
#include "Platform/qt/DesignLayout.h"
#include "Wistane/UChartSources.h"
#include "Wistane/UMapLoader.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QSlider;
class TBubbleSeries;
class TPointSeries;
class TWistaneChart;

// The colour of a record without a value for the chosen field.
constexpr TColor clMissing = 0xF0FBFF;
// Grey ramps: row n = the number of distinct values (1..5), column c = a value's rank.
extern const TColor CMyColors[5][5];
// The colour of rank Rank (1..N) among N distinct values: the table for N <= 5, otherwise
// an even grey ramp from black for rank 1 to white for rank N.
TColor RankColor(int N, int Rank);

// An open-dialog filter of description and pattern pairs separated by "|" as the Qt
// dialog writes it ("XML (*.xml);;All (*)").
std::string QtFileFilter(const std::string& Filter);

// A sorted list of distinct texts in the case-insensitive text order ("10" before "9",
// "x" and "X" one text).
class TSortedTextList {
public:
  // Adds S unless a text equal to it ignoring case is there; returns its position.
  int Add(const std::string& S);
  // Position of S ignoring case, or -1.
  int IndexOf(const std::string& S) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int Index) const;
  void Clear() { FItems.clear(); }
  const std::vector<std::string>& Items() const { return FItems; }

private:
  std::vector<std::string> FItems;
};

// The window's contact with the user and the process, replaceable by tests.
struct TWistaneDialogs {
  // Open-file dialog with the given filter ("XML|*.xml;*.xml|All|*.*"): the chosen file,
  // or nothing on Cancel.
  std::function<std::optional<std::string>(QWidget* Parent, const std::string& Filter)> OpenFile;
  // Modal message box.
  std::function<void(QWidget* Parent, const std::string& Text)> MessageBox;
  // The message of a fatal end of the program.
  std::function<void(const std::string& Text)> FatalMessage;
  // Error dialog for a failure that left a handler: true to go on.
  std::function<bool(QWidget* Parent, const std::string& Text)> ErrorDialog;
  // Asks the application to end with the exit code once control is back in its loop.
  std::function<void(int ExitCode)> Terminate;

  static TWistaneDialogs Standard();
};

class TFormWistane : public QWidget {
public:
  explicit TFormWistane(TWistaneDialogs Dialogs = TWistaneDialogs::Standard(), QWidget* Parent = nullptr);
  ~TFormWistane() override;
  TFormWistane(const TFormWistane&) = delete;
  TFormWistane& operator=(const TFormWistane&) = delete;

  // Open-dialog filters.
  static const char* const SFilterXML;
  static const char* const SFilterPrj;
  static const char* const SFilterR;
  static const char* const SFilterSDF;

  // Controls, named as their Qt object names.
  QLabel* LblXML;
  QLineEdit* EdtXML;
  QPushButton* BtXML;
  QLabel* LblPrj;
  QLineEdit* EdtPrj;
  QPushButton* BtPrj;
  QLabel* LblR;
  QLineEdit* EdtR;
  QPushButton* BtR;
  QLabel* LblSDF;
  QLineEdit* EdtSDF;
  QPushButton* BtSDF;
  QLabel* ImageMol;
  QLabel* LblMolRec;
  QComboBox* CBProp;
  QLineEdit* MaskEditGoto;
  QPushButton* BitBtnFirst;
  QPushButton* BitBtnLeft;
  QPushButton* BitBtnGoTo;
  QPushButton* BitBtnRight;
  QPushButton* BitBtnLast;
  TWistaneChart* ChGTMLatent;
  QGroupBox* CGPlots;
  std::array<QCheckBox*, 4> CGPlotsItems;
  QSlider* TBSize;
  QPlainTextEdit* MmLog;
  QPushButton* BtOK;
  QPushButton* BtQuit;

  // Chart sources and series.
  TListChartSource LCSMols{2}, LCSResp{2}, LCSSamples{2}, LCSTraits{1}, LCSEmphasize{1};
  TBubbleSeries* LBMols;
  TPointSeries* LSTraits;
  TBubbleSeries* LBNodes;
  TPointSeries* LSEmphasize;
  TBubbleSeries* LBSamples;

  // Handlers. Failures leave them as exceptions; the controls' signals run them guarded.
  void FormCreate();
  void FormDestroy();
  void BtQuitClick();
  void BtXMLClick();
  void BtPrjClick();
  void BtRClick();
  void BtSDFClick();
  void BtOKClick();
  void CGPlotsItemClick(int Index);
  void CBPropChange();
  void MolChange();
  void BitBtnFirstClick();
  void BitBtnLeftClick();
  void BitBtnRightClick();
  void BitBtnLastClick();
  void BitBtnGoToClick();
  void MaskEditGotoEditingDone();
  void CTSMolsDataPointClickToolPointClick(const QPoint& APoint);
  void TBSizeChange();

  // Runs a handler: a fatal error shows its message and ends the request; any other
  // failure goes to the error dialog, which lets the user go on or end the program. True
  // when the handler completed.
  bool Guarded(const std::function<void()>& Handler);

  // Read access for tests and the benchmark.
  const std::string& XMLFle() const { return FXMLFle; }
  const std::string& PrjFle() const { return FPrjFle; }
  const std::string& SDFFle() const { return FSDFFle; }
  const std::string& RFle() const { return FRFle; }
  const TTextLines& SDFSlurp() const { return FSDFSlurp; }
  const TStringList& TmpMolSDF() const { return FTmpMolSDF; }
  const std::vector<int>& LMolIndex() const { return FLMolIndex; }
  const TSortedTextList& LMolPropList() const { return FLMolPropList; }
  const TSortedTextList& LMolPropValIdx() const { return FLMolPropValIdx; }
  const std::vector<std::string>& MolPropVal() const { return FMolPropVal; }
  int CurrMol() const { return FCurrMol; }
  const TMatrix& VResponsibility() const { return FVResponsibility; }
  const TMatrix& MatX() const { return FMatX; }
  double R() const { return FR; }
  const TMol2DVec& MolDr() const { return *FMolDr; }
  const QImage& MolImage() const { return FMolImage; }
  // The memo's lines.
  std::vector<std::string> LogLines() const;
  // The item of CGPlots is ticked.
  bool PlotTicked(int Index) const;

  // True while OK reads a map (the window handles its events meanwhile).
  bool Loading() const { return FLoading; }

  // Design size of the client area at 120 pixels per inch, and the factor to the screen.
  // The design size is also the smallest size of the window.
  static constexpr int DesignWidth = 1025;
  static constexpr int DesignHeight = 788;
  double Scale() const { return FScale; }

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void CreateControls();
  void CreateChart();
  void Place(QWidget* W, int X, int Y, int Width, int Height, unsigned Anchors = 0);
  void LayOut();
  void Connect();
  void AddLog(const std::string& Line);
  // Shows a map that LoadWistaneMap read (the parts whose files existed).
  void ShowMap(const TMapFiles& Files, TWistaneMap& Map);
  // The combo box's hint, with the chosen field's whole name when there is one.
  void UpdatePropHint();
  // The colour the current distinct list gives to a value.
  TColor ValueColor(const std::string& Value) const;
  // The number of records: FLMolIndex count - 1 (0 without records).
  int RecordCount() const { return FLMolIndex.empty() ? 0 : static_cast<int>(FLMolIndex.size()) - 1; }
  // Makes record R current, shows R + 1 in the go-to edit and shows the record.
  void GoToRecord(int R);
  // Bounds of the map layers for the axes.
  void UpdateExtent();
  // Redraws the chart: everything, or only what a record change touches.
  void RefreshChart(bool RecordOnly);
  void ShowMolImage();

  TWistaneDialogs FDialogs;
  double FScale = 1.0;
  std::vector<TDesignPlacement> FPlacements;

  std::string FXMLFle;
  std::string FPrjFle;
  std::string FSDFFle;
  std::string FRFle;
  TTextLines FSDFSlurp;
  TStringList FTmpMolSDF;
  std::vector<int> FLMolIndex;
  TSortedTextList FLMolPropList;
  TSortedTextList FLMolPropValIdx;
  std::vector<std::string> FMolPropVal;
  std::unique_ptr<TMol2DVec> FMolDr;
  int FCurrMol = -1;
  TMatrix FVResponsibility;
  TMatrix FMatX;
  double FR = 1.0;

  QImage FMolImage;
  bool FCreated = false;
  bool FLoading = false;
};

// The program's main form.
extern TFormWistane* FormWistane;
