// Convergence: three replicas edit at random (whole-text updates, text splices, marks with every
// expansion, counters, map and list writes, lists of lists and of maps written through the value
// mapping) and exchange at random by merge, encoded changes and sync messages, some delivered
// twice. Now and then a peer's change brings a mark whose end comes before its begin. Every
// exchange that answers patches is checked by
// replaying them onto the replica's tree from just before; at the end all three show the same
// heads, tree, marks and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "plait/bridge/obj_id.h"
#include "plait/document.h"
#include "plait/engine/plait.h"
#include "plait/sync_state.h"
#include "plait/utilities/value_tree.h"
#include "plait/coding/retrieve_object_id.h"
#include "tests/plait/coding_model.h"
#include "tests/engine/plait_writer.h"

namespace inkslate::plait {
namespace {

const ObjId& ROOT = ObjId::ROOT();

// Decodes UTF-8 into code points so that the replay can use the text indexes of patches as plain
// positions. The lead byte gives the length and the continuation bytes add six bits each: C3 A9
// has length 2, and (0x03 << 6) | 0x29 gives U+00E9. The input must be well formed, since neither
// the length nor the continuation bytes are checked.
std::u32string toU32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The inverse of toU32, choosing the shortest form by the size of the code point. U+65E5 lies
// below 0x10000 and takes three bytes: 0xE0 | 6, 0x80 | 0x17, 0x80 | 0x25, which is E6 97 A5.
std::string toUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- Replaying patches onto a tree ----

PlaitValue emptyOf(const Value& v) {
  // A scalar is complete in its patch, while an object starts empty here: whatever it holds has to
  // come in later patches whose paths lead into it. If those were lacking, the replayed tree would
  // differ from the document's.
  if (v.isScalar()) return PlaitValue::makeScalar(v.scalar());
  switch (v.objType()) {
    case ObjType::Map:
      return PlaitValue::makeDict({});
    case ObjType::List:
      return PlaitValue::makeArray({});
    case ObjType::Text:
      return PlaitValue::makeText("");
  }
  return PlaitValue::makeDict({});
}

// A key or index can hold several values written concurrently, and one counter among them is
// enough. A failed lookup counts as holding none, so callers can ask about keys that were never
// written.
bool holdsCounter(const DocResult<std::unordered_set<Value>>& all) {
  if (!all) return false;
  return std::any_of(all->begin(), all->end(), [](const Value& v) {
    return v.isScalar() && v.scalar().kind() == ScalarValue::Kind::Counter;
  });
}

// The sum is taken in unsigned arithmetic, where overflow wraps instead of being undefined; a
// negative amount still works, as 1 plus -2 wraps round to the bits of -1.
PlaitValue incremented(const PlaitValue& v, std::int64_t by) {
  EXPECT_EQ(v.kind(), PlaitValue::Kind::scalar);
  EXPECT_EQ(v.scalar().kind(), ScalarValue::Kind::Counter);
  return PlaitValue::makeScalar(ScalarValue::Counter(static_cast<std::int64_t>(
      static_cast<std::uint64_t>(v.scalar().counter()) + static_cast<std::uint64_t>(by))));
}

// The tree with the action applied to the object at the end of path (from step on).
PlaitValue applied(const PlaitValue& node, const PatchPath& path, std::size_t step,
                   const PatchAction& action) {
  // Walks down one step of the path per call and, on the way back, rebuilds each container around
  // its changed child. The node passed in is left as it was, so a caller's tree from before the
  // patches stays usable.
  if (step < path.size()) {
    const Prop& prop = path[step].prop;
    if (prop.isKey()) {
      PlaitValue::Dict d = node.dict();
      d.insert_or_assign(prop.key(), applied(node.dict().at(prop.key()), path, step + 1, action));
      return PlaitValue::makeDict(std::move(d));
    }
    PlaitValue::Array a = node.array();
    a.at(prop.index()) = applied(node.array().at(prop.index()), path, step + 1, action);
    return PlaitValue::makeArray(std::move(a));
  }
  // A put into a map may add the key or replace its value, but a put into a list only replaces an
  // element that is already there; growing a list takes an Insert.
  if (auto put = action.as<PatchAction::Put>()) {
    if (put->prop.isKey()) {
      PlaitValue::Dict d = node.dict();
      d.insert_or_assign(put->prop.key(), emptyOf(put->value));
      return PlaitValue::makeDict(std::move(d));
    }
    PlaitValue::Array a = node.array();
    a.at(put->prop.index()) = emptyOf(put->value);
    return PlaitValue::makeArray(std::move(a));
  }
  if (auto ins = action.as<PatchAction::Insert>()) {
    PlaitValue::Array a = node.array();
    // An index equal to the size is allowed and appends.
    EXPECT_LE(ins->index, a.size());
    std::vector<PlaitValue> values;
    for (const auto& v : ins->values) values.push_back(emptyOf(v));
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(ins->index), values.begin(), values.end());
    return PlaitValue::makeArray(std::move(a));
  }
  if (auto splice = action.as<PatchAction::SpliceText>()) {
    // The index counts code points, not bytes: in "a日b" the position before "b" is 2, though its
    // byte offset is 4. The marks a splice carries play no part, because the tree holds plain
    // text.
    std::u32string t = toU32(node.text());
    EXPECT_LE(splice->index, t.size());
    t.insert(splice->index, toU32(splice->value));
    return PlaitValue::makeText(toUtf8(t));
  }
  // The patch carries the amount and not the new total, so the counter must already stand in the
  // tree with the right value from the earlier patches.
  if (auto inc = action.as<PatchAction::Increment>()) {
    if (inc->prop.isKey()) {
      PlaitValue::Dict d = node.dict();
      d.insert_or_assign(inc->prop.key(), incremented(node.dict().at(inc->prop.key()), inc->amount));
      return PlaitValue::makeDict(std::move(d));
    }
    PlaitValue::Array a = node.array();
    a.at(inc->prop.index()) = incremented(a.at(inc->prop.index()), inc->amount);
    return PlaitValue::makeArray(std::move(a));
  }
  if (auto del = action.as<PatchAction::DeleteMap>()) {
    PlaitValue::Dict d = node.dict();
    // Erasing must remove exactly one entry: a deletion of a key the tree doesn't show is a
    // failure even though the resulting tree would be the same.
    EXPECT_EQ(d.erase(del->key), 1u);
    return PlaitValue::makeDict(std::move(d));
  }
  if (auto del = action.as<DeleteSeq>()) {
    // One action serves both text and lists, so the kind of the node decides whether index and
    // length count code points or elements.
    if (node.kind() == PlaitValue::Kind::text) {
      std::u32string t = toU32(node.text());
      EXPECT_LE(del->index + del->length, t.size());
      t.erase(del->index, del->length);
      return PlaitValue::makeText(toUtf8(t));
    }
    PlaitValue::Array a = node.array();
    EXPECT_LE(del->index + del->length, a.size());
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(del->index),
            a.begin() + static_cast<std::ptrdiff_t>(del->index + del->length));
    return PlaitValue::makeArray(std::move(a));
  }
  return node;  // Marks and Conflict leave the tree as it is
}

