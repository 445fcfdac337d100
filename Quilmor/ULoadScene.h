#pragma once
// Loading the scene ("OK"): the data rows and the manifold nodes from two coordinate files
// (numeric text blocks of three or more numbers a row), scaled together into [-1, 1]^3,
// and the wire-frame that joins every node to its nearest neighbours on the latent map
// of the model file. No Qt and no GL: the tests and the benchmark call it directly.
//
// A file of several titled blocks (the trainer appends one per run) gives its last block,
// the newest run. Every failure leaves as ERunError with a text that names the file and
// its line (and the column of a number); the scene is replaced only once all three files
// were read, so a failed load leaves it as it was.
#include <string>
#include <vector>

#include "Quilmor/USceneData.h"

// The scene objects a load fills.
struct TSceneTargets {
  TPointSet& Pts;   // the data points
  TPointSet& PtsW;  // the manifold nodes
  TMesh& Mesh;      // the wire-frame
};

// Which block of a coordinate file a load took, and how many the file holds.
struct TBlockChoice {
  int Block = 1, Blocks = 1;
  int FirstLine = 1, LastLine = 1;  // its title lines, from 1
};

struct TSceneLoad {
  TBlockChoice Data, Manifold;
};

TSceneLoad LoadScene(const std::string& sTrainF, const std::string& sWPhiF, const std::string& XMLF,
                     TSceneTargets Scene);

// The pieces of a load, for the tests.

// Splits a line as comma text: "," and blanks (any character of code 32 or less) separate
// tokens, blanks around a token are dropped, an empty part between two commas (or after a
// last comma) is an empty token, and a token in double quotes keeps its blanks and commas
// ("" inside stands for one quote). Starts, when given, receives the position (from 0) in
// S where each token begins.
void SplitCommaText(const std::string& S, std::vector<std::string>& Tokens, std::vector<std::size_t>* Starts = nullptr);

enum class ENumberText { ntNumber, ntInvalid, ntNotFinite, ntOutOfRange };

// A number text with "." as the decimal separator: an optional sign, digits with an
// optional "." and fraction, an optional exponent. "Inf" and "NaN" (any case) are not
// finite, and a number beyond the range of a double (either way: 1e999, 1e-999) is out of
// range; only ntNumber sets Value.
ENumberText ReadCoordNumber(const std::string& S, double& Value);

// The title lines of a numeric text block: "*.*.*.*.*/ " TITLE " \*.*.*.*.*" opens it,
// ".*.*.*.*.\ " TITLE " /.*.*.*.*." closes it.
bool IsOpeningTitle(const std::string& Line, std::string* Title = nullptr);
bool IsClosingTitle(const std::string& Line, std::string* Title = nullptr);

struct TLatentXY {
  double X = 0.0, Y = 0.0;
};

// The six nearest other samples of sample I (1-based) among XY[1..], within the squared
// latent distance 4.0, nearest first, the higher sample number first on a tie; 0 marks an
// empty slot. XY[0] is not a sample.
struct TNeighbours6 {
  int ID[6] = {0, 0, 0, 0, 0, 0};
  double D[6] = {4.0, 4.0, 4.0, 4.0, 4.0, 4.0};
};
TNeighbours6 Neighbours6(const std::vector<TLatentXY>& XY, int I);
// The same tables for every sample 1..n (element 0 unused), found through a grid of the
// latent plane instead of a scan over all pairs: the same slots, bit for bit.
std::vector<TNeighbours6> AllNeighbours6(const std::vector<TLatentXY>& XY);
