#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace inkslate::test {

// By hand only: with INKSLATE_MERGE_DUMP=path, each merge's output is written there as a hash
// beside what was merged, so that two builds can be shown to merge every input alike.
struct MergeDump {
    static void record(std::string_view what, std::string_view merged) {
        static const char* const path = std::getenv("INKSLATE_MERGE_DUMP");
        if (!path || !*path) return;
        static std::ofstream out(path, std::ios::app);
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const char c : merged) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        out << what << '\t' << merged.size() << '\t' << hash << '\n';
    }
};

}  // namespace inkslate::test