// Order matters: the path and index of each patch refer to the tree as the patches before it left
// it, so they are applied one at a time from the root.
PlaitValue replayed(PlaitValue tree, const std::vector<Patch>& patches) {
  for (const Patch& p : patches) tree = applied(tree, p.path, 0, p.action);
  return tree;
}

// ---- Replicas ----

struct Replica {
  std::shared_ptr<Document> doc;
  // The same ids serve in all three replicas, because the objects are made once and reach the
  // others inside a save. ROOT only fills the fields until the constructor sets them.
  ObjId text = ROOT, map = ROOT, list = ROOT;
};

// Drives three replicas through random steps, each either an edit of one replica or an exchange
// between two. All choices draw from one generator. Exchanges that answer patches go through
// checkReplay, which needs the tree taken just before the call; settle then brings the replicas
// together for the final comparison.
class Exchanges {
 public:
  explicit Exchanges(unsigned seed) : rng_(seed) {
    auto first = std::make_shared<Document>();
    Replica r{first};
    r.text = *first->putObject(ROOT, "text", ObjType::Text);
    r.map = *first->putObject(ROOT, "map", ObjType::Map);
    r.list = *first->putObject(ROOT, "list", ObjType::List);
    EXPECT_TRUE(first->put(ROOT, "c", ScalarValue::Counter(0)));
    EXPECT_TRUE(first->updateText(r.text, "The quick brown fox"));
    replicas_.push_back(r);
    for (int i = 0; i < 2; ++i) {
      Replica copy = r;
      // Loading a save gives each copy the history that made the text, map and list. Had each
      // replica put its own objects under these keys, they would be rival values with different
      // ids instead of shared ones.
      copy.doc = *Document::load(first->save());
      replicas_.push_back(copy);
    }
  }

