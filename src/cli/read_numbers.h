// Reading the numbers of marl-solve's input: one number, the 69x69 matrix
// and the 69-element vector, from text in memory.
//
// Every function works on a byte buffer of any content and reports a fault
// as one line of text, without printing or exiting, so that it can be called
// on arbitrary input.
#ifndef MARL_CLI_READ_NUMBERS_H
#define MARL_CLI_READ_NUMBERS_H

#include <optional>
#include <string>
#include <string_view>

namespace marl::cli {

// One number: an optional sign ('+' or '-'), then decimal digits with an
// optional point and exponent ("12", "-1.5e-3", ".5", "5."), or "inf",
// "infinity" or "nan" in any case. A value too large for a double reads as
// +-Inf, one too small as the nearest subnormal or +-0, as with strtod.
// Anything else (hex, "nan(...)", "1e", "1d5", surrounding blanks) is not a
// number and gives nullopt.
std::optional<double> parseNumber(std::string_view token);

// The kDim x kDim matrix: row r of the matrix on the r-th non-blank line,
// kDim numbers per line separated by blanks (spaces, tabs) or single commas
// with optional blanks around them. Lines end in "\n" or "\r\n"; blank lines
// are skipped; a UTF-8 byte-order mark at the start is ignored. Stores the
// matrix column-major into A (kDim * kDim doubles): row r, column s at
// A[s * kDim + r]. On a fault returns false with a message
// "<name>:<line>: <fault>" in error; A may then be partly written.
bool readMatrix(std::string_view text, std::string_view name, double* A, std::string& error);

// The kDim-element vector, as a single line of kDim numbers or as kDim lines
// of one number each, with the same separators and line rules as readMatrix.
bool readVector(std::string_view text, std::string_view name, double* b, std::string& error);

// The number given as a command-line argument `name` (such as c): exactly
// one token as parseNumber reads it, nothing around it. On a fault returns
// false with a message "<name>: <fault>" in error.
bool readScalar(std::string_view text, std::string_view name, double& value, std::string& error);

// Text fit for a one-line message: printable ASCII as it is, every other byte
// as \xNN, cut to about `limit` bytes with "..." when longer.
std::string printable(std::string_view text, std::size_t limit = 40);

}  // namespace marl::cli

#endif
