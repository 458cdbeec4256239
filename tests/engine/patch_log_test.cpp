/*
 * Checks how a PatchLog records events, follows a document's actor table and turns what it holds
 * into patches. Op ids in the log name their actor by index into the log's own table, so
 * update_actors has to renumber events, exposed objects and path map together whenever that table
 * shifts. A path map given after the last event serves make_patches as a ready set of paths; one
 * followed by further events, or a log read at heads, makes the builder find paths in the op set.
 * Most tests need no document and inspect the log directly, while the path tests use a small one
 * with a nested map.
 */
#include "plait/engine/patches/patch_log.h"

#include <gtest/gtest.h>

#include "plait/engine/debug_forms.h"

#include "plait/engine/patches/log_diff.h"
#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/plait.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/plait_writer.h"

namespace plait::patches {
namespace {

using test::actor_n;

// Stands for some sequence object in the tests without a document; the appenders take the id as it
// is and look nothing up.
const ObjId kObj{OpId{5, 1}};
const Value kOne{ScalarValue::int_(1)};

// A root map "m" holding x = 1, made in one change and filled in a second.
struct MapDoc {
  Plait doc = Plait().with_actor(actor_n(3));
  ObjId m;

  // Two changes are needed because the map's id is resolved by a second writer, once the first
  // change is in the document; x can then be put into it.
  MapDoc() {
    test::PlaitWriter make(doc);
    const auto made = make.put(ObjId::root(), "m", {}, op_set2::Action::MakeMap);
    apply(make.finish());
    test::PlaitWriter fill(doc);
    m = fill.resolve(made);
    fill.put(m, "x", ScalarValue::int_(1));
    apply(fill.finish());
  }
  // Applies with an inactive log, so building the fixture gathers no events. ASSERT_TRUE leaves
  // the function by a plain return, which a void function allows and a constructor does not.
  void apply(change::Change c) {
    auto quiet = PatchLog::inactive();
    ASSERT_TRUE(doc.apply_changes_log_patches({std::move(c)}, quiet));
  }
};

// Gives "" both when there are no patches and when the first one is on the root, whose path is
// empty. Comparing with a real key therefore also proves that a patch was made.
std::string first_path_key(const std::vector<Patch>& ps) {
  if (ps.empty() || ps[0].path.empty()) return "";
  return ps[0].path[0].second.to_string();
}

TEST(PatchLog, AppendersPushOneEventEach) {
  PatchLog log;
  log.delete_seq(kObj, 4, 3);
  // The kind of property picks the event: an index gives FlagConflictSeq, a key gives
  // FlagConflictMap.
  log.flag_conflict(kObj, Prop(std::size_t{2}));
  log.flag_conflict(kObj, Prop("k"));
  log.delete_map(kObj, "gone");
  log.increment_map(kObj, "n", -7, OpId{9, 0});
  log.increment_seq(kObj, 1, 2, OpId{10, 1});
  const auto& ev = log.events();
  ASSERT_EQ(ev.size(), 6u);
  for (const auto& [obj, e] : ev) EXPECT_EQ(obj, kObj);
  const auto& del = std::get<event::DeleteSeq>(ev[0].second.v);
  EXPECT_EQ(del.index, 4u);
  EXPECT_EQ(del.num, 3u);
  EXPECT_EQ(std::get<event::FlagConflictSeq>(ev[1].second.v).index, 2u);
  EXPECT_EQ(std::get<event::FlagConflictMap>(ev[2].second.v).key, "k");
  EXPECT_EQ(std::get<event::DeleteMap>(ev[3].second.v).key, "gone");
  const auto& inc = std::get<event::IncrementMap>(ev[4].second.v);
  EXPECT_EQ(inc.key, "n");
  EXPECT_EQ(inc.n, -7);
  EXPECT_EQ(inc.id, (OpId{9, 0}));
  EXPECT_EQ(std::get<event::IncrementSeq>(ev[5].second.v).id, (OpId{10, 1}));
}

TEST(PatchLogEvent, MapActorRenumbersOnlyTheOpId) {
  const Value v{ScalarValue::int_(1)};
  // Entry i is the new index of old actor i. This is the table after one actor was inserted at
  // index 1: 0 stays, 1 becomes 2 and 4 becomes 5.
  const std::vector<std::size_t> shift_from_1{0, 2, 3, 4, 5};
  const PatchLogEvent at{event::PutMap{"k", v, OpId{3, 1}, false}};
  const PatchLogEvent below{event::Insert{0, v, OpId{3, 0}, false}};
  const PatchLogEvent above{event::IncrementSeq{0, 1, OpId{3, 4}}};
  // A delete carries no op id, so it must come through with its key unchanged.
  const PatchLogEvent no_id{event::DeleteMap{"k"}};
  EXPECT_EQ(std::get<event::PutMap>(at.map_actor(shift_from_1).v).id, (OpId{3, 2}));
  EXPECT_EQ(std::get<event::Insert>(below.map_actor(shift_from_1).v).id, (OpId{3, 0}));
  EXPECT_EQ(std::get<event::IncrementSeq>(above.map_actor(shift_from_1).v).id, (OpId{3, 5}));
  EXPECT_EQ(std::get<event::DeleteMap>(no_id.map_actor(shift_from_1).v).key, "k");
}

TEST(PatchLog, ConstructorsSetOnlyTheActiveFlag) {
  EXPECT_TRUE(PatchLog::active().is_active());
  EXPECT_FALSE(PatchLog::inactive().is_active());
  EXPECT_FALSE(PatchLog::null().is_active());
  // A transaction's log takes the flag and the actor table, nothing else.
  PatchLog doc_log = PatchLog::inactive();
  ASSERT_TRUE(doc_log.update_actors({actor_n(1), actor_n(2)}));
  // This and the next two calls offer the log an event, an exposed object, heads and a path map,
  // none of which the transaction's log may start with.
  doc_log.put_map(ObjId::root(), "k", Value(ObjType::Map), OpId{1, 0}, false, true);
  doc_log.set_heads(std::vector<ChangeHash>{});
  doc_log.set_path_map({{ObjId{OpId{1, 0}}, {Prop("k"), ObjId::root()}}});
  const PatchLog tx = doc_log.for_transaction();
  EXPECT_FALSE(tx.is_active());
  EXPECT_EQ(tx.actors(), doc_log.actors());
  EXPECT_TRUE(tx.events().empty());
  EXPECT_TRUE(tx.expose().empty());
  EXPECT_TRUE(tx.path_map().empty());
  EXPECT_FALSE(tx.heads());
}

TEST(PatchLog, MarksCollectInOneEventPerTextWhileNothingIntervenes) {
  const ObjId other{OpId{9, 0}};
  const MarkSet bold{{"bold", ScalarValue::boolean(true)}};
  PatchLog log;
  log.mark(kObj, 0, 2, bold);
  // The arguments are index and length: 2 and 3 cover 2 to 5. That touches bold's 0 to 2, so bold
  // becomes one mark from 0 to 5, while "a" starts a mark of its own.
  log.mark(kObj, 2, 3, {{"bold", ScalarValue::boolean(true)}, {"a", ScalarValue::int_(1)}});
  log.mark(kObj, 9, 1, bold);  // does not touch the bold run
  log.mark(other, 0, 1, bold);
  // The last event now belongs to the other text, so this opens a new event. Adding it to the
  // first one would move it ahead of what was logged in between.
  log.mark(kObj, 0, 1, bold);
  log.delete_seq(kObj, 0, 1);
  log.mark(kObj, 0, 1, bold);
  std::vector<std::string> events;
  for (const auto& [obj, e] : log.events()) events.push_back(debug(obj) + " " + debug(e));
  const std::string b = "name: \"bold\", value: Boolean(true) }";
  EXPECT_EQ(events, (std::vector<std::string>{
                        "ObjId(OpId(5, 1)) Mark { marks: MarkAccumulator { marks: [Mark { start: 2, end: 5, name: "
                        "\"a\", value: Int(1) }, Mark { start: 0, end: 5, " + b + ", Mark { start: 9, end: 10, " + b + "] } }",
                        "ObjId(OpId(9, 0)) Mark { marks: MarkAccumulator { marks: [Mark { start: 0, end: 1, " + b + "] } }",
                        "ObjId(OpId(5, 1)) Mark { marks: MarkAccumulator { marks: [Mark { start: 0, end: 1, " + b + "] } }",
                        "ObjId(OpId(5, 1)) DeleteSeq { index: 0, num: 1 }",
                        "ObjId(OpId(5, 1)) Mark { marks: MarkAccumulator { marks: [Mark { start: 0, end: 1, " + b + "] } }"}));
}

TEST(PatchLog, ExposeTakesObjectValuesOnly) {
  PatchLog log;
  // The last argument asks for exposure and the value must be an object too. The put of an integer
  // below fails the second condition, the insert of a text the first.
  log.put_map(ObjId::root(), "m", Value(ObjType::Map), OpId{2, 0}, false, true);
  log.put_seq(kObj, 0, kOne, OpId{3, 0}, false, true);
  log.insert(kObj, 1, Value(ObjType::Text), OpId{4, 0}, false, false);
  EXPECT_EQ(log.expose(), (std::set<ObjId>{ObjId{OpId{2, 0}}}));
}

TEST(PatchLog, MergeAppendsTheOtherEventsAndDropsTheRest) {
  PatchLog doc_log;
  doc_log.delete_map(ObjId::root(), "a");
  doc_log.delete_map(ObjId::root(), "b");
  PatchLog tx;
  ASSERT_TRUE(tx.update_actors({actor_n(1)}));
  tx.put_map(ObjId::root(), "c", Value(ObjType::List), OpId{7, 0}, false, true);
  tx.delete_map(ObjId::root(), "d");
  tx.delete_seq(kObj, 0, 1);
  // Heads and a path map are set so that their absence after the merge means they were dropped.
  tx.set_heads(std::vector<ChangeHash>{});
  tx.set_path_map({{ObjId{OpId{7, 0}}, {Prop("c"), ObjId::root()}}});
  doc_log.merge(std::move(tx));

  std::vector<std::string> order;
  for (const auto& [obj, e] : doc_log.events()) order.push_back(debug(e));
  // The other log's events follow the existing ones in their own order. Op id (7, 0) comes over as
  // it stands, although doc_log has no actor table.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "DeleteMap { key: \"a\" }", "DeleteMap { key: \"b\" }",
                       "PutMap { key: \"c\", value: Object(List), id: OpId(7, 0), conflict: false }",
                       "DeleteMap { key: \"d\" }", "DeleteSeq { index: 0, num: 1 }"}));
  EXPECT_TRUE(doc_log.expose().empty());
  EXPECT_TRUE(doc_log.path_map().empty());
  EXPECT_FALSE(doc_log.heads());
  EXPECT_TRUE(doc_log.actors().empty());
}

