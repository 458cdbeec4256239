#pragma once
// Seed inputs of the document fuzz targets, made through Document itself: a document holding a
// map, a list, a counter and a marked text, its saved bytes, a peer's changes and the messages
// of a sync conversation.

#include <cstdint>
#include <memory>
#include <vector>

#include "plait/document.h"
#include "plait/sync_state.h"

namespace inkslate::plait::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  ObjId text = *doc->putObject(ObjId::ROOT(), "text", ObjType::Text);
  ObjId list = *doc->putObject(ObjId::ROOT(), "list", ObjType::List);

  Seed() {
    (void)doc->spliceText(text, 0, 0, "hello wörld 😀");
    (void)doc->mark(text, 1, 4, ExpandMark::both, "bold", ScalarValue::Boolean(true));
    (void)doc->insert(list, 0, ScalarValue::Counter(3));
    (void)doc->insertObject(list, 1, ObjType::Map);
    (void)doc->put(ObjId::ROOT(), "n", ScalarValue::Timestamp(Date{12.5}));
  }

  // A peer's edits made on a fork: what it changed since the seed, all its changes, its save.
  std::vector<Bytes> peerChanges() const {
    auto peer = doc->fork();
    const Heads at = doc->heads();
    (void)peer->put(ObjId::ROOT(), "peer", ScalarValue::String("x"));
    (void)peer->increment(list, 0, 2);
    (void)peer->updateText(text, "hello brave wörld");
    return {*peer->encodeChangesSince(at), *peer->encodeChangesSince(Heads{}), peer->save()};
  }

  // The messages a peer with its own edits sends while the two sync.
  std::vector<Bytes> syncMessages() const {
    auto peer = std::make_shared<Document>();
    (void)peer->put(ObjId::ROOT(), "other", ScalarValue::Int(1));
    auto mine = Document::load(doc->save());
    SyncState ours, theirs;
    std::vector<Bytes> sent;
    for (int round = 0; round < 4; ++round) {
      if (auto m = peer->generateSyncMessage(theirs)) {
        sent.push_back(*m);
        (void)(*mine)->receiveSyncMessage(ours, *m);
      }
      if (auto m = (*mine)->generateSyncMessage(ours)) (void)peer->receiveSyncMessage(theirs, *m);
    }
    return sent;
  }
};

// Whatever a document holds saves and loads back with the same heads; stops the fuzzer if not.
inline void checkRoundTrip(Document& doc) {
  auto back = Document::load(doc.save());
  if (!back || (*back)->heads() != doc.heads()) __builtin_trap();
}

}  // namespace inkslate::plait::fuzz
