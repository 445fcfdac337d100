/*
 * Builds the error cases for the window's load as a list of named cases, each with the three paths
 * handed to the load and a piece of the expected dialog text. Each broken file is written into the
 * test's own folder through Block or ModelLines, while the files a case does not break stay the
 * good fixtures.
 */
#pragma once
// Loads that must fail through the window's OK, each with the text its error dialog shows
// (a part of it), written beside a good scene whose files they borrow: the fixture's five
// nodes and two data rows.
#include <string>
#include <vector>

#include "Quilmor/tests/TestFiles.h"

// Data, Manifold and Model are paths; Says is a piece of the dialog text, not the whole of it.
struct TFailingLoad {
  std::string Name, Data, Manifold, Model, Says;
};

// Files are written into Dir at once, so Dir must outlive every use of the returned paths.
inline std::vector<TFailingLoad> FailingLoads(const TTempDir& Dir) {
  const std::string D = Fixture("data2.mat"), W = Fixture("wphi5.mat"), M = Fixture("model5.xml");
  // The five manifold rows, one for each of the fixture model's five latent samples: adding one
  // makes six and dropping one makes four, both mismatches.
  const std::vector<std::string> Nodes = {"-2,-1,-4", "2,3,4", "0,1,0", "1,-1,2", "-1,2,-2"};
  // A is taken by value, so the result is a fresh list of A's rows followed by B's.
  const auto Two = [](std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  return {
      {"hint text in the edit", "File of 3D PCA coordinates of instances (.mat)", W, M,
       "Unable to open file \"File of 3D PCA coordinates of instances (.mat)\""},
      {"NaN in the data", Dir.Write("nan.mat", Block("Z3D", {"0.5,1,-2", "-1,NaN,0"})), W, M,
       "line 3, column 4: \"NaN\" is not a finite number"},
      {"Inf in the manifold", D, Dir.Write("inf.mat", Block("WPhi3D", Two({"INF,-1,-4"}, {Nodes.begin() + 1, Nodes.end()}))),
       M, "line 2, column 1: \"INF\" is not a finite number"},
      {"a number beyond a double", Dir.Write("big.mat", Block("Z3D", {"0.5,1,-2", "-1,0,1e400"})), W, M,
       "line 3, column 6: \"1e400\" is beyond the range of a double"},
      {"a number that is none", Dir.Write("abc.mat", Block("Z3D", {"0.5,1,-2", "-1,O.5,0"})), W, M,
       "line 3, column 4: \"O.5\" is an invalid float"},
      {"more manifold rows than samples", D, Dir.Write("w6.mat", Block("WPhi3D", Two(Nodes, {"0,0,0"}))), M,
       "holds 6 rows and model file \"" + M + "\" 5 latent samples"},
      {"fewer manifold rows than samples", D, Dir.Write("w4.mat", Block("WPhi3D", {Nodes.begin(), Nodes.end() - 1})), M,
       "holds 4 rows and model file \"" + M + "\" 5 latent samples"},
      {"data and manifold swapped", W, D, M,
       "holds 2 rows and model file \"" + M + "\" 5 latent samples: the manifold needs one row per latent sample; "
       "the data file \"" + W + "\" holds 5 rows, as many as the samples: are the data and manifold files swapped?"},
      {"a second run's block not closed",
       Dir.Write("open.mat", Two(Block("Z3D", {"0.5,1,-2"}), {"*.*.*.*.*/ Z3D \\*.*.*.*.*", "-1,0,0"})), W, M,
       "line 4: block 2 opened here is not closed (the file ends at line 5)"},
      {"NaN among the latent samples", D, W,
       Dir.Write("lnan.xml", ModelLines({"0,0", "1,0", "-1,0", "0,1.5", "1.5,nan"})),
       "line 7, column 5: \"nan\" is not a finite number"},
      {"model file without its closing tag", D, W, Dir.Write("open.xml", {"<GTM>", "  <LatentSamples>0,0", "</GTM>"}),
       "the latent samples opened here are not closed"},
  };
}