// What a log holds after update_actors, as the actor indexes of its event object, event op id,
// expose entry and path-map entry.
struct Logged {
  std::uint32_t obj, id, exposed, path_child, path_parent;
  friend bool operator==(const Logged&, const Logged&) = default;
};

// Reads event 1 because event 0 is a root delete without an op id. It needs a log with a PutMap
// there and at least one exposed object and one path entry, as filled() makes.
Logged logged(const PatchLog& log) {
  const auto& [obj, e] = log.events().at(1);
  const auto& [child, at] = *log.path_map().begin();
  return {obj.id.actor, std::get<event::PutMap>(e.v).id.actor, log.expose().begin()->id.actor, child.id.actor,
          at.second.id.actor};
}

TEST(PatchLog, UpdateActorsFollowsTheDocumentTable) {
  // By value the order is z, a, b, c, so z comes in ahead of the others and shifts their indexes,
  // while c comes after them and shifts nothing.
  const ActorId a = actor_n(0x10), b = actor_n(0x20), c = actor_n(0x30), z = actor_n(0x05);
  // Root events, an event of (4, 1) with op (6, 1) exposing (6, 1), and the path of (6, 1) in (4, 1).
  const auto filled = [&] {
    // Actor 1, b, is the one named in all five places; a is in the table but no op id uses it.
    PatchLog log;
    EXPECT_TRUE(log.update_actors({a, b}));
    log.delete_map(ObjId::root(), "r");
    log.put_map(ObjId{OpId{4, 1}}, "k", Value(ObjType::Map), OpId{6, 1}, false, true);
    log.set_path_map({{ObjId{OpId{6, 1}}, {Prop("k"), ObjId{OpId{4, 1}}}}});
    return log;
  };
  struct Case {
    const char* name;
    std::vector<ActorId> doc;
    std::optional<Logged> after;  // none: PatchLogMismatch, the log unchanged
  };
  // With {z, a, b}, b moves from 1 to 2; with {b} it moves to 0, and losing a is allowed since
  // nothing names it. {a, c} has the right size but no b, so its ids could not be expressed any
  // more.
  const std::vector<Case> cases{
      {"same table", {a, b}, Logged{1, 1, 1, 1, 1}},
      {"gained after", {a, b, c}, Logged{1, 1, 1, 1, 1}},
      {"gained before all", {z, a, b}, Logged{2, 2, 2, 2, 2}},
      {"lost the unnamed actor", {b}, Logged{0, 0, 0, 0, 0}},
      {"lost the named actor", {a, c}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    PatchLog log = filled();
    // The whole debug form is kept, so a failed update that had renumbered some of the ids before
    // it stopped would show.
    const std::string before = debug(log);
    const auto r = log.update_actors(k.doc);
    if (!k.after) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "patch logs cannot be shared between documents");
      EXPECT_EQ(debug(log), before);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(log.actors(), k.doc);
    EXPECT_EQ(logged(log), *k.after);
    // The root's id is (0, 0), but that 0 is not an actor index. Renumbered like the others, it
    // would become (0, 1) once z is put in front, and no longer be the root.
    EXPECT_TRUE(log.events().at(0).first.is_root());
  }
  // A log without actors has nothing to renumber and takes over whatever table it is given.
  PatchLog empty;
  ASSERT_TRUE(empty.update_actors({a, c}));
  EXPECT_EQ(empty.actors(), (std::vector<ActorId>{a, c}));
}

