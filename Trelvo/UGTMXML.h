#pragma once
// The model file (an XML document with root "GTM": sizes, pre-processing, scaling vectors,
// principal axes, weights, width, precision and both latent lattices) and the result
// files of a run.
//
// The viewers rely on the model file's line layout, not only on its XML content, so the
// writer builds the bytes itself: UTF-8 without a byte-order mark, CR LF after every line,
// attributes ordered by name length and then by character code, the first text row on the
// start tag's line and every closing tag in the first column.
//
// Failures of a read are ERunError texts that begin with
//   Model file "NAME"
// followed by where the read stopped and what was wrong. Whatever a read set before it
// failed stays set. Every number must convert completely (a failure names the element
// and its row, or the attribute); "sigma" and a present "beta" must be positive. Size
// guards of the models (a size of 0 in the dense reader) end the program through the
// fatal guard, as the models' own sizing does.
#include <memory>
#include <string>

#include "Trelvo/UGTMBase.h"
#include "Trelvo/UGTMFull.h"
#include "Trelvo/UGTMSparse.h"
#include "Trelvo/ugtm_options.h"

class TGTMXML {
public:
  // Holds no document.
  TGTMXML();
  ~TGTMXML();
  TGTMXML(const TGTMXML&) = delete;
  TGTMXML& operator=(const TGTMXML&) = delete;

  // Builds the document of AGTM and writes it to XMLNme, created or replaced. "Type" is
  // "BISHOP" for a TcGTM (a TiGTM included), "MULTINOMIAL" for a TuGTMMN, absent for
  // any other class. Numbers are the five-decimal fixed text, except the "sigma" and the
  // weight rows of a multinomial model, which use the general text with 15 significant
  // digits (its weights are about 1/D each and would lose whole rows to five decimals).
  // A model whose arrays do not cover the sizes it claims is refused before the file is
  // touched. The document replaces any one held before.
  void WriteGTMModel(const TGTMBase& AGTM, const std::string& XMLNme);

  // The dense reader: N, D, NIter and IStd from the root, then every child of the root
  // in document order through ReadNode.
  void ReadGTMModel(TGTMFull& AGTMFull, const std::string& XMLNme);
  // The sparse reader: N, D and NIter from the root, then the children through ReadNode.
  void ReadGTMModel(TGTMSparse& AGTMSparse, const std::string& XMLNme);
  // The options reader: GTMType from "Type"; for a classical type Preprocess (when
  // present); then K, M and sigma of the first "Manifold" anywhere below the root as
  // NSamples, NCenters and Sigma, and for a classical type its "alpha" (when present).
  void ReadGTMModel(TRGtmOptions& AGTMOpt, const std::string& XMLNme);

  // Reads the child element the last read is at ("Mean", "SD", "PC123", "Manifold",
  // "LatentSamples", "LatentTraits") into the dense model; any other name is reported on
  // standard output as "XML reader - ignored node: NAME" and skipped. Without a current
  // element it does nothing.
  void ReadNode(TGTMFull& AGTMFull);
  // The same for the sparse model ("Manifold", "LatentSamples", "LatentTraits"); any
  // other element is skipped silently.
  void ReadNode(TGTMSparse& AGTMSparse);

private:
  struct TDocument;  // the held document with its root and current element
  std::unique_ptr<TDocument> FDoc;
};

// Writes the result files of AGTM under the output base FleName (names by
// ReplaceFileExt), in this order, each complete before the next is begun:
//   "R.mat"   titled "R" block, transposed R (one line per row)  when R is set and BRMat  appended
//   "R.svm"   one responsibility line per row                    when R is set            appended
//   "Prj.mat" titled "Proj" block of MatPrj                       when MatPrj is set       appended
//   "WPhi.mat", "PC123.mat", "WPhi3D.mat" (MatY, PC123, MatY PC123)  classical model and B3D  replaced
// A responsibility line is the label (LLM[i] with 8 significant digits for a classical
// model, "?" otherwise), then " k:R[k][i]" for every node k < K with R[k][i] > 1E-5, then
// " K:R[K][i]", written "0" when not above 1E-5. Arrays that do not cover N, K and D are
// refused before any file is written; a file that cannot be written ends the call with
// the files before it complete.
void WriteGTMMat(const TGTMBase& AGTM, const std::string& FleName, bool B3D, bool BRMat);
