#pragma once
// The megabyte note on two computers that send each other what they wrote through
// save_incremental and load_incremental, as a sync pass does.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine/cpu_timing.h"
#include "plait/engine/autocommit.h"

namespace plait {

struct Peers {
  AutoCommit a;
  AutoCommit b;
  ExId text;
};

// The note as a text written by actor 1, forked to actor 2; nothing left to save on either.
inline Peers note_on_two_computers(const std::string& note) {
  AutoCommit a = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x01}));
  const ExId text = *a.put_object(ExId(), "text", ObjType::Text);
  if (!a.splice_text(text, 0, 0, note)) std::abort();
  a.commit();
  (void)a.save_incremental();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x02}));
  (void)b.save_incremental();
  return {std::move(a), std::move(b), text};
}

// What `from` wrote since its last save, taken in by `to`; returns the CPU seconds of the load
// (with patches: recorded during the load and made after it, as a shown note needs them).
inline double send(AutoCommit& from, AutoCommit& to, bool patches = false) {
  const std::vector<std::uint8_t> bytes = from.save_incremental();
  if (patches) to.update_diff_cursor();
  const double start = cpu_seconds();
  if (!to.load_incremental(bytes)) std::abort();
  if (patches) benchmark::DoNotOptimize(to.diff_incremental());
  const double spent = cpu_seconds() - start;
  (void)to.save_incremental();  // the next send of `to` carries its own writing only
  return spent;
}

inline std::string replaced_everywhere(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The note with four words replaced in every section: taken in by the other computer, about
// 150,000 ops of whole words.
inline std::string whole_note_reworded(const std::string& note) {
  std::string reworded = note;
  for (const auto& [from, to] : {std::pair{"bed", "row"}, {"heat", "sun"}, {"north", "south"}, {"fresh", "ripe"}})
    reworded = replaced_everywhere(reworded, from, to);
  return reworded;
}

}  // namespace plait
