#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "read_numbers.h"
#include "solver.h"

namespace marl::cli {
namespace {

// Reads at most limit + 1 bytes, so that an input over the limit is seen
// without reading all of it.
bool readBounded(std::FILE* file, const std::string& name, std::size_t limit, std::string& text,
                 std::string& error) {
  text.clear();
  char chunk[1 << 16];
  while (text.size() <= limit) {
    const std::size_t want = std::min(sizeof chunk, limit + 1 - text.size());
    const std::size_t got = std::fread(chunk, 1, want, file);
    text.append(chunk, got);
    if (got < want) {
      if (std::ferror(file)) {
        error = name + ": cannot read: " + std::strerror(errno);
        return false;
      }
      break;  // end of input
    }
  }
  if (text.size() > limit) {
    const std::string size = limit % (std::size_t{1} << 20) == 0
                                 ? std::to_string(limit >> 20) + " MiB"
                                 : std::to_string(limit) + " bytes";
    error = name + ": larger than " + size + ", far too large for a " + std::to_string(kDim) +
            "x" + std::to_string(kDim) + " problem";
    text.clear();
    return false;
  }
  return true;
}

}  // namespace

std::string inputName(const std::string& path) {
  return path == "-" ? std::string("<stdin>") : printable(path, 200);
}

bool readInput(const std::string& path, std::string& text, std::string& error,
               std::size_t limit) {
  const std::string name = inputName(path);
  if (path == "-") return readBounded(stdin, name, limit, text, error);

  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      break;
    case std::filesystem::file_type::not_found:
      error = name + ": no such file";
      return false;
    case std::filesystem::file_type::directory:
      error = name + ": is a directory, not a file";
      return false;
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::unknown:
      error = name + ": cannot open: " + (ec ? ec.message() : std::string("unknown file type"));
      return false;
    default:
      error = name + ": not a regular file (use - to read standard input)";
      return false;
  }

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  const bool ok = readBounded(file, name, limit, text, error);
  std::fclose(file);
  return ok;
}

}  // namespace marl::cli
