#pragma once
// The parameter set of one trainer run and its report in the run log.
#include <cstdint>
#include <string>

#include "Platform/StringList.h"

// Model family of a run. Unscoped with a fixed 32-bit base: both BISHOP and
// EGTMType::BISHOP are valid, and a value read from elsewhere may lie outside 0..3.
enum EGTMType : std::int32_t { BISHOP = 0, INCREMENTAL = 1, MULTINOMIAL = 2, UNK = 3 };

class TRGtmOptions {
public:
  // Every field at its default.
  TRGtmOptions() = default;
  virtual ~TRGtmOptions() = default;
  TRGtmOptions(const TRGtmOptions&) = default;
  TRGtmOptions& operator=(const TRGtmOptions&) = default;

  // Copies InputFile, OutputFile, NSamples and NCenters only; every other field keeps
  // its value.
  virtual void Assign(const TRGtmOptions& Source);

  // Appends the options report to SLog. The two invalid settings (more RBF centres than
  // nodes; a pre-processing mode outside 0..4 for a classical or incremental run) append
  // an error line and raise it through FatalError, which ends the program (exit code 1).
  // Changes no field.
  void WriteOptions(TStringList& SLog) const;

  // The error line WriteOptions would end with for these settings, or empty when it would
  // return normally. A window calls it before a run starts, so that a refused request
  // keeps the form and touches no file.
  std::string InvalidSetting() const;

  EGTMType GTMType() const { return FGTMType; }
  void SetGTMType(EGTMType Value) { FGTMType = Value; }
  const std::string& InputFile() const { return FInputFile; }
  void SetInputFile(const std::string& Value) { FInputFile = Value; }
  const std::string& OutputFile() const { return FOutputFile; }
  void SetOutputFile(const std::string& Value) { FOutputFile = Value; }
  const std::string& ModelFile() const { return FModelFile; }
  void SetModelFile(const std::string& Value) { FModelFile = Value; }
  std::int32_t NSamples() const { return FNSamples; }
  void SetNSamples(std::int32_t Value) { FNSamples = Value; }
  std::int32_t NCenters() const { return FNCenters; }
  void SetNCenters(std::int32_t Value) { FNCenters = Value; }
  double Sigma() const { return FSigma; }
  void SetSigma(double Value) { FSigma = Value; }
  double Alpha() const { return FAlpha; }
  void SetAlpha(double Value) { FAlpha = Value; }
  std::int32_t NIter() const { return FNIter; }
  void SetNIter(std::int32_t Value) { FNIter = Value; }
  double ConvCriteria() const { return FConvCriteria; }
  void SetConvCriteria(double Value) { FConvCriteria = Value; }
  std::int32_t SplitFile() const { return FSplitFile; }
  void SetSplitFile(std::int32_t Value) { FSplitFile = Value; }
  std::int32_t NBlocks() const { return FNBlocks; }
  void SetNBlocks(std::int32_t Value) { FNBlocks = Value; }
  const std::string& ProjFile() const { return FProjFile; }
  void SetProjFile(const std::string& Value) { FProjFile = Value; }
  bool DoProjection() const { return FDoProjection; }
  void SetDoProjection(bool Value) { FDoProjection = Value; }
  std::int32_t Preprocess() const { return FPreprocess; }
  void SetPreprocess(std::int32_t Value) { FPreprocess = Value; }
  // "Save full informations": data-coordinate and manifold files.
  bool P3D() const { return F3D; }
  void SetP3D(bool Value) { F3D = Value; }
  bool RMat() const { return FRMat; }
  void SetRMat(bool Value) { FRMat = Value; }

private:
  std::string NodeCheckError() const;
  std::string PreprocessError() const;

  EGTMType FGTMType = BISHOP;
  std::string FInputFile;
  std::string FOutputFile = "defaultOut";
  std::string FModelFile;
  std::int32_t FNSamples = 0;
  std::int32_t FNCenters = 25;
  double FSigma = -1.0;          // -1: default width
  double FAlpha = -1.0;          // -1: default regularisation
  std::int32_t FNIter = 100;
  double FConvCriteria = 0.001;
  std::int32_t FSplitFile = -1;  // above 0: training rows first, the rest to project
  std::int32_t FNBlocks = 0;     // 1 or more: block drivers
  std::string FProjFile;
  bool FDoProjection = false;
  std::int32_t FPreprocess = 1;  // IStd 0..4
  bool F3D = false;
  bool FRMat = false;
};