TEST(PatchLog, PathMapServesOnlyWhileNoEventFollowed) {
  MapDoc d;
  // A path map that places m elsewhere shows whether the builder took it as its cache.
  const PathMap misplaced{{d.m, {Prop("elsewhere"), ObjId::root()}}};

  PatchLog fresh;
  fresh.put_map(d.m, "x", kOne, OpId{3, 0}, false, false);
  fresh.set_path_map(misplaced);
  // The hint is the number of events at the time the map was set. One event then and one now means
  // the map still holds, so the false key "elsewhere" comes out.
  EXPECT_EQ(fresh.path_hint(), 1u);
  EXPECT_EQ(first_path_key(fresh.make_patches(d.doc.op_set(), nullptr)), "elsewhere");
  EXPECT_TRUE(fresh.path_map().empty());  // consumed
  // Making patches uses up the path map but leaves the events in the log.
  EXPECT_EQ(fresh.events().size(), 1u);

  PatchLog stale;
  stale.set_path_map(misplaced);
  stale.put_map(d.m, "x", kOne, OpId{3, 0}, false, false);
  // The hint is 0 but there is one event, so the map is passed over and the builder finds the true
  // key. The map is cleared all the same.
  EXPECT_EQ(first_path_key(stale.make_patches(d.doc.op_set(), nullptr)), "m");
  EXPECT_TRUE(stale.path_map().empty());
  EXPECT_EQ(stale.path_hint(), 0u);

  // The map tells where objects sit now; read at a clock, the builder finds paths itself.
  PatchLog at_heads;
  at_heads.put_map(d.m, "x", kOne, OpId{3, 0}, false, false);
  at_heads.set_path_map(misplaced);
  at_heads.set_heads(d.doc.get_heads());
  // The hint matches here, with one event before the map was set; the heads alone rule the map
  // out. The change graph is passed because a log with heads is read at a clock.
  EXPECT_EQ(first_path_key(at_heads.make_patches(d.doc.op_set(), d.doc.change_graph())), "m");

  // The map log_diff finds is the true one.
  PatchLog walked;
  // The walk runs first, as an argument, and logs its events into walked; set_path_map then counts
  // them. Hence the hint equals the number of events and the map would be used.
  walked.set_path_map(log_diff(d.doc.op_set(), ObjId::root(), iter::ViewClocks::current(std::nullopt), walked));
  EXPECT_EQ(walked.path_map(), (PathMap{{d.m, {Prop("m"), ObjId::root()}}}));
  EXPECT_EQ(walked.path_hint(), walked.events().size());
}