  void step() {
    const std::size_t who = pick(3);
    // Seven steps in ten write, and one in twelve of those is a peer's mark; the other three in
    // ten exchange.
    if (pick(10) < 7) {
      if (pick(12) == 0) {
        peerMark(replicas_[who]);
      } else {
        edit(replicas_[who]);
      }
    } else {
      std::size_t from = pick(3);
      // A draw of the replica itself is kept one time in four; otherwise the next one is taken,
      // with 2 wrapping round to 0.
      if (from == who && pick(4) != 0) from = (who + 1) % 3;  // now and then with itself
      exchange(replicas_[who], replicas_[from], who, from);
    }
  }

  // Every replica takes in every other's changes, by plain merges.
  void settle() {
    // Two passes, since a replica merged early in the first could miss what another takes in
    // later; the second goes over every pair again. The pairs include each replica with itself.
    for (auto& a : replicas_)
      for (auto& b : replicas_) EXPECT_TRUE(a.doc->merge(*b.doc));
    for (auto& a : replicas_)
      for (auto& b : replicas_) EXPECT_TRUE(a.doc->merge(*b.doc));
  }

  std::vector<Replica>& replicas() { return replicas_; }
  // Counts the completed replay comparisons, so that the test can refuse a run in which no patches
  // were compared at all.
  int patchChecks = 0;

