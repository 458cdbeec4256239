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

namespace {

using namespace plait;

const char* const kChars[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xCC\x81", "\n", "\xF0\x9F\x87\xAB"};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text() {
    std::string s;
    for (std::size_t n = next() % 6; n > 0; --n) s += kChars[next() % 8];
    return s;
  }
  ScalarValue value() {
    switch (next() % 7) {
      case 0: return ScalarValue::int_(next());
      case 1: return ScalarValue::str(text());
      case 2: return ScalarValue::counter(next());
      case 3: return ScalarValue::null();
      case 4: return ScalarValue::boolean(next() & 1);
      case 5: return ScalarValue::f64(next() / 3.0);
      default: return ScalarValue::uint(next());
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

struct Obj {
  ExId id;
  ObjType type;
};

void fail(const char* what) {
  std::fprintf(stderr, "rollback: %s\n", what);
  std::abort();
}

// One write to doc. objs grows by the objects it makes.
void write(AutoCommit& doc, Reader& in, std::vector<Obj>& objs) {
  const Obj& o = objs[in.next() % objs.size()];
  const std::size_t len = doc.length(o.id);
  const std::size_t at = in.next() % (len + 2);  // now and then past the end
  const bool seq = o.type == ObjType::List || o.type == ObjType::Text;
  const Prop prop = seq ? Prop(at) : Prop("k" + std::to_string(in.next() % 4));
  switch (in.next() % 14) {
    case 0:
      (void)doc.put(o.id, prop, in.value());
      break;
    case 1: {
      const auto type = static_cast<ObjType>(in.next() % 4);
      if (auto made = doc.put_object(o.id, prop, type); made && objs.size() < 12) objs.push_back({*made, type});
      break;
    }
    case 2:
      (void)doc.insert(o.id, at, in.value());
      break;
    case 3: {
      const auto type = static_cast<ObjType>(in.next() % 4);
      if (auto made = doc.insert_object(o.id, at, type); made && objs.size() < 12) objs.push_back({*made, type});
      break;
    }
    case 4:
      (void)doc.delete_(o.id, prop);
      break;
    case 5:
      (void)doc.increment(o.id, prop, static_cast<std::int8_t>(in.next()));
      break;
    case 6: {
      std::vector<ScalarValue> values(in.next() % 3);
      for (auto& v : values) v = in.value();
      (void)doc.splice(o.id, at, static_cast<std::int8_t>(in.next()) % 4, std::move(values));
      break;
    }
    case 7:
      (void)doc.splice_text(o.id, at, static_cast<std::int8_t>(in.next()) % 4, in.text());
      break;
    case 8:
    case 9:
      (void)doc.update_text(o.id, in.text());
      break;
    case 10: {
      const std::size_t b = in.next() % (len + 1);
      const ScalarValue v = in.next() % 3 == 0 ? ScalarValue::null() : ScalarValue::boolean(true);
      marks::Mark m{std::min(at, b), std::max(at, b), in.next() % 2 ? "bold" : "em", v};
      (void)doc.mark(o.id, m, static_cast<transaction::ExpandMark>(in.next() % 4));
      break;
    }
    case 11:
      if (auto made = doc.split_block(o.id, at); made && objs.size() < 12) objs.push_back({*made, ObjType::Map});
      break;
    case 12:
      (void)doc.join_block(o.id, at);
      break;
    case 13:
      (void)doc.put(o.id, prop, ScalarValue::counter(in.next()));
      break;
  }
}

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

void same_patches(AutoCommit& doc, AutoCommit& ref, const char* where) {
  const auto a = doc.diff_incremental(), b = ref.diff_incremental();
  if (a.size() != b.size()) fail(where);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].obj == b[i].obj) || !same_action(a[i].action, b[i].action)) fail(where);
}

