// The fixture of the tests that run marl-solve as a real process: a fresh
// folder for each test, the run of the program on files written there, and
// the checks that its output is the library's own result for the same
// numbers.
#ifndef MARL_TESTS_CLI_CLI_RUN_FIXTURE_H
#define MARL_TESTS_CLI_CLI_RUN_FIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "number_cases.h"
#include "problems.h"
#include "solve_command.h"

namespace marl::test {

namespace fs = std::filesystem;

// Where marl-solve's standard output and error go instead of the files the
// test reads back: a device path such as "/dev/full", or (closeOut) nowhere
// that takes writes.
struct Redirect {
  std::string out;
  std::string err;
  bool closeOut = false;
};

struct Outcome {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The kernel paths this CPU runs, as the library lists them.
inline std::vector<const char*> pathNames() {
  std::vector<const char*> names(marl_kernel_paths(nullptr, 0));
  marl_kernel_paths(names.data(), names.size());
  return names;
}

// Those names, each after the first preceded by `separator` (the first by
// a space when the separator is one).
inline std::string pathList(const std::string& separator) {
  std::string text;
  for (const char* name : pathNames()) {
    text += (text.empty() && separator != " " ? "" : separator) + name;
  }
  return text;
}

// The text of the case's folder, fresh for every test.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& ch : name) {
      if (ch == '/') ch = '_';
    }
    root_ = fs::path(MARL_CLI_TEST_WORK) / name;
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
  }

  fs::path files() const { return root_ / "files"; }
  void write(const std::string& name, const std::string& text) const {
    writeAll(files() / name, text);
  }

  // Runs marl-solve in files() with `input` on standard input; in a cross
  // build through the emulator (kSolveCommand).
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              const Redirect& redirect = {}) const {
    const fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
    writeAll(in, input);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fdIn = open(in.c_str(), O_RDONLY);
      const std::string outPath = redirect.out.empty() ? out.string() : redirect.out;
      const std::string errPath = redirect.err.empty() ? err.string() : redirect.err;
      const int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fdIn < 0 || fdOut < 0 || fdErr < 0 || chdir(files().c_str()) != 0) _exit(126);
      dup2(fdIn, 0);
      dup2(fdOut, 1);
      dup2(fdErr, 2);
      for (const int fd : {fdIn, fdOut, fdErr}) {
        if (fd > 2) close(fd);
      }
      // A closed standard output, as with ">&-". The descriptor is held by
      // one that refuses writes, which fails them with EBADF as a closed one
      // does: a closed descriptor 1 would be taken by the next file opened
      // (valgrind's log, or A.txt), and writes would go there.
      if (redirect.closeOut) {
        const int readOnly = open("/dev/null", O_RDONLY);
        if (readOnly < 0 || dup2(readOnly, 1) < 0) _exit(126);
        close(readOnly);
      }
      std::vector<char*> argv;
      for (const char* word : kSolveCommand) argv.push_back(const_cast<char*>(word));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return Outcome{status, readAll(out), readAll(err)};
  }

  fs::path root_;
};

