#pragma once
// Shared helpers of the viewer's tests without a window: a scratch folder, maps trained by
// the engine and small SD records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/FPGuard.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMDrivers.h"
#include "Trelvo/unitproc.h"

namespace wt {

namespace fs = std::filesystem;

inline std::string DataFile(const std::string& Rel) { return std::string(KESTO_DATA_DIR) + "/" + Rel; }

inline void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream F(Path, std::ios::binary);
  F << Bytes;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

// A fresh folder, removed at the end.
class TScratch {
public:
  TScratch() {
    std::string T = (fs::temp_directory_path() / "wistane-XXXXXX").string();
    if (!mkdtemp(T.data())) throw std::runtime_error("mkdtemp");
    Dir = T;
  }
  ~TScratch() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  std::string P(const std::string& Name) const { return (Dir / Name).string(); }
  std::string Write(const std::string& Name, const std::string& Bytes) const {
    WriteFile(P(Name), Bytes);
    return P(Name);
  }
  fs::path Dir;
};

// Trains a classical map of K nodes and M centres on Svm under Base (Base.xml and the
// training rows' BaseR.svm), then, with Project, projects the same rows with the stored
// model ("Use model": BasePrj.mat and a new BaseR.svm).
inline void TrainMap(const std::string& Svm, const std::string& Base, int K, int M, int NIter, bool Project) {
  // Flags left by Qt's own arithmetic are no failure of the training.
  FPClear();
  TStringList Log;
  TRGtmOptions O;
  O.SetInputFile(Svm);
  O.SetOutputFile(Base);
  O.SetNSamples(K);
  O.SetNCenters(M);
  O.SetNIter(NIter);
  O.SetConvCriteria(0.001);
  O.SetPreprocess(1);
  DoClassicGTM(O, Log);
  if (!Project) return;
  TRGtmOptions U;
  U.SetModelFile(Base + ".xml");
  U.SetProjFile(Svm);
  U.SetDoProjection(true);
  U.SetOutputFile(Base);
  ReadGTMModel(U, Base + ".xml", Log);
  DoClassicGTM(U, Log);
}

// Three small records: a chain of three carbons, an oxygen-carbon pair and a nitrogen
// triangle, each with data fields.
inline std::string Record(const std::string& Name, const std::string& Atoms, const std::string& Bonds, int NA,
                          int NB, const std::string& Fields) {
  char Counts[64];
  std::snprintf(Counts, sizeof Counts, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", NA, NB);
  return Name + "\n  test\n\n" + Counts + Atoms + Bonds + "M  END\n" + Fields + "$$$$\n";
}

inline std::string AtomLine(double X, double Y, const char* S) {
  char B[128];
  std::snprintf(B, sizeof B, "%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0\n", X, Y, 0.0, S);
  return B;
}

inline std::string BondLine(int A, int B, int T) {
  char L[64];
  std::snprintf(L, sizeof L, "%3d%3d%3d  0\n", A, B, T);
  return L;
}

// A record of N atoms of symbol S in a row (N >= 2), with the given field lines.
inline std::string ChainRecord(const std::string& Name, int N, const char* S, const std::string& Fields) {
  std::string Atoms, Bonds;
  for (int i = 0; i < N; ++i) Atoms += AtomLine(1.3 * i, (i % 2) * 0.75, S);
  for (int i = 1; i < N; ++i) Bonds += BondLine(i, i + 1, 1);
  return Record(Name, Atoms, Bonds, N, N - 1, Fields);
}

inline std::string Field(const std::string& Name, const std::string& Value) {
  return ">  <" + Name + ">  (1) \n" + Value + "\n\n";
}

}  // namespace wt