 private:
  // Uniform over 0 to n - 1, so n must be at least 1: with 0 the upper bound would wrap to the
  // largest size. Callers add 1 where the end is a valid choice and leave early on empty text or
  // lists.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string word() {
    // The pieces mix code points of one to four bytes, so an index counted in the wrong unit lands
    // in the wrong place.
    static const std::array<std::string, 8> words = {"a", "é", "日本", "😀", " ", "xyz", "\n", "ß"};
    std::string s;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) s += words[pick(words.size())];
    return s;
  }

  // Never yields a counter; callers that want one write it themselves. The floating values are
  // multiples of 0.5, which binary represents exactly, so they can be compared for equality.
  ScalarValue scalar() {
    switch (pick(5)) {
      case 0:
        return ScalarValue::Int(static_cast<std::int64_t>(pick(100)) - 50);
      case 1:
        return ScalarValue::String(word());
      case 2:
        return ScalarValue::Boolean(pick(2) == 0);
      case 3:
        return ScalarValue::F64(0.5 * static_cast<double>(pick(9)));
      default:
        return ScalarValue::Null();
    }
  }

  // A grid encoded over whatever the replica holds at "map"."grid", as merged from the others:
  // the encode succeeds and decodes back to what was written.
  void encodeGrid(Replica& r) {
    testing::Grid g;
    for (std::size_t i = pick(4); i > 0; --i) {
      auto& row = g.rows.emplace_back();
      for (std::size_t k = pick(4); k > 0; --k) row.push_back(static_cast<std::int64_t>(pick(10)));
    }
    for (std::size_t i = pick(4); i > 0; --i) {
      auto& m = g.maps.emplace_back();
      // Keys may repeat, and the later, smaller k then wins: with k = 2 and k = 1 both drawing
      // "m3", the map ends as m3 = 1.
      for (std::size_t k = pick(3); k > 0; --k) m["m" + std::to_string(pick(4))] = static_cast<std::int64_t>(k);
    }
    const std::vector<AnyCodingKey> at = {AnyCodingKey("map"), AnyCodingKey("grid")};
    auto done = PlaitEncoder(r.doc, SchemaStrategy::createWhenNeeded, false, LogVerbosity::errorOnly).encode(g, at);
    ASSERT_TRUE(done) << done.error().description();
    auto back = PlaitDecoder(r.doc).decode<testing::Grid>(at);
    ASSERT_TRUE(back) << back.error().description();
    // Equality covers the whole grid, so rows or keys left over from a larger grid encoded
    // earlier, or merged in from another replica, would show. The new grid may well be empty.
    EXPECT_EQ(*back, g);
  }

  void edit(Replica& r) {
    if (pick(8) == 0) return encodeGrid(r);
    Document& d = *r.doc;
    // Both lengths are read before any write and bound the positions picked below; each case makes
    // at most one write to the text or list it measures.
    const std::uint64_t textLen = d.length(r.text);
    const std::uint64_t listLen = d.length(r.list);
    switch (pick(9)) {
      case 0: {  // a whole-text update: some stretch of the text replaced
        std::u32string t = toU32(*d.text(r.text));
        // The position may be the very end, where nothing can be deleted. In a text of 19 with at
        // = 17, two characters remain, so del is 0, 1 or 2.
        const std::size_t at = pick(t.size() + 1), del = pick(std::min<std::size_t>(4, t.size() - at) + 1);
        t.replace(at, del, toU32(word()));
        EXPECT_TRUE(d.updateText(r.text, toUtf8(t)));
        break;
      }
      case 1: {
        const std::uint64_t at = pick(textLen + 1);
        const auto del = static_cast<std::int64_t>(pick(std::min<std::uint64_t>(3, textLen - at) + 1));
        // Without a text this is a pure deletion, and with del = 0 as well it is an empty splice,
        // which must also succeed.
        EXPECT_TRUE(d.spliceText(r.text, at, del, pick(3) == 0 ? std::nullopt : std::optional(word())));
        break;
      }
      case 2: {
        if (textLen == 0) break;
        // The range is never empty and never passes the end: with textLen = 5 and start = 3,
        // pick(2) adds 0 or 1 and end is 4 or 5.
        const std::uint64_t start = pick(textLen), end = start + 1 + pick(textLen - start);
        static const std::array<ExpandMark, 4> modes = {ExpandMark::before, ExpandMark::after, ExpandMark::both,
                                                        ExpandMark::none};
        static const std::array<std::string, 3> names = {"bold", "em", "link"};
        const ScalarValue v = pick(4) == 0 ? ScalarValue::Null() : ScalarValue::Int(static_cast<std::int64_t>(pick(3)));
        EXPECT_TRUE(d.mark(r.text, start, end, modes[pick(4)], names[pick(3)], v));
        break;
      }
      case 3:
        // Must succeed every time: "c" is made a counter before the replicas are copied, and no
        // edit here puts or deletes it afterwards. The amounts run from -5 to 5, zero included.
        EXPECT_TRUE(d.increment(ROOT, "c", static_cast<std::int64_t>(pick(11)) - 5));
        break;
      case 4: {
        // Only five keys, so that replicas often write the same one between exchanges and leave
        // concurrent values beside each other.
        const std::string key = "k" + std::to_string(pick(5));
        if (pick(5) == 0) {
          EXPECT_TRUE(d.putObject(r.map, key, pick(2) == 0 ? ObjType::List : ObjType::Text));
        } else if (pick(4) == 0) {
          (void)d.delete_(r.map, key);  // absent keys fail, which is fine here
        } else {
          EXPECT_TRUE(d.put(r.map, key, pick(4) == 0 ? ScalarValue::Counter(1) : scalar()));
        }
        break;
      }
      case 5: {
        // Any counter among the key's values takes the increment, which hides the values of
        // other kinds beside it, the one shown among them.
        const auto key = "k" + std::to_string(pick(5));
        if (holdsCounter(d.getAll(r.map, key))) {
          EXPECT_TRUE(d.increment(r.map, key, 3));
        }
        break;
      }
      case 6:
        EXPECT_TRUE(d.insert(r.list, pick(listLen + 1), pick(3) == 0 ? ScalarValue::Counter(0) : scalar()));
        break;
      case 7: {
        if (listLen == 0) break;
        const std::uint64_t at = pick(listLen);
        switch (pick(4)) {
          case 0:
            EXPECT_TRUE(d.delete_(r.list, at));
            break;
          case 1:
            EXPECT_TRUE(d.put(r.list, at, scalar()));
            break;
          case 2:
            if (holdsCounter(d.getAll(r.list, at))) {
              EXPECT_TRUE(d.increment(r.list, at, -2));
            }
            break;
          default:
            // Since at is below listLen, at least one element remains; the splice deletes none,
            // one or two and puts two scalars in their place.
            EXPECT_TRUE(d.splice(r.list, at, static_cast<std::int64_t>(pick(std::min<std::uint64_t>(2, listLen - at) + 1)),
                                 {scalar(), scalar()}));
        }
        break;
      }
      default:
        if (pick(2) == 0) {
          EXPECT_TRUE(d.insertObject(r.list, pick(listLen + 1), ObjType::Map));
        }
        else EXPECT_TRUE(d.putObject(r.map, "obj", ObjType::Map));
    }
  }

  // A peer of its own writes a mark with its end right after element from - 1 and its begin
  // right after element to - 1 (from <= to), which our writes never do; the replica takes it
  // with patches.
  void peerMark(Replica& r) {
    auto engine = ::plait::Plait::load(r.doc->save());
    ASSERT_TRUE(engine);
    ++peers_;
    std::vector<std::uint8_t> actor(16, 0xEE);
    // The last two bytes come from peers_, so every call in a run writes as a new actor; the 258th
    // would end in 1, 2. Peers sharing an actor but starting from different replicas could give
    // different changes the same place in that actor's history.
    actor[14] = static_cast<std::uint8_t>(peers_ >> 8);
    actor[15] = static_cast<std::uint8_t>(peers_);
    ::plait::Plait peer = std::move(*engine).with_actor(::plait::ActorId(actor));
    const ::plait::ObjId text = peer.exid_to_obj(*bridge::to_engine(r.text))->id;
    const std::uint64_t elements = ::plait::test::element_count(peer, text);
    // Both ends may be 0, before the first element, and to is never below from. With 4 elements
    // and from = 3, to is 3 or 4.
    const std::uint64_t from = pick(elements + 1), to = from + pick(elements - from + 1);
    ::plait::test::PlaitWriter w(peer);
    w.reversed_mark(text, from, to, pick(2) ? "bold" : "em", ::plait::ScalarValue::int_(static_cast<std::int64_t>(pick(3))),
                    pick(2) == 0, pick(2) == 0);
    const auto change = w.finish();
    // Only the peer's one new change is delivered, as the replica already holds the history the
    // peer was loaded from.
    const std::vector<std::uint8_t> bytes(change.raw_bytes().begin(), change.raw_bytes().end());
    const PlaitValue before = *schema(*r.doc);
    auto patches = r.doc->applyEncodedChangesWithPatches(bytes);
    ASSERT_TRUE(patches);
    checkReplay(r, before, *patches);
  }

  // The patches must turn the earlier tree into exactly what the document now shows. The caller
  // has to take before right ahead of the call that answered the patches; any edit between the two
  // would show up as a mismatch.
  void checkReplay(Replica& r, const PlaitValue& before, const std::vector<Patch>& patches) {
    auto now = schema(*r.doc);
    ASSERT_TRUE(now);
    EXPECT_EQ(replayed(before, patches), *now) << "before " << before.description();
    ++patchChecks;
  }

  void exchange(Replica& to, Replica& from, std::size_t toIndex, std::size_t fromIndex) {
    const PlaitValue before = *schema(*to.doc);
    switch (pick(6)) {
      case 0:
        EXPECT_TRUE(to.doc->merge(*from.doc));
        break;
      case 1: {
        auto patches = to.doc->mergeWithPatches(*from.doc);
        ASSERT_TRUE(patches);
        checkReplay(to, before, *patches);
        break;
      }
      case 2: {  // only what the receiver lacks, or everything (duplicates)
        // The receiver's heads can name changes the sender has never seen, and the sender still
        // has to answer with encoded changes.
        const Heads since = pick(2) == 0 ? to.doc->heads() : Heads{};
        EXPECT_TRUE(to.doc->applyEncodedChanges(*from.doc->encodeChangesSince(since)));
        break;
      }
      case 3: {
        const Heads since = pick(2) == 0 ? to.doc->heads() : Heads{};
        const auto bytes = *from.doc->encodeChangesSince(since);
        auto patches = to.doc->applyEncodedChangesWithPatches(bytes);
        ASSERT_TRUE(patches);
        checkReplay(to, before, *patches);
        // Delivered again: nothing more happens.
        const PlaitValue again = *schema(*to.doc);
        auto none = to.doc->applyEncodedChangesWithPatches(bytes);
        ASSERT_TRUE(none);
        // The comparison asks that the tree stays the same, not that the list of patches is empty.
        checkReplay(to, again, *none);
        break;
      }
      default: {  // one round of the sync protocol, a message now and then delivered twice
        // The sender's state towards the receiver, and below it the receiver's towards the sender.
        // Adding the second entry leaves the first reference valid, as std::map doesn't move its
        // elements. When a replica exchanges with itself, both names refer to one state.
        SyncState& out = states_[{fromIndex, toIndex}];
        SyncState& in = states_[{toIndex, fromIndex}];
        // Three turns at most, so an exchange may stop before both sides are level; the kept
        // states let a later one carry on from there, with edits and other exchanges in between.
        for (int round = 0; round < 3; ++round) {
          auto message = from.doc->generateSyncMessage(out);
          if (!message) break;
          const int copies = pick(3) == 0 ? 2 : 1;
          for (int c = 0; c < copies; ++c) {
            // Taken anew for each copy, so the second delivery is checked against the tree the
            // first one left.
            const PlaitValue at = *schema(*to.doc);
            auto patches = to.doc->receiveSyncMessageWithPatches(in, *message);
            ASSERT_TRUE(patches) << patches.error().errorDescription();
            checkReplay(to, at, *patches);
          }
          if (auto reply = to.doc->generateSyncMessage(in)) {
            EXPECT_TRUE(from.doc->receiveSyncMessage(out, *reply));
          }
        }
      }
    }
  }

  std::mt19937 rng_;
  unsigned peers_ = 0;
  std::vector<Replica> replicas_;
  // Keyed by the replica that holds the state, then by its partner. The entries live as long as
  // the run.
  std::map<std::pair<std::size_t, std::size_t>, SyncState> states_;
};

