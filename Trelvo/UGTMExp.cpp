#include "Trelvo/UGTMExp.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace GTMExp {

namespace {

using Dispatch::EIsa;
using Dispatch::TVec;

constexpr double Bits(std::uint64_t U) { return std::bit_cast<double>(U); }

// The library's constants: 128 / ln 2, -ln 2 / 128 in two parts, the polynomial's
// coefficients of r^2 .. r^5, and the shift that rounds to an integer.
constexpr double kInvLn2N = Bits(0x40671547652B82FEULL);
constexpr double kNegLn2HiN = Bits(0xBF762E42FEFA0000ULL);
constexpr double kNegLn2LoN = Bits(0xBD0CF79ABC9E3B3AULL);
constexpr double kC2 = Bits(0x3FDFFFFFFFFFFDBDULL);
constexpr double kC3 = Bits(0x3FC555555555543CULL);
constexpr double kC4 = Bits(0x3FA55555CF172B91ULL);
constexpr double kC5 = Bits(0x3F81111167A4D017ULL);
constexpr double kShift = Bits(0x4338000000000000ULL);

// 2^(j/128) ~= H * (1 + t): entry 2j holds t, entry 2j + 1 the bits of H less j << 45.
alignas(64) constexpr std::uint64_t kTab[256] = {
    0x0000000000000000ULL, 0x3FF0000000000000ULL, 0x3C9B3B4F1A88BF6EULL, 0x3FEFF63DA9FB3335ULL,
    0xBC7160139CD8DC5DULL, 0x3FEFEC9A3E778061ULL, 0xBC905E7A108766D1ULL, 0x3FEFE315E86E7F85ULL,
    0x3C8CD2523567F613ULL, 0x3FEFD9B0D3158574ULL, 0xBC8BCE8023F98EFAULL, 0x3FEFD06B29DDF6DEULL,
    0x3C60F74E61E6C861ULL, 0x3FEFC74518759BC8ULL, 0x3C90A3E45B33D399ULL, 0x3FEFBE3ECAC6F383ULL,
    0x3C979AA65D837B6DULL, 0x3FEFB5586CF9890FULL, 0x3C8EB51A92FDEFFCULL, 0x3FEFAC922B7247F7ULL,
    0x3C3EBE3D702F9CD1ULL, 0x3FEFA3EC32D3D1A2ULL, 0xBC6A033489906E0BULL, 0x3FEF9B66AFFED31BULL,
    0xBC9556522A2FBD0EULL, 0x3FEF9301D0125B51ULL, 0xBC5080EF8C4EEA55ULL, 0x3FEF8ABDC06C31CCULL,
    0xBC91C923B9D5F416ULL, 0x3FEF829AAEA92DE0ULL, 0x3C80D3E3E95C55AFULL, 0x3FEF7A98C8A58E51ULL,
    0xBC801B15EAA59348ULL, 0x3FEF72B83C7D517BULL, 0xBC8F1FF055DE323DULL, 0x3FEF6AF9388C8DEAULL,
    0x3C8B898C3F1353BFULL, 0x3FEF635BEB6FCB75ULL, 0xBC96D99C7611EB26ULL, 0x3FEF5BE084045CD4ULL,
    0x3C9AECF73E3A2F60ULL, 0x3FEF54873168B9AAULL, 0xBC8FE782CB86389DULL, 0x3FEF4D5022FCD91DULL,
    0x3C8A6F4144A6C38DULL, 0x3FEF463B88628CD6ULL, 0x3C807A05B0E4047DULL, 0x3FEF3F49917DDC96ULL,
    0x3C968EFDE3A8A894ULL, 0x3FEF387A6E756238ULL, 0x3C875E18F274487DULL, 0x3FEF31CE4FB2A63FULL,
    0x3C80472B981FE7F2ULL, 0x3FEF2B4565E27CDDULL, 0xBC96B87B3F71085EULL, 0x3FEF24DFE1F56381ULL,
    0x3C82F7E16D09AB31ULL, 0x3FEF1E9DF51FDEE1ULL, 0xBC3D219B1A6FBFFAULL, 0x3FEF187FD0DAD990ULL,
    0x3C8B3782720C0AB4ULL, 0x3FEF1285A6E4030BULL, 0x3C6E149289CECB8FULL, 0x3FEF0CAFA93E2F56ULL,
    0x3C834D754DB0ABB6ULL, 0x3FEF06FE0A31B715ULL, 0x3C864201E2AC744CULL, 0x3FEF0170FC4CD831ULL,
    0x3C8FDD395DD3F84AULL, 0x3FEEFC08B26416FFULL, 0xBC86A3803B8E5B04ULL, 0x3FEEF6C55F929FF1ULL,
    0xBC924AEDCC4B5068ULL, 0x3FEEF1A7373AA9CBULL, 0xBC9907F81B512D8EULL, 0x3FEEECAE6D05D866ULL,
    0xBC71D1E83E9436D2ULL, 0x3FEEE7DB34E59FF7ULL, 0xBC991919B3CE1B15ULL, 0x3FEEE32DC313A8E5ULL,
    0x3C859F48A72A4C6DULL, 0x3FEEDEA64C123422ULL, 0xBC9312607A28698AULL, 0x3FEEDA4504AC801CULL,
    0xBC58A78F4817895BULL, 0x3FEED60A21F72E2AULL, 0xBC7C2C9B67499A1BULL, 0x3FEED1F5D950A897ULL,
    0x3C4363ED60C2AC11ULL, 0x3FEECE086061892DULL, 0x3C9666093B0664EFULL, 0x3FEECA41ED1D0057ULL,
    0x3C6ECCE1DAA10379ULL, 0x3FEEC6A2B5C13CD0ULL, 0x3C93FF8E3F0F1230ULL, 0x3FEEC32AF0D7D3DEULL,
    0x3C7690CEBB7AAFB0ULL, 0x3FEEBFDAD5362A27ULL, 0x3C931DBDEB54E077ULL, 0x3FEEBCB299FDDD0DULL,
    0xBC8F94340071A38EULL, 0x3FEEB9B2769D2CA7ULL, 0xBC87DECCDC93A349ULL, 0x3FEEB6DAA2CF6642ULL,
    0xBC78DEC6BD0F385FULL, 0x3FEEB42B569D4F82ULL, 0xBC861246EC7B5CF6ULL, 0x3FEEB1A4CA5D920FULL,
    0x3C93350518FDD78EULL, 0x3FEEAF4736B527DAULL, 0x3C7B98B72F8A9B05ULL, 0x3FEEAD12D497C7FDULL,
    0x3C9063E1E21C5409ULL, 0x3FEEAB07DD485429ULL, 0x3C34C7855019C6EAULL, 0x3FEEA9268A5946B7ULL,
    0x3C9432E62B64C035ULL, 0x3FEEA76F15AD2148ULL, 0xBC8CE44A6199769FULL, 0x3FEEA5E1B976DC09ULL,
    0xBC8C33C53BEF4DA8ULL, 0x3FEEA47EB03A5585ULL, 0xBC845378892BE9AEULL, 0x3FEEA34634CCC320ULL,
    0xBC93CEDD78565858ULL, 0x3FEEA23882552225ULL, 0x3C5710AA807E1964ULL, 0x3FEEA155D44CA973ULL,
    0xBC93B3EFBF5E2228ULL, 0x3FEEA09E667F3BCDULL, 0xBC6A12AD8734B982ULL, 0x3FEEA012750BDABFULL,
    0xBC6367EFB86DA9EEULL, 0x3FEE9FB23C651A2FULL, 0xBC80DC3D54E08851ULL, 0x3FEE9F7DF9519484ULL,
    0xBC781F647E5A3ECFULL, 0x3FEE9F75E8EC5F74ULL, 0xBC86EE4AC08B7DB0ULL, 0x3FEE9F9A48A58174ULL,
    0xBC8619321E55E68AULL, 0x3FEE9FEB564267C9ULL, 0x3C909CCB5E09D4D3ULL, 0x3FEEA0694FDE5D3FULL,
    0xBC7B32DCB94DA51DULL, 0x3FEEA11473EB0187ULL, 0x3C94ECFD5467C06BULL, 0x3FEEA1ED0130C132ULL,
    0x3C65EBE1ABD66C55ULL, 0x3FEEA2F336CF4E62ULL, 0xBC88A1C52FB3CF42ULL, 0x3FEEA427543E1A12ULL,
    0xBC9369B6F13B3734ULL, 0x3FEEA589994CCE13ULL, 0xBC805E843A19FF1EULL, 0x3FEEA71A4623C7ADULL,
    0xBC94D450D872576EULL, 0x3FEEA8D99B4492EDULL, 0x3C90AD675B0E8A00ULL, 0x3FEEAAC7D98A6699ULL,
    0x3C8DB72FC1F0EAB4ULL, 0x3FEEACE5422AA0DBULL, 0xBC65B6609CC5E7FFULL, 0x3FEEAF3216B5448CULL,
    0x3C7BF68359F35F44ULL, 0x3FEEB1AE99157736ULL, 0xBC93091FA71E3D83ULL, 0x3FEEB45B0B91FFC6ULL,
    0xBC5DA9B88B6C1E29ULL, 0x3FEEB737B0CDC5E5ULL, 0xBC6C23F97C90B959ULL, 0x3FEEBA44CBC8520FULL,
    0xBC92434322F4F9AAULL, 0x3FEEBD829FDE4E50ULL, 0xBC85CA6CD7668E4BULL, 0x3FEEC0F170CA07BAULL,
    0x3C71AFFC2B91CE27ULL, 0x3FEEC49182A3F090ULL, 0x3C6DD235E10A73BBULL, 0x3FEEC86319E32323ULL,
    0xBC87C50422622263ULL, 0x3FEECC667B5DE565ULL, 0x3C8B1C86E3E231D5ULL, 0x3FEED09BEC4A2D33ULL,
    0xBC91BBD1D3BCBB15ULL, 0x3FEED503B23E255DULL, 0x3C90CC319CEE31D2ULL, 0x3FEED99E1330B358ULL,
    0x3C8469846E735AB3ULL, 0x3FEEDE6B5579FDBFULL, 0xBC82DFCD978E9DB4ULL, 0x3FEEE36BBFD3F37AULL,
    0x3C8C1A7792CB3387ULL, 0x3FEEE89F995AD3ADULL, 0xBC907B8F4AD1D9FAULL, 0x3FEEEE07298DB666ULL,
    0xBC55C3D956DCAEBAULL, 0x3FEEF3A2B84F15FBULL, 0xBC90A40E3DA6F640ULL, 0x3FEEF9728DE5593AULL,
    0xBC68D6F438AD9334ULL, 0x3FEEFF76F2FB5E47ULL, 0xBC91EEE26B588A35ULL, 0x3FEF05B030A1064AULL,
    0x3C74FFD70A5FDDCDULL, 0x3FEF0C1E904BC1D2ULL, 0xBC91BDFBFA9298ACULL, 0x3FEF12C25BD71E09ULL,
    0x3C736EAE30AF0CB3ULL, 0x3FEF199BDD85529CULL, 0x3C8EE3325C9FFD94ULL, 0x3FEF20AB5FFFD07AULL,
    0x3C84E08FD10959ACULL, 0x3FEF27F12E57D14BULL, 0x3C63CDAF384E1A67ULL, 0x3FEF2F6D9406E7B5ULL,
    0x3C676B2C6C921968ULL, 0x3FEF3720DCEF9069ULL, 0xBC808A1883CCB5D2ULL, 0x3FEF3F0B555DC3FAULL,
    0xBC8FAD5D3FFFFA6FULL, 0x3FEF472D4A07897CULL, 0xBC900DAE3875A949ULL, 0x3FEF4F87080D89F2ULL,
    0x3C74A385A63D07A7ULL, 0x3FEF5818DCFBA487ULL, 0xBC82919E2040220FULL, 0x3FEF60E316C98398ULL,
    0x3C8E5A50D5C192ACULL, 0x3FEF69E603DB3285ULL, 0x3C843A59AC016B4BULL, 0x3FEF7321F301B460ULL,
    0xBC82D52107B43E1FULL, 0x3FEF7C97337B9B5FULL, 0xBC892AB93B470DC9ULL, 0x3FEF864614F5A129ULL,
    0x3C74B604603A88D3ULL, 0x3FEF902EE78B3FF6ULL, 0x3C83C5EC519D7271ULL, 0x3FEF9A51FBC74C83ULL,
    0xBC8FF7128FD391F0ULL, 0x3FEFA4AFA2A490DAULL, 0xBC8DAE98E223747DULL, 0x3FEFAF482D8E67F1ULL,
    0x3C8EC3BC41AA2008ULL, 0x3FEFBA1BEE615A27ULL, 0x3C842B94C3A9EB32ULL, 0x3FEFC52B376BBA97ULL,
    0x3C8A64A931D185EEULL, 0x3FEFD0765B6E4540ULL, 0xBC8E37BAE43BE3EDULL, 0x3FEFDBFDAD9CBE14ULL,
    0x3C77893B4D91CD9DULL, 0x3FEFE7C1819E90D8ULL, 0x3C5305C14160CC89ULL, 0x3FEFF3C22B8F71F1ULL,
};

template <int W>
struct TUVec {
  typedef std::uint64_t U __attribute__((vector_size(W * sizeof(double))));
};

// A * B + C rounded once, in every lane; the vector builds make it one instruction.
template <int W>
KESTO_KERNEL_INLINE void Fma(typename TVec<W>::V& R, const typename TVec<W>::V& A, const typename TVec<W>::V& B,
                             const typename TVec<W>::V& C) {
#pragma GCC unroll 8
  for (int l = 0; l < W; ++l) R[l] = __builtin_fma(A[l], B[l], C[l]);
}

// The library's exp of lanes whose magnitude lies in [2^-54, 512); the comments give the
// library's steps.
template <int W>
KESTO_KERNEL_INLINE void ExpMain(const typename TVec<W>::V& X, typename TVec<W>::V& Y) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  const V Inv = V{} + kInvLn2N, Sh = V{} + kShift, Hi = V{} + kNegLn2HiN, Lo = V{} + kNegLn2LoN;
  const V C2 = V{} + kC2, C3 = V{} + kC3, C4 = V{} + kC4, C5 = V{} + kC5;
  V Kd;
  Fma<W>(Kd, X, Inv, Sh);  // kd = x * 128/ln2 + shift
  U Ki;
  std::memcpy(&Ki, &Kd, sizeof Ki);
  Kd = Kd - Sh;
  V R;
  Fma<W>(R, Kd, Hi, X);  // r = x - kd * ln2/128, in two parts
  Fma<W>(R, Kd, Lo, R);
  const U Idx = (Ki & 127) * 2;
  const U Top = Ki << 45;
  V Tail;
  U SBits;
#pragma GCC unroll 8
  for (int l = 0; l < W; ++l) {
    Tail[l] = std::bit_cast<double>(kTab[Idx[l]]);
    SBits[l] = kTab[Idx[l] + 1];
  }
  SBits = SBits + Top;
  V P1, P2, Tmp;
  Fma<W>(P1, R, C3, C2);  // C2 + r C3
  const V TailR = R + Tail;
  const V R2 = R * R;
  Fma<W>(P2, R, C5, C4);  // C4 + r C5
  Fma<W>(Tmp, P1, R2, TailR);
  const V R4 = R2 * R2;
  Fma<W>(Tmp, R4, P2, Tmp);  // tail + r + r2 (C2 + r C3) + r4 (C4 + r C5)
  V Scale;
  std::memcpy(&Scale, &SBits, sizeof Scale);
  Fma<W>(Y, Scale, Tmp, Scale);  // scale + scale * tmp
}

