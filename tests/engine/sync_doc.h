/*
 * Answers the sync drivers' questions about heads, ancestors and change bytes from an applied
 * history held in memory. Incoming bytes go through load, which parses them into changes and
 * applies them together; each applied change then passes through add_to_history, which records its
 * position by hash. Lookups and ancestor walks depend on that index staying in step with the
 * history.
 */
#pragma once
// A batch test document that also answers the sync drivers: its graph is the applied history
// (in arrival order), its saved form the bytes of every change, queued ones last.

#include <functional>
#include <set>
#include <unordered_map>

#include "plait/engine/storage/chunk.h"
#include "plait/engine/sync_driver.h"
#include "tests/engine/batch_doc.h"

namespace plait::test {

class SyncDoc : public BatchDoc, public SyncDriverDocument {
 public:
  std::vector<ChangeHash> heads() const override { return head_list(); }
  std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> hs) const override {
    std::vector<std::pair<ChangeHash, std::vector<ChangeHash>>> queued;
    for (const storage::Change* c : q.changes()) queued.emplace_back(c->hash(), c->dependencies());
    return missing_deps(queued, hs, [&](const ChangeHash& h) { return graph.count(h) > 0; });
  }
  bool has_change(const ChangeHash& h) const override { return graph.count(h) > 0; }
  // Known hashes in hs count as covered along with their ancestors, and unknown ones are ignored.
  // An empty hs therefore gives the whole history.
  std::vector<ChangeHash> hashes_since(std::span<const ChangeHash> hs) const override {
    const auto covered = ancestors(hs);
    std::vector<ChangeHash> out;
    for (const auto& c : history)
      if (!covered.count(c.hash())) out.push_back(c.hash());
    return out;
  }
  // An unknown hash gives an empty list, just as a change without dependencies does.
  std::vector<ChangeHash> parents_of_hash(const ChangeHash& h) const override {
    const auto* c = find(h);
    return c ? c->dependencies() : std::vector<ChangeHash>{};
  }
  void remove_ancestors(std::set<ChangeHash>& hashes,
                        std::span<const ChangeHash> hs) const override {
    for (const ChangeHash& a : ancestors(hs)) hashes.erase(a);
  }
  // All or nothing: one unknown hash makes the whole answer nullopt. Otherwise the result follows
  // the order of the request.
  std::optional<std::vector<std::vector<std::uint8_t>>> changes_for_hashes(
      std::span<const ChangeHash> hashes) override {
    std::vector<std::vector<std::uint8_t>> out;
    for (const ChangeHash& h : hashes) {
      const auto* c = find(h);
      if (!c) return std::nullopt;
      out.emplace_back(c->bytes().begin(), c->bytes().end());
    }
    return out;
  }
  std::vector<std::uint8_t> save_for_sync() override {
    std::vector<std::uint8_t> out;
    for (const auto& c : history) out.insert(out.end(), c.bytes().begin(), c.bytes().end());
    for (const auto* c : q.changes()) out.insert(out.end(), c->bytes().begin(), c->bytes().end());
    return out;
  }

  // Loads change chunks, as an incremental load does.
  std::optional<PlaitError> load(std::span<const std::uint8_t> bytes) {
    // Collected first and applied after the loop, so a chunk that fails to parse leaves the
    // document as it was.
    std::vector<storage::Change> changes;
    plait::parse::Input in(bytes);
    while (!in.empty()) {
      auto chunk = storage::parse_chunk(in);
      if (!chunk) return PlaitError::load("unable to parse chunk");
      in = chunk->rest;
      // Chunks of other kinds are passed over without an error. into_owned detaches the change
      // from the caller's buffer before it is kept.
      if (auto* c = std::get_if<storage::Change>(&chunk->value)) changes.push_back(std::move(*c).into_owned());
    }
    if (auto err = apply(std::move(changes))) return PlaitError::load(err->message());
    return std::nullopt;
  }
  // The callback captures this, so the document must outlive it and stay in place.
  SyncLoad loader() {
    return [this](std::span<const std::uint8_t> b) { return load(b); };
  }

  void add_to_history(const storage::Change& c) override {
    BatchDoc::add_to_history(c);
    // The base call must come first: it appends the change, and its position is then size - 1, so
    // 0 for the first.
    index_[c.hash()] = history.size() - 1;
  }

 private:
  // Points into history, so don't hold the result across an add_to_history.
  const storage::Change* find(const ChangeHash& h) const {
    auto it = index_.find(h);
    return it == index_.end() ? nullptr : &history[it->second];
  }
  std::unordered_map<ChangeHash, std::size_t, ChangeHashHasher> index_;
  // Walks the dependencies with a stack; the result includes the known starting hashes themselves.
  std::set<ChangeHash> ancestors(std::span<const ChangeHash> hs) const {
    std::set<ChangeHash> seen;
    std::vector<ChangeHash> stack;
    for (const ChangeHash& h : hs)
      if (graph.count(h)) stack.push_back(h);
    while (!stack.empty()) {
      const ChangeHash h = stack.back();
      stack.pop_back();
      // A change reached by two paths is expanded once.
      if (!seen.insert(h).second) continue;
      // find is not tested for null here: the walk relies on the dependencies of an applied change
      // being in the history too.
      for (const ChangeHash& d : find(h)->dependencies()) stack.push_back(d);
    }
    return seen;
  }
};

}  // namespace plait::test
