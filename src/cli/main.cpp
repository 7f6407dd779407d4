// marl-solve: reads A, b and c, minimizes f(x) = 0.5 * (x'Ax + c) - b'x and
// writes x. Reading and formatting live in marl_cli_io; this file handles
// the arguments and the streams.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "format_numbers.h"
#include "input_file.h"
#include "read_numbers.h"
#include "solver.h"

namespace {

// Exit statuses.
constexpr int kExitSolved = 0;
constexpr int kExitCannotWrite = 1;  // stdout refused the result
constexpr int kExitBadInput = 2;     // bad arguments or input; nothing written to stdout

const char kUsage[] =
    "usage: marl-solve [--stats] [--trace] A.txt b.txt c\n"
    "\n"
    "Minimizes f(x) = 0.5*(x'*A*x + c) - b'*x over 69 unknowns by conjugate\n"
    "gradients from x = 0 and writes x to standard output, one value per line.\n"
    "\n"
    "  A.txt      the 69x69 matrix: row r on line r, 69 numbers per line,\n"
    "             separated by spaces, tabs or commas\n"
    "  b.txt      the 69 numbers of b, one per line or all on one line\n"
    "  c          the number c (it may start with '-')\n"
    "  -          in place of A.txt or b.txt: read standard input\n"
    "\n"
    "  --stats    write the final objective, passes, evaluations and why the\n"
    "             run stopped to standard error\n"
    "  --trace    write 'pass <n> objective <value>' to standard error after\n"
    "             every pass\n"
    "  --help     print this help\n"
    "  --version  print the version\n"
    "  --         end of options\n"
    "\n"
    "Numbers are decimal (12, -1.5e-3, .5, +5.) or NaN, Inf, -Inf in any case.\n"
    "Each printed value reads back to the exact double; NaN, Inf, -Inf and -0\n"
    "print as such.\n"
    "\n"
    "Exit status: 0 solved, 2 bad arguments or input (nothing on standard\n"
    "output), 1 standard output could not be written.\n";

int fail(const std::string& message) {
  const std::string line = "marl-solve: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return kExitBadInput;
}

void tracePass(void* /*user*/, std::uint64_t pass, double objective) {
  const std::string line = marl::cli::formatTraceLine(pass, objective);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool writeAll(const std::string& text, std::FILE* stream) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // "\n" stays "\n": the same bytes as on every other system.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif

  bool stats = false;
  bool trace = false;
  bool optionsEnded = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only "--" starts an option: "-" is standard input and "-2.5" a value of c.
    if (optionsEnded || arg.rfind("--", 0) != 0) {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--help") {
      return writeAll(kUsage, stdout) ? kExitSolved : kExitCannotWrite;
    } else if (arg == "--version") {
      return writeAll(std::string("marl-solve ") + marl_version() + "\n", stdout)
                 ? kExitSolved
                 : kExitCannotWrite;
    } else {
      return fail("unknown option '" + marl::cli::printable(arg) +
                  "' (see marl-solve --help)");
    }
  }
  if (operands.size() != 3) {
    return fail("expected 3 arguments, A.txt b.txt c, got " + std::to_string(operands.size()) +
                " (see marl-solve --help)");
  }
  const std::string& pathA = operands[0];
  const std::string& pathB = operands[1];
  if (pathA == "-" && pathB == "-") {
    return fail("A.txt and b.txt cannot both be - (standard input)");
  }

  std::vector<double> A(marl::kDim * marl::kDim);
  std::vector<double> b(marl::kDim);
  double c = 0.0;
  std::string text;
  std::string error;
  if (!marl::cli::readInput(pathA, text, error) ||
      !marl::cli::readMatrix(text, marl::cli::inputName(pathA), A.data(), error)) {
    return fail(error);
  }
  if (!marl::cli::readInput(pathB, text, error) ||
      !marl::cli::readVector(text, marl::cli::inputName(pathB), b.data(), error)) {
    return fail(error);
  }
  if (!marl::cli::readScalar(operands[2], "c", c, error)) return fail(error);

  std::vector<double> x(marl::kDim);
  marl::SolveReport report{};
  marl::solveQuadraticReport(A.data(), b.data(), c, x.data(), &report,
                             trace ? tracePass : nullptr, nullptr);

  // The whole result at once, after everything that could fail on input.
  if (!writeAll(marl::cli::formatSolution(x.data(), marl::kDim), stdout)) {
    std::fputs("marl-solve: cannot write standard output\n", stderr);
    return kExitCannotWrite;
  }
  if (stats) {
    const std::string line = marl::cli::formatStats(report);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return kExitSolved;
}
