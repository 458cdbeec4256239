// Rollback leaves no trace: one document makes every kind of write in a transaction it then
// rolls back (sometimes in an isolated view, sometimes with another actor's ops merged in);
// a twin makes only the committed writes. The two must read, save and go on the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/write_stream.h"

namespace {

using namespace plait;
using namespace fuzz_writes;

// The index check comes first because std::get on b would throw for a different alternative. A
// kind with no branch below counts as equal once the index matches.
bool same_action(const patches::PatchAction& a, const patches::PatchAction& b) {
  using namespace patches::action;
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<PutMap>(&a)) { auto& y = std::get<PutMap>(b); return x->key == y.key && x->value == y.value && x->conflict == y.conflict; }
  if (auto* x = std::get_if<PutSeq>(&a)) { auto& y = std::get<PutSeq>(b); return x->index == y.index && x->value == y.value && x->conflict == y.conflict; }
  if (auto* x = std::get_if<Insert>(&a)) { auto& y = std::get<Insert>(b); return x->index == y.index && x->values == y.values; }
  if (auto* x = std::get_if<SpliceText>(&a)) { auto& y = std::get<SpliceText>(b); return x->index == y.index && x->value == y.value && x->marks == y.marks; }
  if (auto* x = std::get_if<Increment>(&a)) { auto& y = std::get<Increment>(b); return x->prop == y.prop && x->value == y.value; }
  if (auto* x = std::get_if<DeleteMap>(&a)) return x->key == std::get<DeleteMap>(b).key;
  if (auto* x = std::get_if<DeleteSeq>(&a)) { auto& y = std::get<DeleteSeq>(b); return x->index == y.index && x->length == y.length; }
  if (auto* x = std::get_if<Mark>(&a)) return x->marks == std::get<Mark>(b).marks;
  return true;
}

// Compares the patches in order, so the same patches in another order fail as well. The size check
// keeps b[i] in range.
void same_patches(AutoCommit& doc, AutoCommit& ref, const char* where) {
  const auto a = doc.diff_incremental(), b = ref.diff_incremental();
  if (a.size() != b.size()) fail(where);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].obj == b[i].obj) || !same_action(a[i].action, b[i].action)) fail(where);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The first bytes, 0 to 3, give one seed for each of the four encodings, and the 0 that follows
  // starts each with a write made on both documents.
  plait::fuzz::seed_corpus(*argc, *argv,
                           {{0, 0, 1, 0, 3, 1, 0, 0, 7, 0, 2, 4, 1, 1, 2, 0, 1, 1, 1, 9, 3, 2, 3, 4, 1, 5},
                            {1, 0, 1, 0, 3, 1, 0, 0, 7, 0, 2, 4, 1, 1, 2, 0, 1, 2, 1, 10, 2, 1, 5, 0, 1, 2, 3},
                            {2, 0, 1, 0, 1, 3, 1, 1, 0, 1, 2, 1, 7, 3, 0, 3, 5, 3, 0, 1, 1, 1, 1, 1, 11, 0, 0},
                            {3, 0, 1, 0, 3, 1, 1, 3, 1, 1, 1, 4, 1, 1, 1, 3, 0, 2, 1, 1, 1, 12, 1, 1, 8, 4}});
  return 0;
}

