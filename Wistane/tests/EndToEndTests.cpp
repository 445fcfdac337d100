// A map trained by the engine on the solubility set, opened as a user opens it: the model
// picked (the picker finds the other two files), the SD file named, OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <memory>

#include "KESTOKernel/numerics/utypes.h"
#include "Wistane/UBubbleSeries.h"
#include "Wistane/UWistaneChart.h"
#include "Wistane/tests/WistaneTestUtil.h"

using namespace wt;

namespace {

TEST(EndToEnd, SolubilityMap) {
  TScratch S;
  const std::string Base = S.P("sol");
  // The solubility rows on their first 256 fragment columns: the same molecules, a map
  // that trains in seconds also under the sanitizers.
  TStringList Rows, Cut;
  Rows.LoadFromFile(DataFile("svm/solubility_all.1282.morgan2c_2048.svm"));
  for (const std::string& L : Rows.Lines()) {
    std::string Out;
    for (const std::string& T : SplitDelimited(L)) {
      long long Index = 0;
      const size_t Colon = T.find(':');
      if (Out.empty() || (Colon != std::string::npos && WistaneStrToInt(T.substr(0, Colon), Index) && Index <= 256))
        Out += (Out.empty() ? "" : " ") + T;
    }
    Cut.Add(Out);
  }
  Cut.SaveToFile(S.P("sol256.svm"));
  TrainMap(S.P("sol256.svm"), Base, 100, 16, 10, true);

  TRecorder Rec;
  TFormWistane Form(Rec.Dialogs());
  Form.show();
  Rec.Picks = {Base + ".xml"};
  Form.BtXMLClick();
  ASSERT_EQ(Form.EdtR->text().toStdString(), Base + "R.svm");
  ASSERT_EQ(Form.EdtPrj->text().toStdString(), Base + "Prj.mat");
  Form.EdtSDF->setText(QString::fromStdString(DataFile("sdf/solubility_all.1282.sdf")));
  ASSERT_TRUE(Form.Guarded([&] { Form.BtOKClick(); })) << Rec.Errors.back();

  EXPECT_EQ(static_cast<int>(Form.LMolIndex().size()) - 1, 1282);
  EXPECT_EQ(Form.LCSMols.Count(), 1282);
  EXPECT_EQ(Ub1(Form.VResponsibility()), 1282);
  const std::vector<std::string> Fields = {"ID", "NAME", "smiles", "SOL", "SOL_classification"};
  EXPECT_EQ(Form.LMolPropList().Items(), Fields);
  const std::vector<std::string> Log = Form.LogLines();
  ASSERT_GE(Log.size(), 13u);
  EXPECT_EQ(Log[9], "Dimension: 256");
  EXPECT_EQ(Log[10], "Number of Nodes: 100");
  EXPECT_EQ(Log[11], "Number of RBF: 16");

  // Record 100 (counted from 0): the marker on data line 100 of the projection file.
  Form.MaskEditGoto->setText("101");
  Form.BitBtnGoToClick();
  EXPECT_EQ(Form.CurrMol(), 100);
  TStringList Prj;
  Prj.LoadFromFile(Base + "Prj.mat");
  const std::vector<std::string> Line = SplitDelimited(Prj[101]);
  double X = 0, Y = 0;
  ASSERT_TRUE(WistaneStrToFloat(Line.at(0), X) && WistaneStrToFloat(Line.at(1), Y));
  EXPECT_EQ(Form.LCSEmphasize.Item(0).X, X);
  EXPECT_EQ(Form.LCSEmphasize.Item(0).Y, Y);
  EXPECT_EQ(Form.LCSResp.Count(), 100);
  double MaxR = 0;
  for (const TChartPoint& P : Form.LCSResp.Points()) MaxR = std::max(MaxR, P.Radius);
  EXPECT_DOUBLE_EQ(MaxR, 0.1);

  // Coloured by the solubility class: three values, so black, grey and white.
  Form.CBProp->setCurrentIndex(Form.CBProp->findText("SOL_classification"));
  ASSERT_TRUE(Form.Guarded([&] { Form.CBPropChange(); })) << Rec.Errors.back();
  EXPECT_EQ(Form.LMolPropValIdx().Items(), (std::vector<std::string>{"(A) low", "(B) medium", "(C) high"}));
  EXPECT_EQ(Form.LblMolRec->text().toStdString(), "Looking at Record: 101 -|- " + Form.MolPropVal()[101]);
  for (int r : {0, 100, 1281}) {
    const std::string& V = Form.MolPropVal()[static_cast<size_t>(r + 1)];
    const TColor Want = V == "(A) low" ? 0x000000 : V == "(B) medium" ? 0x808080 : 0xFFFFFF;
    EXPECT_EQ(Form.LCSMols.Item(r).Color, Want) << r;
  }

  // Every layer on, a molecule picked on the map; the window as the user sees it.
  for (int i = 0; i < 4; ++i) {
    Form.CGPlotsItems[static_cast<size_t>(i)]->setChecked(true);
    Form.CGPlotsItemClick(i);
  }
  QApplication::processEvents();
  const TChartPoint P = Form.LCSMols.Item(640);
  const QPoint Px(static_cast<int>(std::lround(Form.ChGTMLatent->xAxis->coordToPixel(P.X))),
                  static_cast<int>(std::lround(Form.ChGTMLatent->yAxis->coordToPixel(P.Y))));
  Form.ChGTMLatent->ClickAt(Px);
  ASSERT_EQ(Form.ChGTMLatent->ClickTool.Hit.Series, Form.LBMols);
  // Points may lie on one another: the record picked stands where the click was.
  const TChartPoint& Q = Form.LCSMols.Item(Form.CurrMol());
  EXPECT_EQ(Q.X, P.X);
  EXPECT_EQ(Q.Y, P.Y);
  // The crosshair on the point under the mouse.
  QTest::mouseMove(Form.ChGTMLatent, Px);
  EXPECT_TRUE(Form.ChGTMLatent->CrosshairShown());
  QDir().mkpath(WISTANE_SHOT_DIR);
  EXPECT_TRUE(Form.grab().save(QString::fromLatin1(WISTANE_SHOT_DIR "/solubility.png")));
  EXPECT_TRUE(Rec.Errors.empty());
}

}  // namespace
