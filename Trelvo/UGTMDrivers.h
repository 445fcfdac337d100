#pragma once
// The run drivers of the trainer: one run of a model family with the given options, every
// reported line appended to SLog. Pending window messages are processed after most lines
// (ProcessMessages), so that a window showing the log stays live during a run.
//
// A failure inside a step (a file that does not open, a line or model file that does not
// read, a floating-point failure) leaves the driver as ERunError with its text; the lines
// and files written before it stay, nothing after it is written.
#include "Platform/StringList.h"
#include "Trelvo/ugtm_options.h"

// Classical model without blocks: trains on InputFile (model file written), or restores
// ModelFile, then projects when DoProjection and writes the result files.
void DoClassicGTM(const TRGtmOptions& GTMOpt, TStringList& SLog);

// Multinomial model without blocks: trains on InputFile (convergence on the weight change)
// or restores ModelFile, then projects when DoProjection, logs the likelihood line and
// writes the result files.
void DoMultinomialGTM(const TRGtmOptions& GTMOpt, TStringList& SLog);

// Classical model trained block after block (NBlocks rows each) and projecting ProjFile
// block after block.
void DoClassicGTMB(const TRGtmOptions& GTMOpt, TStringList& SLog);

// Incremental model: all rows of InputFile, E- and M-steps increment after increment
// (NBlocks rows each) within every pass. Writes the model file only.
void DoIncrementalGTM(const TRGtmOptions& GTMOpt, TStringList& SLog);

// Multinomial model trained block after block. The whole run keeps the descriptor count D
// of its first block (or of the restored model): a later block's descriptors beyond it
// are dropped with the projection reader's warning line. Writes the model file only.
void DoMultinomialGTMB(const TRGtmOptions& GTMOpt, TStringList& SLog);