TEST(DocumentConvergence, RandomEditsAndExchangesEndInOneState) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Exchanges run(seed);
    // A failed ASSERT in a helper returns only from that helper, so the loop has to look for the
    // failure itself, and the check after it ends the test.
    for (int i = 0; i < 250 && !::testing::Test::HasFatalFailure(); ++i) run.step();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_GT(run.patchChecks, 0);
    run.settle();
    auto& rs = run.replicas();
    // Equal heads show that the replicas hold the same changes; the comparisons of tree, marks and
    // counter then show that the order in which the changes arrived made no difference.
    const Heads heads = rs[0].doc->heads();
    const PlaitValue tree = *schema(*rs[0].doc);
    const auto marks = *rs[0].doc->marks(rs[0].text);
    const auto counter = rs[0].doc->get(ROOT, "c")->value();
    for (auto& r : rs) {
      EXPECT_EQ(r.doc->heads(), heads);
      EXPECT_EQ(*schema(*r.doc), tree);
      EXPECT_EQ(*r.doc->marks(r.text), marks);
      EXPECT_EQ(r.doc->get(ROOT, "c")->value(), counter);
      // The number of values held under the key is compared too, since the tree shows only one of
      // several concurrent ones.
      EXPECT_EQ(r.doc->getAll(r.map, "k0")->size(), rs[0].doc->getAll(rs[0].map, "k0")->size());
    }
    // The merged grid decodes the same everywhere, whether to a grid or to the same error.
    const auto grid = [](Replica& r) {
      auto g = PlaitDecoder(r.doc).decode<testing::Grid>(testing::path({"map", "grid"}));
      // Both outcomes become a string, the rendered grid or the error's description, so a replica
      // that decodes and one that fails can't pass as equal unnoticed.
      return g ? testing::render(*r.doc, **lookupPath(*r.doc, "map.grid")) : g.error().description();
    };
    for (auto& r : rs) EXPECT_EQ(grid(r), grid(rs[0]));
    // A whole save of the settled state loads back to it.
    auto loaded = Document::load(rs[1].doc->save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->heads(), heads);
    EXPECT_EQ(*schema(**loaded), tree);
  }
}

}  // namespace
}  // namespace inkslate::plait
