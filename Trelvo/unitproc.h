#pragma once
// What the run request and the run drivers share: the options of a stored model, the
// loading of a stored model, the training rows and rows to project of a run (one routine
// per data family), and the projection of rows with, for dense models, the data-coordinate
// files.
//
// Apart from the options report nothing here writes to the log; failures (a file that
// does not open, a line that does not read, a model file that does not read) leave as
// ERunError with the text of the layer that failed.
#include <string>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/StringList.h"
#include "Trelvo/UGTMBase.h"
#include "Trelvo/UGTMFull.h"
#include "Trelvo/UGTMSparse.h"
#include "Trelvo/ULinAlgSparse.h"
#include "Trelvo/ugtm_options.h"

// The text raised when a model is of neither data family.
extern const char* const SNeitherSparseNorFull;
// The text raised by both model loadings when no model file is named.
extern const char* const SNoModelFile;

// Options of a Use run: type, K, M and width of the first manifold and, for a classical
// model, pre-processing and regularisation when the file holds them; then the options
// report is appended to SLog (which may end the process on invalid settings). An empty
// XMLFile raises SNoModelFile.
void ReadGTMModel(TRGtmOptions& GTMOpt, const std::string& XMLFile, TStringList& SLog);

// Restores MyGTM from XMLFile with the reader of its family, then Restart := bRestart.
// A model of neither family raises SNeitherSparseNorFull and reads nothing; an empty
// XMLFile raises SNoModelFile.
void ReadGTMModel(TGTMBase& MyGTM, const std::string& XMLFile, bool bRestart);

// Rows of a dense run. NMax := 0; a model still at IStd 1 takes IStd (a mode read from a
// model file stays). TrainFile (when named): its first iSplit lines are the training
// rows and, with bProj, the rest of it the rows to project; iSplit <= 0 makes all of it
// training rows. With bProj, ProjFile (when named) gives the rows to project instead.
void SetGTMMols(TGTMFull& MyGTM, TMatrix& ZT, int& NMax, const std::string& TrainFile, const std::string& ProjFile,
                int iSplit, bool bProj, int IStd);

// The same for a sparse run (no pre-processing mode). NMax is left to the readers: the
// caller starts it at 0. ZT is emptied before ProjFile is read.
void SetGTMMols(TGTMSparse& MyGTM, TSMatrix& ZT, int& NMax, const std::string& TrainFile, const std::string& ProjFile,
                int iSplit, bool bProj);

// Projection of a dense run:
//   bProj, NMax >= 1: the NMax rows of TZ are projected, LLt := their log-likelihood and,
//     with B3D, the data-coordinate blocks of those rows are appended; returns LLt;
//   bProj, NMax <= 0: the latent positions of the model's own rows are recomputed and
//     LLt := their log-likelihood; no file; returns LLt;
//   otherwise: with B3D and rows in the model, their data-coordinate blocks are
//     appended; LLt unchanged; returns 0.
// The blocks: S3DFile + "Z.mat" gets the titled block "Z" of Z (rows 1..N, attributes
// 1..D), then S3DFile + "Z3D.mat" the titled block "Z3D" of the rows on the three
// principal axes (Z PC123). Both are appended to existing files or created.
double ProjectData(TGTMFull& MyGTM, const TMatrix& TZ, int NMax, double& LLt, bool B3D, bool bProj,
                   const std::string& S3DFile);

// Projection of a sparse run: with bProj the rows of TZ (NMax > 0) or else the model's own
// rows get their latent positions. Writes nothing; always returns 0 (the caller computes
// the log-likelihood).
double ProjectData(TGTMSparse& MyGTM, const TSMatrix& TZ, int NMax, bool bProj);
