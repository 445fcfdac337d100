#pragma once
// Loading the scene ("OK"): the data rows and the manifold nodes from two coordinate files
// (numeric text blocks of three or more numbers a row), scaled together into [-1, 1]^3,
// and the wire-frame that joins every node to its nearest neighbours on the latent map
// of the model file. No Qt and no GL: the tests and the benchmark call it directly.
//
// Every failure leaves as ERunError with a text that names the file and its line; the
// scene stays as far as it was rebuilt (emptied, the point sets filled once both
// coordinate files were read).
#include <string>
#include <vector>

#include "Quilmor/USceneData.h"

// The scene objects a load fills.
struct TSceneTargets {
  TPointSet& Pts;   // the data points
  TPointSet& PtsW;  // the manifold nodes
  TMesh& Mesh;      // the wire-frame
};

void LoadScene(const std::string& sTrainF, const std::string& sWPhiF, const std::string& XMLF, TSceneTargets Scene);

// The pieces of a load, for the tests.

// Splits a line as comma text: "," and blanks (any character of code 32 or less) separate
// tokens, blanks around a token are dropped, an empty part between two commas (or after a
// last comma) is an empty token, and a token in double quotes keeps its blanks and commas
// ("" inside stands for one quote).
void SplitCommaText(const std::string& S, std::vector<std::string>& Tokens);

// A number text with "." as the decimal separator: an optional sign, digits with an
// optional "." and fraction, an optional exponent; also "Nan" and "Inf" in any case, as
// the writers give NaN and infinities. False when the text is not such a number.
bool CoordStrToFloat(const std::string& S, double& Value);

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
