#include "read_numbers.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "solver.h"

namespace marl::cli {
namespace {

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// text equals lower, ASCII letters compared without case.
bool equalsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != lower[i]) return false;
  }
  return true;
}

// Whole text is digits [ '.' digits ] or '.' digits, then optionally 'e' or
// 'E', a sign and digits; at least one mantissa digit and, after an 'e', at
// least one exponent digit. No sign in front: the caller has taken it off.
bool isUnsignedDecimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::size_t mantissaDigits = 0;
  while (i < n && isDigit(text[i])) ++i, ++mantissaDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < n && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

// For a decimal that isUnsignedDecimal accepts and whose value is not zero:
// whether it lies above 1 in magnitude order, that is whether the power of
// ten of its leading nonzero digit is positive. from_chars reports a value
// out of range only when it rounds to infinity or to zero, so this tells the
// two apart: every such value lies far above 1e308 or far below 1e-308.
bool isLarge(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == '0') ++i;
  long long order = 0;  // power of ten of the leading nonzero digit
  std::size_t integerDigits = 0;
  while (i < n && isDigit(text[i])) ++i, ++integerDigits;
  if (integerDigits > 0) {
    order = static_cast<long long>(integerDigits) - 1;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (integerDigits == 0) {
      long long zeros = 0;
      while (i < n && text[i] == '0') ++i, ++zeros;
      order = -zeros - 1;
    }
    while (i < n && isDigit(text[i])) ++i;
  }
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturate: any exponent beyond 10^15 decides the order on its own,
    // since the digits before it number fewer than 2^63 - 10^15.
    const long long kSaturation = 1000000000000000LL;
    while (i < n && isDigit(text[i])) {
      if (exponent < kSaturation) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

// Where in the input a line lies, for messages.
struct Where {
  std::string_view name;
  std::size_t line;
};

std::string at(const Where& where) {
  return printable(where.name, 200) + ":" + std::to_string(where.line) + ": ";
}

// Reads the values of one line, separated by blanks or by single commas with
// optional blanks around them. Stores the first `capacity` values in out and
// counts all of them in count. On a bad token or an empty value between
// separators, fills error and returns false.
bool readLineValues(std::string_view line, const Where& where, double* out,
                    std::size_t capacity, std::size_t& count, std::string& error) {
  count = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  bool afterComma = false;
  while (i < n && isBlank(line[i])) ++i;
  while (i < n) {
    if (line[i] == ',') {
      error = at(where) + (afterComma ? "two commas with no value between them"
                                      : "comma with no value before it");
      return false;
    }
    const std::size_t start = i;
    while (i < n && !isBlank(line[i]) && line[i] != ',') ++i;
    const std::string_view token = line.substr(start, i - start);
    const std::optional<double> value = parseNumber(token);
    if (!value) {
      error = at(where) + "'" + printable(token) + "' is not a number (value " +
              std::to_string(count + 1) + " on the line)";
      return false;
    }
    if (count < capacity) out[count] = *value;
    ++count;
    while (i < n && isBlank(line[i])) ++i;
    afterComma = i < n && line[i] == ',';
    if (afterComma) {
      ++i;
      while (i < n && isBlank(line[i])) ++i;
    }
  }
  if (afterComma) {
    error = at(where) + "comma with no value after it";
    return false;
  }
  return true;
}

// Walks the lines of a text: "\n" ends a line, a "\r" before it is dropped,
// and a last line without "\n" counts too. Skips a UTF-8 byte-order mark.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
  }

  // The next line and its number (from 1); false at the end.
  bool next(std::string_view& line, std::size_t& number) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      line = rest_;
      rest_ = std::string_view();
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    number = ++count_;
    return true;
  }

  // Lines read so far.
  std::size_t count() const { return count_; }

 private:
  std::string_view rest_;
  std::size_t count_ = 0;
};

bool isBlankLine(std::string_view line) {
  for (char ch : line) {
    if (!isBlank(ch)) return false;
  }
  return true;
}

// A NUL byte means binary data or UTF-16 text, neither of which the number
// rules would describe well; it gets a message of its own.
bool checkNoNul(std::string_view text, std::string_view name, std::string& error) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return true;
  std::size_t line = 1;
  for (std::size_t i = 0; i < nul; ++i) line += text[i] == '\n';
  error = at(Where{name, line}) + "NUL byte: not a text file (UTF-16 or binary?)";
  return false;
}

const std::string kDimText = std::to_string(kDim);

}  // namespace

