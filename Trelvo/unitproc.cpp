#include "Trelvo/unitproc.h"

#include <string>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/FPGuard.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/SafeFile.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMXML.h"

const char* const SNeitherSparseNorFull =
    "ERROR: requested GTM is neither sparse of full. Reading the XML is not possible.";
const char* const SNoModelFile = "ERROR: no model file was chosen.";

namespace {

// The blocks read every element they name: arrays that do not cover the model's sizes are
// refused before either file is touched.
void RequireCoordinateArrays(const TGTMFull& MyGTM, const std::string& S3DFile) {
  const int NN = MyGTM.N(), DD = MyGTM.D();
  const std::string Where = "ERROR: data coordinates of \"" + S3DFile + "\": ";
  if (DD < 1) RaiseError(Where + "the model has no attributes (D = " + std::to_string(DD) + "); nothing was written");
  if (!CoversRows(MyGTM.Z(), NN, DD))
    RaiseError(Where + "the model's rows Z do not cover rows 1.." + std::to_string(NN) + ", attributes 1.." +
               std::to_string(DD) + "; nothing was written");
  if (!CoversRows(MyGTM.PC123(), DD, 3))
    RaiseError(Where + "the model's principal axes PC123 do not cover attributes 1.." + std::to_string(DD) +
               "; nothing was written");
}

// "Z" block to S3DFile + "Z.mat", then "Z3D" block to S3DFile + "Z3D.mat"; both appended.
void SaveDataCoordinates(const TGTMFull& MyGTM, const std::string& S3DFile) {
  RequireCoordinateArrays(MyGTM, S3DFile);
  const int NN = MyGTM.N(), DD = MyGTM.D();
  const TMatrix& Z = MyGTM.Z();
  const TMatrix& PC = MyGTM.PC123();

  TStringList List;
  PrintMat(Z, "Z", 1, NN, 1, DD, List);
  const std::string ZText = List.Text();

  const TMatrix Z3D = OnPrincipalAxes(Z, NN, DD, PC);
  FPCheck();

  List.Clear();
  PrintMat(Z3D, "Z3D", 1, NN, 1, 3, List);
  const std::string Z3DText = List.Text();
  // Z.mat first; a run that cannot write both leaves neither, so the blocks stay paired.
  const TFileBlock Blocks[] = {{S3DFile + "Z.mat", ZText}, {S3DFile + "Z3D.mat", Z3DText}};
  AppendFilesTogether(Blocks, 2);
}

// TrainFile (when named): its first iSplit lines as training rows and, with bProj, the
// rest of it as rows to project; iSplit <= 0 makes all of it training rows. Either family.
template <class TModel, class TRows>
void ReadTrainingRows(TModel& MyGTM, TRows& ZT, int& NMax, const std::string& TrainFile, int iSplit, bool bProj) {
  if (TrainFile.empty()) return;
  TSVMFile RF(TrainFile);
  if (iSplit > 0) {
    MyGTM.ReadMols(RF, iSplit);
    if (bProj) MyGTM.ReadMols(RF, ZT, NMax, -1);
  } else {
    MyGTM.ReadMols(RF, -1);
  }
}

}  // namespace

void ReadGTMModel(TRGtmOptions& GTMOpt, const std::string& XMLFile, TStringList& SLog) {
  if (XMLFile.empty()) RaiseError(SNoModelFile);
  {
    TGTMXML GTM_XML;
    GTM_XML.ReadGTMModel(GTMOpt, XMLFile);
  }
  GTMOpt.WriteOptions(SLog);
}

void ReadGTMModel(TGTMBase& MyGTM, const std::string& XMLFile, bool bRestart) {
  if (XMLFile.empty()) RaiseError(SNoModelFile);
  TGTMXML GTM_XML;
  if (auto* Full = dynamic_cast<TGTMFull*>(&MyGTM))
    GTM_XML.ReadGTMModel(*Full, XMLFile);
  else if (auto* Sparse = dynamic_cast<TGTMSparse*>(&MyGTM))
    GTM_XML.ReadGTMModel(*Sparse, XMLFile);
  else
    RaiseError(SNeitherSparseNorFull);
  // Only after the read: the initialisation that follows keeps the loaded weights.
  MyGTM.SetRestart(bRestart);
}

void SetGTMMols(TGTMFull& MyGTM, TMatrix& ZT, int& NMax, const std::string& TrainFile, const std::string& ProjFile,
                int iSplit, bool bProj, int IStd) {
  NMax = 0;
  // 1 is the mode of every new model; a mode read from a model file stays.
  if (MyGTM.IStd() == 1) MyGTM.SetIStd(IStd);
  ReadTrainingRows(MyGTM, ZT, NMax, TrainFile, iSplit, bProj);
  if (bProj && !ProjFile.empty()) MyGTM.ReadMols(ProjFile, ZT, NMax, 0, -1);
}

void SetGTMMols(TGTMSparse& MyGTM, TSMatrix& ZT, int& NMax, const std::string& TrainFile, const std::string& ProjFile,
                int iSplit, bool bProj) {
  ReadTrainingRows(MyGTM, ZT, NMax, TrainFile, iSplit, bProj);
  if (bProj && !ProjFile.empty()) {
    // The projection file's rows replace rows taken from a split input.
    ZT.Clear();
    NMax = 0;
    MyGTM.ReadMols(ProjFile, ZT, NMax, 0, -1);
  }
}

double ProjectData(TGTMFull& MyGTM, const TMatrix& TZ, int NMax, double& LLt, bool B3D, bool bProj,
                   const std::string& S3DFile) {
  if (bProj) {
    if (NMax >= 1) {
      MyGTM.Project(TZ, NMax);
      LLt = MyGTM.LogLikelyhood();
      if (B3D) SaveDataCoordinates(MyGTM, S3DFile);
    } else {
      MyGTM.Project();
      LLt = MyGTM.LogLikelyhood();
    }
    return LLt;
  }
  if (B3D && !MyGTM.Z().empty() && MyGTM.N() >= 1) SaveDataCoordinates(MyGTM, S3DFile);
  return 0.0;
}

double ProjectData(TGTMSparse& MyGTM, const TSMatrix& TZ, int NMax, bool bProj) {
  if (bProj) {
    if (NMax > 0)
      MyGTM.Project(TZ);
    else
      MyGTM.Project();
  }
  return 0.0;
}