template <int W>
KESTO_KERNEL_INLINE void ExpFloorBody(double* X, int N, double Floor, bool Strict) {
  using V = typename TVec<W>::V;
  using Mask = typename TVec<W>::Mask;
  using U = typename TUVec<W>::U;
  int k = 0;
  for (; k + W <= N; k += W) {
    V Xv;
    Dispatch::LoadV(Xv, X + k);
    const Mask Keep = Strict ? Xv > Floor : Xv >= Floor;
    bool Any = false;
    for (int l = 0; l < W; ++l) Any |= Keep[l] != 0;
    if (!Any) {
      Dispatch::StoreV(X + k, V{});
      continue;
    }
    // Lanes that are not kept take an argument of the main range; their value is dropped.
    const V Arg = Keep ? Xv : V{} - 1.0;
    U B;
    std::memcpy(&B, &Arg, sizeof B);
    const U Top = (B >> 52) & 0x7ff;
    // The library's main range: a biased exponent from 0x3c9 (2^-54) to 0x407 (below 512).
    const auto Main = (Top - 0x3c9) < 0x3f;
    bool All = true;
    for (int l = 0; l < W; ++l) All &= Main[l] != 0;
    // Lanes outside the main range go through the main steps with -1 (their scale would
    // be out of range and could raise a spurious flag) and are then set apart.
    const V ArgM = Main ? Arg : V{} - 1.0;
    V E;
    ExpMain<W>(ArgM, E);
    if (!All)
      for (int l = 0; l < W; ++l)
        if (!Main[l]) E[l] = Top[l] < 0x3c9 ? 1.0 + Arg[l] : std::exp(Arg[l]);
    Dispatch::StoreV(X + k, Keep ? E : V{});
  }
  for (; k < N; ++k) {
    const bool Keep = Strict ? X[k] > Floor : X[k] >= Floor;
    X[k] = Keep ? std::exp(X[k]) : 0.0;
  }
}

