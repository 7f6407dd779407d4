// Reading one whole input of marl-solve, a file or standard input, with a
// bound on its size.
#ifndef MARL_CLI_INPUT_FILE_H
#define MARL_CLI_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace marl::cli {

// Far above any 69x69 matrix written as text (some 120 KiB with 17 digits a
// number), and small enough to hold in memory without thought.
constexpr std::size_t kMaxInputBytes = std::size_t{16} << 20;

// The name of an input in messages: "<stdin>" for "-", else the path with
// unprintable bytes escaped.
std::string inputName(const std::string& path);

// Reads the file at path, or standard input for "-", into text. Only regular
// files are opened, so that a directory, a FIFO or a device gives a message
// rather than a read that blocks or never ends. More than `limit` bytes is a
// fault. On a fault returns false with "<name>: <fault>" in error.
bool readInput(const std::string& path, std::string& text, std::string& error,
               std::size_t limit = kMaxInputBytes);

}  // namespace marl::cli

#endif