// "%.17g" reads back exactly, and it is not the code under test; it writes
// NaN and infinities as "nan", "-nan", "inf", "-inf".
inline std::string text17(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The matrix A (column-major) as text, row r of it on line r.
inline std::string matrixText(const std::vector<double>& A, const std::string& sep = " ",
                              const std::string& eol = "\n") {
  std::string text;
  for (int r = 0; r < kDim; ++r) {
    for (int s = 0; s < kDim; ++s) {
      text += text17(A[s * kDim + r]);
      text += s + 1 < kDim ? sep : eol;
    }
  }
  return text;
}

inline std::string vectorText(const std::vector<double>& b, const std::string& sep = "\n",
                              const std::string& end = "\n") {
  std::string text;
  for (int k = 0; k < kDim; ++k) text += text17(b[k]) + (k + 1 < kDim ? sep : end);
  return text;
}

// Significant digits of a printed decimal: "-1.2500e+03" has 3.
inline int significantDigits(const std::string& text) {
  std::string digits;
  for (const char ch : text.substr(0, text.find('e'))) {
    if (ch >= '0' && ch <= '9') digits += ch;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// The fewest digits p for which printf's correctly rounded "%.{p-1}e" reads
// back to v; the shortest text has at most that many.
inline int fewestDigits(double v) {
  for (int p = 1; p < 17; ++p) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", p - 1, v);
    if (std::strtod(text, nullptr) == v) return p;
  }
  return 17;
}

// marl-solve's output for a problem must be the library's x, value for
// value: 69 lines, each the shortest text of the exact double, with NaN,
// Inf, -Inf and -0 spelled so.
inline void expectSolution(const Outcome& run, const std::vector<double>& A,
                           const std::vector<double>& b, double c) {
  std::vector<double> x(kDim);
  solveQuadratic(A.data(), b.data(), c, x.data());
  ASSERT_EQ(0, run.status) << run.err;
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ('\n', run.out.back());
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(static_cast<std::size_t>(kDim), lines.size()) << run.out;
  for (int i = 0; i < kDim; ++i) {
    const std::string& line = lines[i];
    const double v = x[i];
    if (std::isnan(v)) {
      EXPECT_EQ("NaN", line) << "x[" << i << "]";
    } else if (std::isinf(v)) {
      EXPECT_EQ(v > 0 ? "Inf" : "-Inf", line) << "x[" << i << "]";
    } else {
      char* end = nullptr;
      const double read = std::strtod(line.c_str(), &end);
      EXPECT_EQ('\0', *end) << "x[" << i << "] '" << line << "'";
      EXPECT_BITS(v, read) << "x[" << i << "] '" << line << "'";
      if (v == 0.0) {
        EXPECT_EQ(std::signbit(v) ? "-0" : "0", line) << "x[" << i << "]";
      } else {
        EXPECT_LE(significantDigits(line), fewestDigits(v)) << "x[" << i << "] '" << line << "'";
      }
    }
  }
}

inline TestProblem problemNamed(const std::string& name) {
  for (const TestProblem& p : testProblems()) {
    if (p.name == name) return p;
  }
  ADD_FAILURE() << "no test problem " << name;
  return {};
}

inline std::string goodMatrix() {
  std::string text;
  for (int r = 0; r < kDim; ++r) {
    for (int s = 0; s < kDim; ++s)
      text += std::string(r == s ? "2" : "0") + (s + 1 < kDim ? " " : "\n");
  }
  return text;
}

inline std::string repeat(const std::string& value, int count, const std::string& sep) {
  std::string text;
  for (int i = 0; i < count; ++i) text += value + (i + 1 < count ? sep : "");
  return text;
}

// The rows of a printed table, each split into its words.
inline std::vector<std::vector<std::string>> tableWords(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  return rows;
}

// The number a printed word stands for, NaN and the infinities included.
inline double wordValue(const std::string& word) {
  if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (word == "Inf") return std::numeric_limits<double>::infinity();
  if (word == "-Inf") return -std::numeric_limits<double>::infinity();
  return std::strtod(word.c_str(), nullptr);
}

// Output of N problems: 69 rows of N values, column n the library's own
// solution of problem n alone; stats one line a problem, "problem n" first.
inline void expectColumns(const Outcome& result, const std::vector<double>& A,
                          const std::vector<std::vector<double>>& b, const std::vector<double>& c,
                          bool stats) {
  ASSERT_EQ(0, result.status) << result.err;
  const auto rows = tableWords(result.out);
  ASSERT_EQ(static_cast<std::size_t>(kDim), rows.size());
  std::string expectedStats;
  for (std::size_t n = 0; n < b.size(); ++n) {
    std::vector<double> x(kDim);
    SolveReport report{};
    solveQuadraticReport(A.data(), b[n].data(), c[n], x.data(), &report, nullptr, nullptr);
    for (int k = 0; k < kDim; ++k) {
      ASSERT_EQ(b.size(), rows[k].size()) << "row " << k;
      EXPECT_BITS(x[k], wordValue(rows[k][n])) << "problem " << n << ", x[" << k << "]";
    }
    expectedStats += "problem " + std::to_string(n + 1) + " objective - ";
    expectedStats += "passes " + std::to_string(report.passes) + " evaluations " +
                     std::to_string(report.evaluations) + " stopped " +
                     stopReasonName(static_cast<StopReason>(report.stop)) + "\n";
  }
  if (!stats) {
    EXPECT_EQ("", result.err);
    return;
  }
  // The objective values as "-": the solutions' bits are checked above.
  std::string got;
  for (const auto& words : tableWords(result.err)) {
    for (std::size_t w = 0; w < words.size(); ++w) {
      got += (w > 0 && words[w - 1] == "objective" ? "-" : words[w]) +
             (w + 1 < words.size() ? " " : "\n");
    }
  }
  std::string want;
  for (const auto& words : tableWords(expectedStats)) {
    for (std::size_t w = 0; w < words.size(); ++w) {
      want += words[w] + (w + 1 < words.size() ? " " : "\n");
    }
  }
  EXPECT_EQ(want, got);
}

inline std::string littleEndian(const std::vector<double>& values) {
  std::string bytes;
  for (const double v : values) {
    const std::uint64_t bits = bitsOf(v);
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xff);
  }
  return bytes;
}

}  // namespace marl::test

#endif