std::optional<double> parseNumber(std::string_view token) {
  bool negative = false;
  std::string_view body = token;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity")) return negative ? -inf : inf;
  // A NaN's sign carries no meaning, so "-nan" is NaN too.
  if (equalsNoCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!isUnsignedDecimal(body)) return std::nullopt;

  // from_chars rounds correctly; on a value that rounds to infinity or zero
  // it reports result_out_of_range and leaves `value` alone, so that case is
  // decided here. Rounding to nearest is symmetric, so reading the magnitude
  // and then flipping the sign gives the same double as reading "-" with it.
  double value = 0.0;
  const char* const end = body.data() + body.size();
  const std::from_chars_result result =
      std::from_chars(body.data(), end, value, std::chars_format::general);
  if (result.ptr != end) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    value = isLarge(body) ? inf : 0.0;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool readMatrix(std::string_view text, std::string_view name, double* A, std::string& error) {
  if (!checkNoNul(text, name, error)) return false;
  Lines lines(text);
  std::string_view line;
  std::size_t number = 0;
  std::size_t rows = 0;
  double row[kDim];
  while (lines.next(line, number)) {
    if (isBlankLine(line)) continue;
    const Where where{name, number};
    if (rows == static_cast<std::size_t>(kDim)) {
      error = at(where) + "data after the " + kDimText + " rows of the matrix";
      return false;
    }
    std::size_t count = 0;
    if (!readLineValues(line, where, row, kDim, count, error)) return false;
    if (count != static_cast<std::size_t>(kDim)) {
      error = at(where) + "row " + std::to_string(rows + 1) + " has " + std::to_string(count) +
              (count == 1 ? " value" : " values") + ", expected " + kDimText;
      return false;
    }
    for (int s = 0; s < kDim; ++s) A[s * kDim + rows] = row[s];
    ++rows;
  }
  if (rows == 0) {
    error = printable(name, 200) + ": no numbers; expected " + kDimText + " rows of " + kDimText +
            " values";
    return false;
  }
  if (rows < static_cast<std::size_t>(kDim)) {
    error = at(Where{name, lines.count()}) + "the matrix ends after " + std::to_string(rows) +
            (rows == 1 ? " row" : " rows") + ", expected " + kDimText;
    return false;
  }
  return true;
}

bool readVector(std::string_view text, std::string_view name, double* b, std::string& error) {
  if (!checkNoNul(text, name, error)) return false;
  Lines lines(text);
  std::string_view line;
  std::size_t number = 0;
  std::size_t values = 0;  // values read so far
  while (lines.next(line, number)) {
    if (isBlankLine(line)) continue;
    const Where where{name, number};
    if (values == static_cast<std::size_t>(kDim)) {
      error = at(where) + "data after the " + kDimText + " values of the vector";
      return false;
    }
    double row[kDim];  // the values of this line
    std::size_t count = 0;
    if (!readLineValues(line, where, row, kDim, count, error)) return false;
    if (values == 0 && count > 1) {
      // A row vector: everything on this one line.
      if (count != static_cast<std::size_t>(kDim)) {
        error = at(where) + std::to_string(count) + " values, expected " + kDimText +
                " on one line or one per line";
        return false;
      }
      for (int k = 0; k < kDim; ++k) b[k] = row[k];
      values = kDim;
      continue;
    }
    if (count != 1) {
      error = at(where) + std::to_string(count) +
              " values, expected one per line as on the lines before";
      return false;
    }
    b[values++] = row[0];
  }
  if (values == 0) {
    error = printable(name, 200) + ": no numbers; expected " + kDimText + " values";
    return false;
  }
  if (values < static_cast<std::size_t>(kDim)) {
    error = at(Where{name, lines.count()}) + "the vector ends after " + std::to_string(values) +
            (values == 1 ? " value" : " values") + ", expected " + kDimText;
    return false;
  }
  return true;
}

bool readScalar(std::string_view text, std::string_view name, double& value, std::string& error) {
  const std::optional<double> parsed = parseNumber(text);
  if (!parsed) {
    error = printable(name, 200) + ": " +
            (text.empty() ? std::string("empty, expected a number")
                          : "'" + printable(text) + "' is not a number");
    return false;
  }
  value = *parsed;
  return true;
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
      out += static_cast<char>(ch);
    } else if (ch == '\\') {
      out += "\\\\";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    }
  }
  return out;
}

}  // namespace marl::cli
