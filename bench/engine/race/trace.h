#pragma once
// An editing trace read from its gzip-compressed JSON: transactions of patches whose positions
// and delete counts are in code points, and the text they must end with.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plait::race {

struct TracePatch {
  std::size_t pos = 0;
  std::size_t del = 0;
  std::string ins;        // UTF-8
  std::u32string ins32;   // the same characters
};

struct Trace {
  std::string name;
  std::string start;
  std::string end;
  std::vector<std::vector<TracePatch>> txns;
  std::size_t edits() const;
};

// None (with a message on stderr) when the file cannot be read or is not such a trace.
std::optional<Trace> load_trace(const std::string& path);

std::u32string to_u32(const std::string& utf8);
std::string to_utf8(const std::u32string& text);

}  // namespace plait::race