// After the encoding byte, each step takes one byte modulo 10 to choose what happens. Every step
// has to leave doc and ref with the same committed history and the same view, and objs may hold
// only ids that exist in both, because later steps write to and compare those objects on either
// one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 2048) return 0;
  Reader in(data, size);
  const auto encoding = static_cast<TextEncoding>(in.next() % 4);
  // The twins share one actor, so equal writes get equal ids and the saves can be compared byte
  // for byte.
  const ActorId me(std::vector<std::uint8_t>{0x01, 0x02});
  AutoCommit doc = AutoCommit::new_with_encoding(encoding).with_actor(me);
  AutoCommit ref = AutoCommit::new_with_encoding(encoding).with_actor(me);
  std::vector<Obj> objs{{ExId(), ObjType::Map}};
  std::uint8_t others = 0;
  // The patch log records from the first change on.
  bool logging = false;
  while (in.more()) {
    switch (in.next() % 10) {
      case 0:
      case 1: {
        // The same write on both.
        const std::size_t mark = objs.size();
        std::vector<Obj> again = objs;
        // Both read the same bytes.
        Reader copy = in;
        write(doc, in, objs);
        write(ref, copy, again);
        // Only the ids added by this write are compared, from mark on; the earlier ones were
        // copied from the same list.
        if (objs.size() != again.size()) fail("twin writes differ");
        for (std::size_t i = mark; i < objs.size(); ++i)
          if (!(objs[i].id == again[i].id)) fail("twin ids differ");
        break;
      }
      case 2:
      case 3: {
        // Writes on one only, then rolled back.
        doc.commit();
        // With nothing pending on either side, the rollback below can take away only the writes
        // made in this step.
        ref.commit();
        const bool isolate = in.next() % 4 == 0;
        if (isolate) {
          // A view one change back, if there is one.
          auto changes = doc.get_changes({});
          std::vector<ChangeHash> back;
          // With three changes the view is at the second one; with one change or none, back stays
          // empty and the view is at no heads.
          if (changes.size() > 1) back = {changes[changes.size() - 2].hash()};
          doc.isolate(back);
          ref.isolate(back);
        }
        std::vector<Obj> temp = objs;
        // One to eight writes: a byte of 10 gives 10 % 8 + 1 = 3. They go to doc alone, and new
        // objects go to temp, so objs keeps no id that the rollback removes.
        for (std::size_t n = in.next() % 8 + 1; n > 0 && in.more(); --n) write(doc, in, temp);
        // Read before the rollback, which must report exactly this many operations dropped.
        const std::size_t pending = doc.pending_ops();
        if (doc.rollback() != pending) fail("rollback count");
        if (doc.pending_ops() != 0) fail("pending after rollback");
        same(doc, ref, objs, "after rollback");
        // Patches are drawn only on an odd byte, so they can also pile up over several steps
        // before being compared.
        if (in.next() % 2) same_patches(doc, ref, "patches after rollback");
        // Only a view opened in this step is closed here; one left open by case 8 stays for the
        // steps that follow.
        if (isolate) {
          doc.integrate();
          ref.integrate();
          same(doc, ref, objs, "after integrate");
        }
        break;
      }
      case 4: {
        // Another actor's change merged into both.
        doc.commit();
        ref.commit();
        // Forked from ref, which never held the writes that were rolled back. The counter gives
        // each newcomer another last byte, starting at 1.
        AutoCommit other = ref.fork().with_actor(ActorId(std::vector<std::uint8_t>{0xF0, ++others}));
        std::vector<Obj> theirs = objs;
        for (std::size_t n = in.next() % 3 + 1; n > 0; --n) write(other, in, theirs);
        // Both merge the same fork, so they receive identical changes. Objects it made stay in
        // theirs and are not written to later.
        if (!doc.merge(other) || !ref.merge(other)) fail("merge");
        break;
      }
      case 5: {
        doc.commit();
        ref.commit();
        if (doc.save() != ref.save()) fail("saves differ");
        break;
      }
      case 6:
        doc.commit();
        ref.commit();
        // The cursor is set once, at the same point in both histories, and not before there is a
        // change to stand on.
        if (!logging && !doc.get_heads().empty()) {
          doc.update_diff_cursor();
          ref.update_diff_cursor();
          logging = true;
        }
        break;
      case 8: {
        // An open transaction (the same on both) meets a view change or a fork, which commit it.
        const std::uint8_t what = in.next() % 4;
        // The choice byte is read once, outside the loop, so both documents take the same path.
        for (AutoCommit* d : {&doc, &ref}) {
          if (what == 0) {
            auto changes = d->get_changes({});
            std::vector<ChangeHash> first;
            if (!changes.empty()) first.push_back(changes.front().hash());
            d->isolate(first);
          } else if (what == 1) {
            d->integrate();
          } else if (what == 2) {
            AutoCommit f = d->fork();
            // The document may be in an isolated view at this point, so the fork is checked
            // against the heads of the underlying document.
            if (f.get_heads() != d->document().get_heads()) fail("fork heads");
          } else {
            (void)d->get_heads();
          }
        }
        break;
      }
      case 9: {
        // What the last incremental save holds loads into a copy saved before it.
        const auto full = doc.save();
        (void)ref.save();
        std::vector<Obj> again = objs;
        Reader copy = in;
        write(doc, in, objs);
        write(ref, copy, again);
        // The full save above came before this write, so the increment must supply what the full
        // copy lacks. The twin saves at the same points, which keeps the two in step.
        const auto inc = doc.save_incremental();
        (void)ref.save_incremental();
        LoadOptions options;
        options.text_encoding = encoding;
        auto loaded = AutoCommit::load_with_options(full, options);
        if (!loaded || !loaded->load_incremental(inc)) fail("incremental load");
        // An isolated document reads as its view, while the loaded copy has none, so their values
        // are compared only outside isolation.
        if (!doc.isolated() && !(loaded->hydrate() == doc.hydrate())) fail("incremental load differs");
        break;
      }
      case 7: {
        // A write that fails changes nothing: rolled back at once.
        doc.commit();
        ref.commit();
        std::vector<Obj> temp = objs;
        // Only doc consumes these bytes. Whether the write succeeds or fails, the rollback must
        // bring it back level with ref, and here the patches are checked every time.
        write(doc, in, temp);
        doc.rollback();
        same(doc, ref, objs, "after single rollback");
        same_patches(doc, ref, "patches after single rollback");
        break;
      }
    }
  }
  // A view may still be open from case 8; leaving it first makes the final checks cover the whole
  // history.
  doc.integrate();
  ref.integrate();
  same(doc, ref, objs, "at end");
  const auto bytes = doc.save();
  if (bytes != ref.save()) fail("final saves differ");
  LoadOptions options;
  options.text_encoding = encoding;
  auto back = AutoCommit::load_with_options(bytes, options);
  if (!back) fail("load");
  // The loaded copy is compared by reading as well as by saving again, so a difference in either
  // one stops the run.
  same(*back, doc, objs, "loaded");
  if (back->save() != bytes) fail("resave");
  return 0;
}
