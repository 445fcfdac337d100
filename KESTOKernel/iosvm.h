#pragma once
// The SVM line reader: one text line "label idx:value idx:value ..." into a descriptor row,
// with the token splitting and the locale-independent number texts it uses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"

// Parses one line (without its line break) into a new row owned by the caller.
// A blank line raises "List index (0) out of bounds", a pair without a value part
// "List index (1) out of bounds", an index that is not a 32-bit whole number
// "\"TEXT\" is an invalid integer". A label that does not convert gives DfltPrpVal, a
// value that does not convert gives 0.0.
std::unique_ptr<LRDsc> ReadLnSVM(const std::string& SLine);

// Splits S at Delimiter into Tokens (cleared first). Characters of code 32 or less around
// tokens are skipped and also end an unquoted token; a token that begins with a double
// quote runs to the next undoubled double quote ("" inside stands for one) and loses its
// quotes. With the blank as delimiter a blank line gives no token; with another delimiter
// an empty part between or after delimiters gives an empty token ("12:" gives "12", "").
void SVMSplit(const std::string& S, char Delimiter, std::vector<std::string>& Tokens);
std::vector<std::string> SVMSplit(const std::string& S, char Delimiter);

// Number text: leading spaces, an optional sign, then "Inf" or "Nan" in any letter case,
// or digits with an optional "." and fraction digits (".5" and "5." convert) and an
// optional exponent. The whole text must be consumed and be shorter than 256 characters.
// The result is the nearest double; beyond the double range it is +-infinity, below it
// +-0 (denormals are kept). Returns false with Value = 0.0 when the text does not convert.
// Never raises a floating-point failure.
bool SVMStrToFloat(const std::string& S, double& Value);

// Integer text: an optional sign and decimal digits, nothing else, within the signed
// 32-bit range; otherwise raises "\"S\" is an invalid integer".
std::int32_t SVMStrToInt(const std::string& S);