void same(AutoCommit& doc, AutoCommit& ref, const std::vector<Obj>& objs, const char* where) {
  if (!(doc.hydrate() == ref.hydrate())) fail(where);
  for (const auto& o : objs) {
    if (doc.length(o.id) != ref.length(o.id)) fail(where);
    if (o.type == ObjType::Text) {
      auto a = doc.text(o.id), b = ref.text(o.id);
      if (a.has_value() != b.has_value() || (a && *a != *b)) fail(where);
      auto ma = doc.marks(o.id), mb = ref.marks(o.id);
      if (ma.has_value() != mb.has_value() || (ma && *ma != *mb)) fail(where);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv,
                           {{0, 0, 1, 0, 3, 1, 0, 0, 7, 0, 2, 4, 1, 1, 2, 0, 1, 1, 1, 9, 3, 2, 3, 4, 1, 5},
                            {1, 0, 1, 0, 3, 1, 0, 0, 7, 0, 2, 4, 1, 1, 2, 0, 1, 2, 1, 10, 2, 1, 5, 0, 1, 2, 3},
                            {2, 0, 1, 0, 1, 3, 1, 1, 0, 1, 2, 1, 7, 3, 0, 3, 5, 3, 0, 1, 1, 1, 1, 1, 11, 0, 0},
                            {3, 0, 1, 0, 3, 1, 1, 3, 1, 1, 1, 4, 1, 1, 1, 3, 0, 2, 1, 1, 1, 12, 1, 1, 8, 4}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 2048) return 0;
  Reader in(data, size);
  const auto encoding = static_cast<TextEncoding>(in.next() % 4);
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
        if (objs.size() != again.size()) fail("twin writes differ");
        for (std::size_t i = mark; i < objs.size(); ++i)
          if (!(objs[i].id == again[i].id)) fail("twin ids differ");
        break;
      }
      case 2:
      case 3: {
        // Writes on one only, then rolled back.
        doc.commit();
        ref.commit();
        const bool isolate = in.next() % 4 == 0;
        if (isolate) {
          // A view one change back, if there is one.
          auto changes = doc.get_changes({});
          std::vector<ChangeHash> back;
          if (changes.size() > 1) back = {changes[changes.size() - 2].hash()};
          doc.isolate(back);
          ref.isolate(back);
        }
        std::vector<Obj> temp = objs;
        for (std::size_t n = in.next() % 8 + 1; n > 0 && in.more(); --n) write(doc, in, temp);
        const std::size_t pending = doc.pending_ops();
        if (doc.rollback() != pending) fail("rollback count");
        if (doc.pending_ops() != 0) fail("pending after rollback");
        same(doc, ref, objs, "after rollback");
        if (in.next() % 2) same_patches(doc, ref, "patches after rollback");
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
        AutoCommit other = ref.fork().with_actor(ActorId(std::vector<std::uint8_t>{0xF0, ++others}));
        std::vector<Obj> theirs = objs;
        for (std::size_t n = in.next() % 3 + 1; n > 0; --n) write(other, in, theirs);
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
        if (!logging && !doc.get_heads().empty()) {
          doc.update_diff_cursor();
          ref.update_diff_cursor();
          logging = true;
        }
        break;
      case 8: {
        // An open transaction (the same on both) meets a view change or a fork, which commit it.
        const std::uint8_t what = in.next() % 4;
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
        const auto inc = doc.save_incremental();
        (void)ref.save_incremental();
        LoadOptions options;
        options.text_encoding = encoding;
        auto loaded = AutoCommit::load_with_options(full, options);
        if (!loaded || !loaded->load_incremental(inc)) fail("incremental load");
        if (!doc.isolated() && !(loaded->hydrate() == doc.hydrate())) fail("incremental load differs");
        break;
      }
      case 7: {
        // A write that fails changes nothing: rolled back at once.
        doc.commit();
        ref.commit();
        std::vector<Obj> temp = objs;
        write(doc, in, temp);
        doc.rollback();
        same(doc, ref, objs, "after single rollback");
        same_patches(doc, ref, "patches after single rollback");
        break;
      }
    }
  }
  doc.integrate();
  ref.integrate();
  same(doc, ref, objs, "at end");
  const auto bytes = doc.save();
  if (bytes != ref.save()) fail("final saves differ");
  LoadOptions options;
  options.text_encoding = encoding;
  auto back = AutoCommit::load_with_options(bytes, options);
  if (!back) fail("load");
  same(*back, doc, objs, "loaded");
  if (back->save() != bytes) fail("resave");
  return 0;
}
