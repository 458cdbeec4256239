// Change chunks taken into a base document with a map, a list, text and a counter. Whatever
// the intake accepts must give the same rows when its history is applied again in one batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "plait/engine/storage/chunk.h"
#include "tests/engine/batch_doc.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

namespace {

using namespace plait;
using namespace plait::op_set2;
using plait::test::BatchDoc;
using plait::test::ChangeWriter;
using plait::test::dump;
using S = plait::ScalarValue;

const ActorId kA(std::vector<std::uint8_t>{0xaa});
const ActorId kB(std::vector<std::uint8_t>{0xbb});

struct Base {
  std::vector<storage::Change> history;  // the base document
  std::vector<storage::Change> next;     // changes that follow it
};

// Built on the first call and kept for the life of the process, so the seeds and each later input
// work from the same changes. A scripted change that does not apply aborts at once instead of
// leaving a base with a gap.
const Base& base() {
  static const Base b = [] {
    Base out;
    BatchDoc d;
    auto commit = [&](ChangeWriter& w, std::vector<storage::Change>& into) {
      storage::Change c = w.finish();
      // Applied to d before it is stored, whichever list it goes to, because the next writer is
      // made over d and must see the rows so far. At the end d holds all four changes, while
      // history has only the first two.
      if (d.apply({c})) std::abort();
      into.push_back(std::move(c));
    };
    ChangeWriter w(d, kA);
    const auto list = w.make(ObjId::root(), "l", ObjType::List);
    const auto text = w.make(ObjId::root(), "t", ObjType::Text);
    w.put(ObjId::root(), "n", S::counter(1));
    w.put(ObjId::root(), "k", S("v"));
    commit(w, out.history);
    ChangeWriter f(d, kA);
    f.insert(f.obj(list), 0, {S::int_(1), S::int_(2)}, false);
    f.insert(f.obj(text), 0, {S("a"), S("b")}, true);
    commit(f, out.history);
    ChangeWriter g(d, kB);
    g.remove(g.obj(list), 0, false);
    g.inc(ObjId::root(), "n", 2);
    g.put(ObjId::root(), "k", S::int_(3));
    commit(g, out.next);
    ChangeWriter h(d, kB);
    h.insert(h.obj(text), 1, {S("c")}, true);
    h.del(ObjId::root(), "k");
    commit(h, out.next);
    return out;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<std::uint8_t> both;
  std::vector<std::vector<std::uint8_t>> seeds;
  // Three seeds come out: each change of next alone, then both end to end. The second alone builds
  // on a change the base does not hold; the joined one gives the two in the order they were made.
  for (const auto& c : base().next) {
    seeds.emplace_back(c.bytes().begin(), c.bytes().end());
    both.insert(both.end(), c.bytes().begin(), c.bytes().end());
  }
  seeds.push_back(both);
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<storage::Change> changes;
  plait::parse::Input in(std::span<const std::uint8_t>(data, size));
  // At most 16 changes are taken from one input. A chunk that fails to parse ends the loop but
  // keeps the changes read before it, and chunks of other types are stepped over.
  while (!in.empty() && changes.size() < 16) {
    auto chunk = storage::parse_chunk(in);
    if (!chunk) break;
    in = chunk->rest;
    if (auto* c = std::get_if<storage::Change>(&chunk->value)) {
      changes.push_back(std::move(*c).into_owned());
    } else if (auto* cc = std::get_if<storage::CompressedChange>(&chunk->value)) {
      changes.push_back(std::move(cc->change));
    }
  }
  BatchDoc doc;
  // The base goes into a fresh document for each input, so nothing carries over from one run to
  // the next.
  if (doc.apply(base().history)) std::abort();
  std::size_t ops = 0;
  for (const auto& c : changes) {
    std::uint64_t n = 0;
    // Verifies a copy, since the change itself is still to be applied. One that fails adds nothing
    // to the sum but stays in the list, so the intake has to deal with it too.
    auto verified = storage::Change(c).verify_ops(n);
    if (verified) ops += verified->num_ops();
  }
  if (ops > plait::fuzz::kMaxRows) return 0;
  (void)doc.apply(std::move(changes));
  // What was accepted applies again, in one batch, to the same rows.
  BatchDoc again;
  // An error is a legitimate answer to the fuzzed changes, so the result above is dropped. Here it
  // aborts, because doc.history holds only what the intake has already taken.
  if (again.apply(doc.history)) std::abort();
  if (dump(again.os) != dump(doc.os)) std::abort();
  return 0;
}
