/*
 * Unpacks a gzipped JSON editing trace into transactions of patches. Each insertion is kept both
 * as UTF-8, which the engine's replay takes, and as code points for the plain one, so neither
 * timed loop converts it first.
 */
#include "bench/engine/race/trace.h"

#include <zlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "plait/engine/text_encoding.h"

namespace plait::race {

// Counts patches, so a transaction of three adds three.
std::size_t Trace::edits() const {
  std::size_t n = 0;
  for (const auto& t : txns) n += t.size();
  return n;
}

std::u32string to_u32(const std::string& utf8) {
  const auto cps = code_points(utf8);
  return std::u32string(cps.begin(), cps.end());
}

std::string to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::optional<Trace> load_trace(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return std::nullopt;
  }
  std::string json;
  char buf[1 << 16];
  // Zero at the end and a negative count on error both stop the loop; JSON cut short then fails
  // the parse.
  for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) json.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.contains("txns")) {
    std::fprintf(stderr, "%s is not an editing trace\n", path.c_str());
    return std::nullopt;
  }
  Trace t;
  // "traces/seph-blog1.json.gz" gives "seph-blog1"; without a slash, npos + 1 wraps to 0 and the
  // search starts from the whole path.
  t.name = path.substr(path.find_last_of('/') + 1);
  t.name = t.name.substr(0, t.name.find('.'));
  t.start = doc.value("startContent", "");
  t.end = doc.value("endContent", "");
  for (const auto& txn : doc["txns"]) {
    auto& out = t.txns.emplace_back();
    for (const auto& p : txn["patches"]) {
      TracePatch patch;
      patch.pos = p[0].get<std::size_t>();
      patch.del = p[1].get<std::size_t>();
      patch.ins = p[2].get<std::string>();
      patch.ins32 = to_u32(patch.ins);
      out.push_back(std::move(patch));
    }
  }
  return t;
}

}  // namespace plait::race
