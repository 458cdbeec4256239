#pragma once
// Seeds a fuzz target's corpus directory (its first directory argument) with known inputs from
// the byte tables, so each short run starts from valid and nearly valid inputs.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plait::fuzz {

inline void seed_corpus(int argc, char** argv, const std::vector<std::vector<std::uint8_t>>& seeds) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    struct stat st {};
    if (stat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      const std::string path = std::string(argv[i]) + "/seed-" + std::to_string(k);
      if (FILE* f = std::fopen(path.c_str(), "wbx")) {  // never overwrite
        std::fwrite(seeds[k].data(), 1, seeds[k].size(), f);
        std::fclose(f);
      }
    }
    return;
  }
}

// Rows read before a target gives up on an input: a few bytes may claim billions of rows
// (legal, just slow).
inline constexpr std::size_t kMaxRows = 100000;

}  // namespace plait::fuzz
