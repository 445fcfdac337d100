#pragma once
// Row and column normalisation to unit sum, the two number texts every writer uses for a
// double, and the printing of matrices and vectors as numeric text blocks (comma-separated
// fixed texts, one line per row, optionally between two title lines).
//
// All ranges are inclusive and are not checked: callers pass ranges inside the sized array.
#include <cstdint>
#include <string>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/StringList.h"

// Fixed-point text: "-" when negative, the integer part in full, "." and exactly Decimals
// digits (no point when Decimals is 0; Decimals is clamped to 0..18). Rounded on the
// 17-significant-digit form of X, an exact half away from zero; a text that would read as a
// negative zero drops its "-". NaN and infinities give "Nan", "+Inf" and "-Inf".
std::string FixedNumText(double X, int Decimals = 5);

// Shortest text with Digits significant digits (above 15 counts as 15, below 1 as 1):
// plain notation for decimal exponents -6 < e < Digits, otherwise d.dddE[-]x, trailing
// zeros removed. Same rounding and special texts as FixedNumText.
std::string GeneralNumText(double X, int Digits);

// FixedNumText appended to Out, without a temporary string: for writers of large files.
void AppendFixedNumText(std::string& Out, double X, int Decimals = 5);

// Divides row IL over columns Lb2..Ub2 by its signed sum; a sum of exactly zero gives zeros.
// An overflowing or NaN sum, or a failing division, raises the floating-point failure; the
// elements before a failing division stay divided.
void NormalizeByLine1(TMatrix& A, std::int32_t Lb2, std::int32_t Ub2, std::int32_t IL);
// The same for column IC over rows Lb1..Ub1.
void NormalizeByColumn1(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t IC);
// NormalizeByLine1 on rows Lb1..Ub1 in ascending order (a failure leaves the earlier rows
// normalised and the later ones untouched).
void NormalizeByLine(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2);
// NormalizeByColumn1 on columns Lb2..Ub2 in ascending order, with the same failure rule.
void NormalizeByColumn(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2);

// One line per row Lb1..Ub1 holding columns Lb2..Ub2 (at least the element at Lb2).
void PrintMat(const TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2,
              TStringList& SLog);
// The same block between the opening and the closing title line.
void PrintMat(const TMatrix& A, const std::string& STitle, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2,
              std::int32_t Ub2, TStringList& SLog);
// One line per column Lb2..Ub2 holding rows Lb1..Ub1 (at least the element at Lb1).
void PrintMatT(const TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2,
               TStringList& SLog);
void PrintMatT(const TMatrix& A, const std::string& STitle, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2,
               std::int32_t Ub2, TStringList& SLog);
// One line holding elements Lb1..Ub1 (at least the element at Lb1).
void PrintVec(const TVector& V, std::int32_t Lb1, std::int32_t Ub1, TStringList& SLog);
