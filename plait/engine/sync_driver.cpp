#include "plait/engine/sync_driver.h"

#include <algorithm>
#include <unordered_set>

#include "plait/engine/op_set2/change/batch_apply.h"

namespace plait {

namespace {

using sync::Capability;
using sync::Have;
using sync::Message;
using sync::MessageVersion;

std::vector<Capability> our_capabilities() {
  return {Capability{Capability::kMessageV1}, Capability{Capability::kMessageV2}};
}

bool accepts_v2(const sync::State& s) {
  if (!s.their_capabilities) return false;
  return std::any_of(s.their_capabilities->begin(), s.their_capabilities->end(),
                     [](const Capability& c) { return c.code == Capability::kMessageV2; });
}

bool contains(const std::vector<ChangeHash>& v, const ChangeHash& h) {
  return std::find(v.begin(), v.end(), h) != v.end();
}

std::vector<ChangeHash> sorted_union(std::vector<ChangeHash> a) {
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

Have make_have(const SyncDriverDocument& doc, const std::vector<ChangeHash>& heads) {
  const auto since = doc.hashes_since(heads);
  return Have{heads, sync::build_bloom_filter(since)};
}

// At most this many of a message's haves are consulted. An honest peer sends one; the rest of
// a longer list only costs work, and ignoring a filter can only mean sending more.
constexpr std::size_t kMaxHaves = 8;

// The changes since the heads the peer claims to share with us. A peer restored from an older
// copy may still claim shared heads it has lost: it needs a change those heads cover, or its
// heads (all known here) leave out one of them. Then its own heads mark what it holds, and the
// changes after them go in one round rather than one per message pair.
std::vector<ChangeHash> changes_after_sync(const SyncDriverDocument& doc,
                                           const std::vector<ChangeHash>& last_sync,
                                           const std::vector<ChangeHash>& their_heads,
                                           const std::vector<ChangeHash>& need) {
  using HashSet = std::unordered_set<ChangeHash, op_set2::ChangeHashHasher>;
  std::vector<ChangeHash> candidates = doc.hashes_since(last_sync);
  std::vector<ChangeHash> held;
  for (const ChangeHash& h : their_heads)
    if (doc.has_change(h)) held.push_back(h);
  bool lost = false;
  if (std::any_of(need.begin(), need.end(), [&](const ChangeHash& n) { return doc.has_change(n); })) {
    const HashSet after(candidates.begin(), candidates.end());
    lost = std::any_of(need.begin(), need.end(),
                       [&](const ChangeHash& n) { return doc.has_change(n) && !after.count(n); });
  }
  if (lost) return doc.hashes_since(held);
  if (held.size() == their_heads.size() && sorted_union(their_heads) != last_sync) {
    std::vector<ChangeHash> beyond = doc.hashes_since(held);
    const HashSet missing(beyond.begin(), beyond.end());
    if (std::any_of(last_sync.begin(), last_sync.end(), [&](const ChangeHash& h) { return missing.count(h) > 0; }))
      return beyond;
  }
  return candidates;
}

// The changes the peer lacks by its haves and needs: the needed hashes no filter names, then
// every change since the shared heads that no filter holds, and every change that builds on
// one of those (a filter's false positive cannot hold back a change whose ancestor is sent).
// Candidates come in the graph's order, parents before children, so one forward pass marks
// them: a candidate goes when no filter holds it or a parent of it goes.
std::vector<ChangeHash> hashes_to_send(const SyncDriverDocument& doc,
                                       const std::vector<Have>& all_haves,
                                       const std::vector<ChangeHash>& their_heads,
                                       const std::vector<ChangeHash>& need) {
  if (all_haves.empty()) return need;
  const std::span<const Have> have(all_haves.data(), std::min(all_haves.size(), kMaxHaves));
  std::vector<ChangeHash> last_sync;
  for (const Have& h : have)
    last_sync.insert(last_sync.end(), h.last_sync.begin(), h.last_sync.end());
  last_sync = sorted_union(std::move(last_sync));
  const std::vector<ChangeHash> candidates = changes_after_sync(doc, last_sync, their_heads, need);
  std::unordered_set<ChangeHash, op_set2::ChangeHashHasher> marked;
  marked.reserve(candidates.size());
  std::vector<ChangeHash> sent;
  for (const ChangeHash& c : candidates) {
    bool send = !std::any_of(have.begin(), have.end(), [&](const Have& h) { return h.bloom.contains_hash(c); });
    if (!send) {
      const std::vector<ChangeHash> parents = doc.parents_of_hash(c);
      send = std::any_of(parents.begin(), parents.end(), [&](const ChangeHash& p) { return marked.count(p) > 0; });
    }
    if (send) {
      marked.insert(c);
      sent.push_back(c);
    }
  }
  std::vector<ChangeHash> out;
  for (const ChangeHash& n : need)
    if (!marked.count(n)) out.push_back(n);
  out.insert(out.end(), sent.begin(), sent.end());
  return out;
}

}  // namespace

std::vector<ChangeHash> missing_deps(
    const std::vector<std::pair<ChangeHash, std::vector<ChangeHash>>>& queued,
    std::span<const ChangeHash> heads, const std::function<bool(const ChangeHash&)>& in_graph) {
  std::unordered_set<ChangeHash, op_set2::ChangeHashHasher> queued_hashes;
  for (const auto& [hash, deps] : queued) queued_hashes.insert(hash);
  std::vector<ChangeHash> out;
  auto note = [&](const ChangeHash& h) {
    if (!in_graph(h) && !queued_hashes.count(h)) out.push_back(h);
  };
  for (const auto& [hash, deps] : queued)
    for (const ChangeHash& d : deps) note(d);
  for (const ChangeHash& h : heads) note(h);
  return sorted_union(std::move(out));
}

std::optional<Message> generate_sync_message(SyncDriverDocument& doc, sync::State& state) {
  const std::vector<ChangeHash> our_heads = doc.heads();
  const std::vector<ChangeHash> their_heads = state.their_heads.value_or(std::vector<ChangeHash>{});
  const std::vector<ChangeHash> our_need = doc.get_missing_deps(their_heads);

  std::vector<Have> our_have;
  if (std::all_of(our_need.begin(), our_need.end(),
                  [&](const ChangeHash& h) { return contains(their_heads, h); }))
    our_have.push_back(make_have(doc, state.shared_heads));

  if (state.their_have && !state.their_have->empty()) {
    const auto& last_sync = state.their_have->front().last_sync;
    if (std::any_of(last_sync.begin(), last_sync.end(),
                    [&](const ChangeHash& h) { return !doc.has_change(h); })) {
      Message reset;
      reset.heads = our_heads;
      reset.have = {Have{}};
      reset.supported_capabilities = our_capabilities();
      reset.version = MessageVersion::V1;
      return reset;
    }
  }

  sync::ChunkList chunks;
  MessageVersion version = accepts_v2(state) ? MessageVersion::V2 : MessageVersion::V1;
  std::vector<ChangeHash> sent;
  if (!state.their_have || !state.their_need) {
    // Nothing known of the peer yet.
  } else if (state.their_heads && state.their_heads->empty() && accepts_v2(state)) {
    sent = doc.hashes_since({});
    auto whole = doc.save_for_sync();
    if (whole.size() > 1) chunks.push_back(std::move(whole));
  } else {
    for (const ChangeHash& h : hashes_to_send(doc, *state.their_have, their_heads, *state.their_need)) {
      // A hash the peer needs and we lack (we wait for it too) cannot hold up the rest.
      if (!state.sent_hashes.count(h) && doc.has_change(h)) sent.push_back(h);
    }
    auto bytes = doc.changes_for_hashes(sent);
    if (!bytes) return std::nullopt;
    if (version == MessageVersion::V2) {
      std::vector<std::uint8_t> joined;
      for (const auto& b : *bytes) joined.insert(joined.end(), b.begin(), b.end());
      if (joined.size() > 1) chunks.push_back(std::move(joined));
    } else {
      chunks = std::move(*bytes);
    }
  }

  const bool heads_unchanged = state.last_sent_heads == our_heads;
  const bool heads_equal = state.their_heads && *state.their_heads == our_heads;
  if (heads_unchanged && state.have_responded) {
    if (heads_equal && sent.empty()) return std::nullopt;
    if (state.in_flight) return std::nullopt;
  }

  Message m;
  m.heads = our_heads;
  m.need = our_need;
  m.have = std::move(our_have);
  m.changes = std::move(chunks);
  m.version = version;
  if (!state.have_responded) m.supported_capabilities = our_capabilities();
  state.have_responded = true;
  state.last_sent_heads = our_heads;
  state.sent_hashes.insert(sent.begin(), sent.end());
  state.in_flight = true;
  return m;
}

std::optional<PlaitError> receive_sync_message(SyncDriverDocument& doc, sync::State& state,
                                               const Message& message, const SyncLoad& load) {
  state.in_flight = false;
  const std::vector<ChangeHash> before = doc.heads();
  if (message.supported_capabilities) state.their_capabilities = message.supported_capabilities;
  if (!message.changes.empty()) {
    // One chunk (every version-2 message) loads as it is; several are joined first.
    std::vector<std::uint8_t> joined;
    if (message.changes.size() > 1)
      for (const auto& c : message.changes) joined.insert(joined.end(), c.begin(), c.end());
    const std::span<const std::uint8_t> bytes = message.changes.size() > 1
                                                    ? std::span<const std::uint8_t>(joined)
                                                    : std::span<const std::uint8_t>(message.changes.front());
    if (auto err = load(bytes)) return err;
    const std::vector<ChangeHash> after = doc.heads();
    std::vector<ChangeHash> shared;
    for (const ChangeHash& h : after)
      if (!contains(before, h)) shared.push_back(h);
    for (const ChangeHash& h : state.shared_heads)
      if (contains(after, h)) shared.push_back(h);
    state.shared_heads = sorted_union(std::move(shared));
  }
  std::vector<ChangeHash> known;
  for (const ChangeHash& h : message.heads)
    if (doc.has_change(h)) known.push_back(h);
  // The walk over the heads' ancestors is only worth it while something awaits acknowledgement.
  if (!state.sent_hashes.empty()) doc.remove_ancestors(state.sent_hashes, known);
  if (message.changes.empty() && message.heads == before) state.last_sent_heads = message.heads;
  if (known.size() == message.heads.size()) {
    state.shared_heads = message.heads;
    if (message.heads.empty()) {
      state.last_sent_heads.clear();
      state.sent_hashes.clear();
    }
  } else {
    std::vector<ChangeHash> shared = state.shared_heads;
    shared.insert(shared.end(), known.begin(), known.end());
    state.shared_heads = sorted_union(std::move(shared));
  }
  state.their_have = message.have;
  state.their_heads = message.heads;
  state.their_need = message.need;
  return std::nullopt;
}

}  // namespace plait
