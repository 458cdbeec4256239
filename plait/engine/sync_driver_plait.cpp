// The sync drivers on a document: its graph, queue, saved form and incremental load answer
// what the drivers ask.
#include "plait/engine/plait.h"
#include "plait/engine/sync_driver.h"

namespace plait {

namespace {

// Adapter built on the stack for a single driver call. It keeps only a reference, so the document
// must outlive it.
class PlaitSyncDocument : public SyncDriverDocument {
 public:
  PlaitSyncDocument(Plait& doc) : doc_(doc) {}

  std::vector<ChangeHash> heads() const override { return doc_.get_heads(); }
  std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> heads) const override {
    return doc_.get_missing_deps(heads);
  }
  bool has_change(const ChangeHash& hash) const override { return doc_.has_change(hash); }
  std::vector<ChangeHash> hashes_since(std::span<const ChangeHash> heads) const override {
    return doc_.change_graph().hashes_since(heads);
  }
  std::vector<ChangeHash> parents_of_hash(const ChangeHash& hash) const override {
    return doc_.change_graph().parents_of_hash(hash);
  }
  void remove_ancestors(std::set<ChangeHash>& hashes,
                        std::span<const ChangeHash> heads) const override {
    doc_.change_graph().remove_ancestors(hashes, heads);
  }
  // A change whose plain chunk is kept and small enough to go uncompressed is sent as kept;
  // the others are rebuilt from the op set, all in one pass.
  std::optional<std::vector<std::vector<std::uint8_t>>> changes_for_hashes(
      std::span<const ChangeHash> hashes) override {
    // Sized up front and filled by index, so the result follows the order of hashes even when kept
    // and rebuilt changes alternate. With hashes A, B, C and only B kept, out[1] is filled in the
    // loop, rebuild is {A, C} and rebuilt_at is {0, 2}.
    std::vector<std::vector<std::uint8_t>> out(hashes.size());
    std::vector<ChangeHash> rebuild;
    std::vector<std::size_t> rebuilt_at;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      const auto node = doc_.change_graph().node_for_hash(hashes[i]);
      // A hash without a node counts as not kept and goes to the rebuild list.
      const auto kept = node ? doc_.recent_change_bytes().find(*node, hashes[i]) : std::nullopt;
      if (kept && kept->size() <= change::Change::kCompressAbove) {
        out[i].assign(kept->begin(), kept->end());
      } else {
        rebuild.push_back(hashes[i]);
        rebuilt_at.push_back(i);
      }
    }
    // Also the way out for an empty request, which gives an empty list and not a failure.
    if (rebuild.empty()) return out;
    auto changes = doc_.changes_for_hashes(rebuild);
    // One failed rebuild discards the kept chunks too. The driver then returns no message and
    // leaves the sync state as it was.
    if (!changes) return std::nullopt;
    for (std::size_t j = 0; j < changes->size(); ++j) {
      const auto b = (*changes)[j].bytes();
      out[rebuilt_at[j]].assign(b.begin(), b.end());
    }
    return out;
  }
  std::vector<std::uint8_t> save_for_sync() override { return doc_.save_with_options(true, true); }

 private:
  Plait& doc_;
};

}  // namespace

std::optional<sync::Message> Plait::generate_sync_message(sync::State& state) {
  PlaitSyncDocument doc(*this);
  // The plait:: qualifier is needed: the bare name would find this member and not the free
  // function.
  return plait::generate_sync_message(doc, state);
}

strata::expected<void, PlaitError> Plait::receive_sync_message(sync::State& state,
                                                               const sync::Message& message) {
  auto quiet = patches::PatchLog::inactive();
  return receive_sync_message_log_patches(state, message, quiet);
}

strata::expected<void, PlaitError> Plait::receive_sync_message_log_patches(
    sync::State& state, const sync::Message& message, patches::PatchLog& log) {
  PlaitSyncDocument doc(*this);
  // The driver compares the heads before and after this call to work out what became shared, so
  // the load has to act on the same document that doc wraps.
  auto load = [&](std::span<const std::uint8_t> bytes) -> std::optional<PlaitError> {
    auto loaded = load_incremental_log_patches(bytes, log);
    if (!loaded) return loaded.error();
    return std::nullopt;
  };
  // On a failed load the state has already dropped in_flight and taken over any capabilities sent,
  // while its shared heads and the peer's heads, haves and needs are still the old ones.
  if (auto err = plait::receive_sync_message(doc, state, message, load)) {
    return strata::unexpected(std::move(*err));
  }
  return {};
}

std::vector<ChangeHash> Plait::get_missing_deps(std::span<const ChangeHash> heads) const {
  std::vector<std::pair<ChangeHash, std::vector<ChangeHash>>> queued;
  // Each queued change is paired with its own hash so that missing_deps can leave out dependencies
  // that are queued themselves. If X waits for Y, and Y is queued waiting for an absent Z, only Z
  // is reported.
  for (const storage::Change* c : queue().changes()) queued.emplace_back(c->hash(), c->dependencies());
  return missing_deps(queued, heads, [&](const ChangeHash& h) { return has_change(h); });
}

std::optional<change::Change> Plait::get_change_by_hash(const ChangeHash& hash) const {
  if (!has_change(hash)) return std::nullopt;
  const ChangeHash one[] = {hash};
  auto changes = changes_for_hashes(one);
  // A failed rebuild and an empty answer both read as not found.
  if (!changes || changes->empty()) return std::nullopt;
  return std::move(changes->front());
}

}  // namespace plait