TEST(PatchLog, InactiveLogGetsNoWalk) {
  MapDoc d;
  auto log = PatchLog::inactive();
  // The walk test above finds m in the same document, so the empty map here is due to the inactive
  // flag.
  EXPECT_TRUE(log_diff(d.doc.op_set(), ObjId::root(), iter::ViewClocks::current(std::nullopt), log).empty());
  EXPECT_TRUE(log.events().empty());
}

TEST(PatchLog, DebugForm) {
  PatchLog log;
  ASSERT_TRUE(log.update_actors({actor_n(1)}));
  log.put_map(ObjId::root(), "m", Value(ObjType::Map), OpId{1, 0}, false, true);
  log.splice(ObjId{OpId{2, 0}}, 0, "hi", nullptr);
  // Set after two events, which is why the expected text has path_hint: 2; called earlier, it
  // would print a smaller number.
  log.set_path_map({{ObjId{OpId{1, 0}}, {Prop("m"), ObjId::root()}}});
  log.set_heads(std::vector<ChangeHash>{ChangeHash{}});
  EXPECT_EQ(debug(log),
            "PatchLog { events: [(ObjId(OpId(0, 0)), PutMap { key: \"m\", value: Object(Map), id: OpId(1, 0), "
            "conflict: false }), (ObjId(OpId(2, 0)), Splice { index: 0, text: \"hi\", marks: None })], "
            "expose: {ObjId(OpId(1, 0))}, active: true, path_map: {ObjId(OpId(1, 0)): (Map(\"m\"), "
            "ObjId(OpId(0, 0)))}, path_hint: 2, heads: Some([" +
                ChangeHash{}.debug() + "]), actors: [ActorID(\"0101\")] }");
}

}  // namespace
}  // namespace plait::patches