KESTO_VARIANTS(ExpFloor, (double* X, int N, double Floor, bool Strict), (X, N, Floor, Strict), (8), (4), (2))

void ExpFloorCalls(double* X, int N, double Floor, bool Strict) {
  for (int k = 0; k < N; ++k) {
    const bool Keep = Strict ? X[k] > Floor : X[k] >= Floor;
    X[k] = Keep ? std::exp(X[k]) : 0.0;
  }
}

// Arguments for the check: every table entry at many offsets over the exponents that the
// E-step and the log-likelihood can meet, the ends of the main range, and the tiny ones.
std::vector<double> CheckArguments() {
  std::vector<double> A;
  std::uint64_t S = 88172645463325252ULL;
  for (int i = 0; i < 32768; ++i) {
    S ^= S << 13;
    S ^= S >> 7;
    S ^= S << 17;
    const double U = static_cast<double>(S >> 11) * 0x1p-53;
    A.push_back(-U * (i % 4 == 0 ? 511.0 : 110.0));
  }
  for (double V : {-0.0, 0.0, -0x1p-60, -0x1p-54, -0x1.0000000000001p-54, -0x1p-53, -103.2109, -36.84136,
                   -511.99999999999994, -1.0, -0.5})
    A.push_back(V);
  while (A.size() % 8 != 0) A.push_back(-2.0);
  return A;
}

