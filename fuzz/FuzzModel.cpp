// Fuzz target of the model-file readers: the dense, the sparse and the options reader on
// the same bytes. A run-time failure (ERunError) or a size guard (EFatalExit) is an expected
// outcome; anything else that escapes, a sanitizer report or a broken invariant below is a
// finding.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/ugtm_options.h"
#include "fuzz/FuzzUtil.h"

namespace {

// The readers read a named file: one per process.
const std::string& ModelPath() {
  static const std::string P = "/tmp/fuzz_model_" + std::to_string(::getpid()) + ".xml";
  return P;
}

void WriteFile(const std::string& Path, const std::uint8_t* Data, std::size_t Size) {
  std::FILE* F = std::fopen(Path.c_str(), "wb");
  if (!F) Broken("cannot write the model file");
  if (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) Broken("cannot write the model file");
  std::fclose(F);
}

// What a read that went through promises about the values it set.
void CheckRead(const TGTMBase& G, bool ManifoldRead) {
  if (!ManifoldRead) return;
  Check(G.K() >= 1 && G.K() <= MaxSize && G.M() >= 1 && G.M() <= MaxSize, "sizes of a read manifold");
  Check(std::isfinite(G.Sigma()) && G.Sigma() > 0.0, "a read width is positive");
  Check(CoversRows(G.W(), G.D(), G.M()), "the weights cover D x (M + 1)");
}

bool HasElement(const std::string& Text, const char* Name) { return Text.find(Name) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dense reader reports ignored elements on standard output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FPClear();
  const std::string& Path = ModelPath();
  WriteFile(Path, Data, Size);
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const bool Manifold = HasElement(Text, "Manifold");

  TcGTM Dense;
  if (Guarded([&] {
        TGTMXML X;
        X.ReadGTMModel(Dense, Path);
      })) {
    CheckRead(Dense, Manifold && Dense.K() != 0);
    Check(!(Dense.Beta() < 0.0) && !std::isnan(Dense.Beta()), "a read precision is 0 or positive");
    // A model that holds everything a file holds writes and reads back to the same file.
    const int DD = Dense.D(), KK = Dense.K(), MM = Dense.M();
    if (DD >= 1 && KK >= 1 && MM >= 1 && Ub(Dense.Mean()) >= DD && Ub(Dense.SD()) >= DD &&
        CoversRows(Dense.PC123(), DD, 3) && CoversRows(Dense.W(), DD, MM) && CoversRows(Dense.MatX(), KK, 2) &&
        CoversRows(Dense.MatM(), MM, 2) && Dense.Beta() > 0.0) {
      const std::string Again = Path + ".again";
      Guarded([&] {
        {
          TGTMXML X;
          X.WriteGTMModel(Dense, Again);
        }
        TcGTM Back;
        {
          TGTMXML X;
          X.ReadGTMModel(Back, Again);
        }
        Check(Back.D() == DD && Back.K() == KK && Back.M() == MM && Back.IStd() == Dense.IStd(),
              "a written model reads back with its sizes");
      });
      std::remove(Again.c_str());
    }
  }

  TuGTMMN Sparse;
  if (Guarded([&] {
        TGTMXML X;
        X.ReadGTMModel(Sparse, Path);
      }))
    CheckRead(Sparse, Manifold && Sparse.K() != 0);

  TRGtmOptions Opt;
  Guarded([&] {
    TGTMXML X;
    X.ReadGTMModel(Opt, Path);
  });
  std::remove(Path.c_str());
  FPClear();
  return 0;
}