bool Agrees(EIsa Isa) {
  std::vector<double> X = CheckArguments();
  std::vector<double> Want = X;
  for (double& V : Want) V = std::exp(V);
  if (Isa == EIsa::Avx512)
    ExpFloor512(X.data(), static_cast<int>(X.size()), -1e300, false);
  else
    ExpFloor256(X.data(), static_cast<int>(X.size()), -1e300, false);
  return std::memcmp(X.data(), Want.data(), X.size() * sizeof(double)) == 0;
}

}  // namespace

bool VectorExpAgrees(EIsa Isa) {
#if defined(__x86_64__)
  static const bool k512 = Dispatch::BestIsa() >= EIsa::Avx512 && Agrees(EIsa::Avx512);
  static const bool k256 = Dispatch::BestIsa() >= EIsa::Avx2 && Agrees(EIsa::Avx2);
  if (Isa == EIsa::Avx512) return k512;
  if (Isa == EIsa::Avx2) return k256;
#else
  (void)Isa;
#endif
  return false;
}

void ExpAboveFloor(EIsa Isa, double* X, int N, double Floor, bool Strict) {
  if (Isa != EIsa::Baseline && VectorExpAgrees(Isa)) {
    KESTO_DISPATCH(Isa, ExpFloor, (X, N, Floor, Strict));
  } else {
    ExpFloorCalls(X, N, Floor, Strict);
  }
}

}  // namespace GTMExp
