// Document: the lock-and-signal protocol of every read and write, the wrapped errors, forks,
// commits with a time, and the operations whose answers the document itself shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plait/document.h"
#include "plait/sync_state.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;
const ObjId& ROOT = ObjId::ROOT();

// Records the document's signals, each with what the document held at that moment.
struct Probe {
  // Both slots capture this, so a Probe has to stay where it was built for as long as it is
  // connected. The subscriptions are declared last and so are destroyed first, which disconnects
  // the slots before events and observe go away.
  explicit Probe(Document& d, std::function<std::string()> look = {}) : doc(d), observe(std::move(look)) {
    will = d.objectWillChange().connect([this] { events.push_back("will" + seen()); });
    did = d.objectDidChange().connect([this] { events.push_back("did" + seen()); });
  }
  // Runs inside the slot, so the view is the one at the moment of the signal. The leading space
  // joins it to the event name; with no observer the events stay bare "will" and "did".
  std::string seen() const { return observe ? " " + observe() : ""; }

  Document& doc;
  std::function<std::string()> observe;
  std::vector<std::string> events;
  Subscription will, did;
};

// A document with a list, a text with a mark, a counter and a string, and a peer that has
// changes this one lacks.
struct Fixture {
  // The members are initialised in declaration order, so doc has to stay above list and text,
  // whose initialisers write to it. Both ids are taken from the result without a check, so a
  // failure here is not reported as a test failure.
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  ObjId list = *doc->putObject(ROOT, "list", ObjType::List);
  ObjId text = *doc->putObject(ROOT, "text", ObjType::Text);
  std::shared_ptr<Document> peer;
  Heads base;

  // A constructor cannot use the ASSERT macros, because they return from the function, so a setup
  // step that fails is reported and the rest still runs.
  Fixture() {
    EXPECT_TRUE(doc->insert(list, 0, ScalarValue::Int(1)));
    EXPECT_TRUE(doc->spliceText(text, 0, 0, "hello"));
    EXPECT_TRUE(doc->mark(text, 0, 2, ExpandMark::none, "bold", ScalarValue::Boolean(true)));
    EXPECT_TRUE(doc->put(ROOT, "n", ScalarValue::Counter(1)));
    EXPECT_TRUE(doc->put(ROOT, "k", ScalarValue::String("v")));
    // Taken before the fork and before the peer's own write, so the peer's changes since base are
    // exactly its put of "peer". The cases that apply encoded changes depend on this order.
    base = doc->heads();
    peer = doc->fork();
    EXPECT_TRUE(peer->put(ROOT, "peer", ScalarValue::Int(7)));
  }

  // What a reader sees, read through the document itself (reads only).
  std::string look() {
    // Covers the root's keys, the list's length, the text, the number of marks and the counter. It
    // leaves out the list's elements and the value of "k", so overwriting list index 0 gives the
    // same string as before.
    std::string s;
    for (const auto& k : doc->keys(ROOT)) s += k + ",";
    s += " list=" + std::to_string(doc->length(list));
    s += " text=" + doc->text(text).value_or("?");
    // 99 stands for a failed read, so that it cannot be mistaken for the fixture's real count of
    // one mark.
    s += " marks=" + std::to_string(doc->marks(text) ? doc->marks(text)->size() : 99);
    // Two layers are tested: the outer one says whether the read succeeded, the inner one whether
    // the key holds a value.
    auto n = doc->get(ROOT, "n");
    s += " n=" + (n && *n ? (*n)->debugDescription() : std::string("none"));
    return s;
  }
};

// One row of the write table. The flag says that look() must differ after the write; false skips
// that check and does not claim that the view stayed the same.
struct WriteCase {
  std::string name;
  std::function<bool(Fixture&)> run;  // whether the write succeeded
  bool changesWhatIsSeen;
};

std::vector<WriteCase> writes() {
  // The cases copy this lambda with [=] because they outlive the call to writes(); a reference to
  // it would dangle once the table is returned.
  auto ok = [](const auto& r) { return r.has_value(); };
  return {
      {"put key", [=](Fixture& f) { return ok(f.doc->put(ROOT, "x", ScalarValue::Int(2))); }, true},
      {"put index", [=](Fixture& f) { return ok(f.doc->put(f.list, 0, ScalarValue::Int(2))); }, false},
      {"putObject key", [=](Fixture& f) { return ok(f.doc->putObject(ROOT, "m", ObjType::Map)); }, true},
      {"putObject index", [=](Fixture& f) { return ok(f.doc->putObject(f.list, 0, ObjType::Map)); }, false},
      {"insertObject", [=](Fixture& f) { return ok(f.doc->insertObject(f.list, 1, ObjType::Text)); }, true},
      {"insert", [=](Fixture& f) { return ok(f.doc->insert(f.list, 0, ScalarValue::Null())); }, true},
      {"delete key", [=](Fixture& f) { return ok(f.doc->delete_(ROOT, "k")); }, true},
      {"delete index", [=](Fixture& f) { return ok(f.doc->delete_(f.list, 0)); }, true},
      {"increment key", [=](Fixture& f) { return ok(f.doc->increment(ROOT, "n", 5)); }, true},
      {"increment index", [=](Fixture& f) {
         // The fixture's element is Int(1), so it is first replaced by a counter that can be
         // incremented. That makes two writes and two pairs of signals, which the test that runs
         // the table allows for by this case's name. The list's length stays 1, so look() does not
         // change.
         return ok(f.doc->put(f.list, 0, ScalarValue::Counter(0))) && ok(f.doc->increment(f.list, 0, 1));
       }, false},
      {"splice", [=](Fixture& f) { return ok(f.doc->splice(f.list, 0, 1, {ScalarValue::Int(3), ScalarValue::Int(4)})); }, true},
      {"spliceText", [=](Fixture& f) { return ok(f.doc->spliceText(f.text, 5, 0, std::string("!"))); }, true},
      {"updateText", [=](Fixture& f) { return ok(f.doc->updateText(f.text, "help")); }, true},
      {"mark", [=](Fixture& f) { return ok(f.doc->mark(f.text, 1, 3, ExpandMark::both, "em", ScalarValue::Int(1))); }, true},
      {"merge", [=](Fixture& f) { return ok(f.doc->merge(*f.peer)); }, true},
      {"mergeWithPatches", [=](Fixture& f) { return ok(f.doc->mergeWithPatches(*f.peer)); }, true},
      {"applyEncodedChanges", [=](Fixture& f) {
         // Encoding reads from the peer, which has no probe, so the signals counted are those of
         // the apply on doc alone.
         return ok(f.doc->applyEncodedChanges(*f.peer->encodeChangesSince(f.base)));
       }, true},
      {"applyEncodedChangesWithPatches", [=](Fixture& f) {
         return ok(f.doc->applyEncodedChangesWithPatches(*f.peer->encodeChangesSince(f.base)));
       }, true},
      {"receiveSyncMessage", [=](Fixture& f) {
         // Both sides start from a fresh state, so this is the peer's opening message. Receiving
         // it counts as a write for the signals, though the row does not require the view to
         // change.
         SyncState theirs, ours;
         return ok(f.doc->receiveSyncMessage(ours, *f.peer->generateSyncMessage(theirs)));
       }, false},
      {"receiveSyncMessageWithPatches", [=](Fixture& f) {
         SyncState theirs;
         SyncState ours;
         return ok(f.doc->receiveSyncMessageWithPatches(ours, *f.peer->generateSyncMessage(theirs)));
       }, false},
      {"save", [](Fixture& f) { return !f.doc->save().empty(); }, false},
      {"cursor", [=](Fixture& f) { return ok(f.doc->cursor(f.text, 1)); }, false},
      {"cursor at heads", [=](Fixture& f) { return ok(f.doc->cursor(f.text, 1, f.base)); }, false},
      {"commitWith", [](Fixture& f) {
         // There is no result to test, so the case reports success and the signals are what is
         // checked.
         f.doc->commitWith("m", Date{1});
         return true;
       }, false},
  };
}

// Walks the whole table with a new fixture for each row, so no write sees the effect of another. A
// new write method on the document is covered by adding a row to writes().
TEST(DocumentSignals, EveryWriteSignalsOnceBeforeAndOnceAfterItsBridgeCall) {
  for (const auto& w : writes()) {
    SCOPED_TRACE(w.name);
    Fixture f;
    const std::string before = f.look();
    // Declared after f, so the probe disconnects before the fixture it reads from is destroyed.
    // Each signal calls back into the document through look(), even while a write is under way.
    Probe probe(*f.doc, [&] { return f.look(); });
    ASSERT_TRUE(w.run(f));
    // The increment-by-index case writes twice.
    const std::size_t writesMade = w.name == "increment index" ? 2 : 1;
    // Has to be an ASSERT, since the lines below index the vector. For the increment by index it
    // expects four events; the first and last are compared with the view, and the two between them
    // are just counted.
    ASSERT_EQ(probe.events.size(), 2 * writesMade);
    // The first signal must still show the old view, which proves that it is sent before the
    // change is made and not merely before the call returns.
    EXPECT_EQ(probe.events[0], "will " + before);
    EXPECT_EQ(probe.events.back(), "did " + f.look());
    if (w.changesWhatIsSeen) {
      EXPECT_NE(f.look(), before);
    }
  }
}

// A failure must not leave an observer with a "will" that has no matching "did". Each case returns
// true when the write was refused, and the document must then look as it did before.
TEST(DocumentSignals, FailedWritesStillSignalBothThenAnswerTheError) {
  const ObjId missing(B{0x10, 0x01, 0xEE, 0x00, 0x09});
  const std::vector<std::pair<std::string, std::function<bool(Fixture&)>>> failing = {
      {"put on an object of another document", [&](Fixture& f) { return !f.doc->put(missing, "k", ScalarValue::Int(1)); }},
      {"put key on a list", [](Fixture& f) { return !f.doc->put(f.list, "k", ScalarValue::Int(1)); }},
      {"insert on a text", [](Fixture& f) { return !f.doc->insert(f.text, 0, ScalarValue::Int(1)); }},
      {"updateText on the root", [](Fixture& f) { return !f.doc->updateText(ROOT, "x"); }},
      {"increment a string", [](Fixture& f) { return !f.doc->increment(ROOT, "k", 1); }},
      {"cursor on a map", [](Fixture& f) { return !f.doc->cursor(ROOT, 0); }},
      {"cursor from malformed id bytes", [](Fixture& f) { return !f.doc->cursor(ObjId(B{0x10, 0xFF}), 0); }},
      {"applyEncodedChanges of garbage", [](Fixture& f) { return !f.doc->applyEncodedChanges(B{1, 2, 3}); }},
      {"applyEncodedChangesWithPatches of garbage",
       [](Fixture& f) { return !f.doc->applyEncodedChangesWithPatches(B{0x85, 0x6F, 0x4A, 0x83}); }},
      {"receiveSyncMessage of garbage", [](Fixture& f) {
         SyncState s;
         auto r = f.doc->receiveSyncMessage(s, B{0x99});
         // Checks the kind as well, because a refusal for some other reason would also make the
         // result false.
         return !r && r.error().inner.kind == bridge::ReceiveSyncError::Kind::InvalidMessage;
       }},
  };
  for (const auto& [name, run] : failing) {
    SCOPED_TRACE(name);
    Fixture f;
    const std::string before = f.look();
    // No observer is passed, so the events can be compared with the bare names below.
    Probe probe(*f.doc);
    EXPECT_TRUE(run(f));
    EXPECT_EQ(probe.events, (std::vector<std::string>{"will", "did"}));
    EXPECT_EQ(f.look(), before);
  }
}

TEST(DocumentSignals, ReadsAndSettingTheActorSendNothing) {
  Fixture f;
  // Taken before the probe connects, because cursor() is one of the calls that signal. Creating it
  // further down would put two events in the probe.
  const Cursor c = *f.doc->cursor(f.text, 2);
  const Heads h = f.doc->heads();
  Probe probe(*f.doc);
  Document& d = *f.doc;
  EXPECT_EQ(*d.text(f.text), "hello");
  EXPECT_EQ(*d.textAt(f.text, f.base), "hello");
  EXPECT_TRUE(d.get(ROOT, "k"));
  EXPECT_TRUE(d.get(f.list, 0));
  EXPECT_TRUE(d.getAll(ROOT, "k"));
  EXPECT_TRUE(d.getAll(f.list, 0));
  // The keys are k, list, n and text. The peer's key is absent because nothing has been merged
  // into this document.
  EXPECT_EQ(d.keys(ROOT).size(), 4u);
  // In key order: k, list, n, text.
  const std::vector<Value> rootValues{Value::Scalar(ScalarValue::String("v")), Value::Object(f.list, ObjType::List),
                                      Value::Scalar(ScalarValue::Counter(1)), Value::Object(f.text, ObjType::Text)};
  EXPECT_EQ(d.values(ROOT), rootValues);
  EXPECT_TRUE(d.mapEntries(ROOT));
  EXPECT_EQ(d.length(f.text), 5u);
  EXPECT_TRUE(d.marks(f.text));
  EXPECT_EQ(*d.position(f.text, c), 2u);
  EXPECT_EQ(*d.objectType(f.text), ObjType::Text);
  EXPECT_TRUE(d.path(f.text));
  EXPECT_FALSE(d.getHistory().empty());
  EXPECT_TRUE(d.change(*h.begin()));
  EXPECT_TRUE(d.hasChange(*h.begin()));
  EXPECT_FALSE(d.hasChange(ChangeHash(std::array<std::uint8_t, 32>{})));
  d.encodeNewChanges();
  SyncState state;
  EXPECT_TRUE(d.generateSyncMessage(state));
  // The state carries over from the call above, so this one takes the path where there is no
  // message to return.
  d.generateSyncMessage(state);  // nothing more to say: absent, and still no signal
  d.textEncoding();
  EXPECT_TRUE(d.getAt(ROOT, "k", h));
  EXPECT_TRUE(d.getAt(f.list, 0, h));
  EXPECT_TRUE(d.getAllAt(ROOT, "k", h));
  EXPECT_TRUE(d.getAllAt(f.list, 0, h));
  EXPECT_EQ(d.keysAt(ROOT, h).size(), 4u);
  EXPECT_EQ(d.valuesAt(ROOT, h), rootValues);
  EXPECT_TRUE(d.mapEntriesAt(ROOT, h));
  EXPECT_EQ(d.lengthAt(f.text, h), 5u);
  EXPECT_TRUE(d.marksAt(f.text, h));
  EXPECT_TRUE(d.marksAt(f.text, Position(std::uint64_t{1}), h));
  EXPECT_TRUE(d.marksAt(f.text, Position(c)));
  EXPECT_EQ(*d.position(f.text, c, h), 2u);
  // No change was made between base and h, since taking the cursor added none, so the two sets of
  // heads describe the same document.
  EXPECT_TRUE(d.difference(f.base, h).empty());
  // The results of this call and the next are dropped, as what matters here is that neither of
  // them signals.
  d.differenceSince(Heads{});
  d.differenceTo(Heads{});
  EXPECT_EQ(d.heads(), h);
  EXPECT_TRUE(d.encodeChangesSince(Heads{}));
  auto fork = d.fork();
  EXPECT_TRUE(d.forkAt(f.base));
  EXPECT_FALSE(d.text(ROOT));  // a failed read sends nothing either
  d.setActor(ActorId());
  d.actor();
  // One check covers every call since the probe was connected, so a failure does not tell which
  // call sent the signal.
  EXPECT_TRUE(probe.events.empty());
}

TEST(DocumentSignals, ASubscriberSeesOneEventPerWriteUntilItLetsGo) {
  auto doc = std::make_shared<Document>();
  int willCount = 0, didCount = 0;
  Subscription will = doc->objectWillChange().connect([&] { ++willCount; });
  {
    // Lives in the inner block, so its destruction disconnects the slot. The three puts in the
    // loop reach both counters; the fourth put comes after the block and reaches willCount alone,
    // giving 4 and 3.
    Subscription did = doc->objectDidChange().connect([&] { ++didCount; });
    // Each call has to return the same signal object, or a slot could be connected to one that the
    // writes do not fire.
    EXPECT_EQ(&doc->objectDidChange(), &doc->objectDidChange());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::Int(i)));
  }
  ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::Int(9)));
  EXPECT_EQ(willCount, 4);
  EXPECT_EQ(didCount, 3);
}

TEST(DocumentSignals, ASlotMayCallBackIntoTheDocumentWhileTheWriterHoldsTheLock) {
  auto doc = std::make_shared<Document>();
  std::vector<std::string> seen;
  // The slot runs on the writing thread, inside put(). If the lock could not be taken again by the
  // thread that holds it, the get() below would hang and the test would not finish. Seeing "a"
  // also shows that the new value is readable by the time "did" is sent.
  Subscription s = doc->objectDidChange().connect([&] {
    auto v = doc->get(ROOT, "k");
    seen.push_back(v && *v ? (*v)->scalar().description() : "none");
  });
  ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::String("a")));
  EXPECT_EQ(seen, (std::vector<std::string>{"String(a)"}));
}

TEST(DocumentErrors, EachBridgeErrorArrivesWrappedWithItsDescription) {
  auto doc = std::make_shared<Document>();
  auto wrongKind = doc->text(ROOT);
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().inner, bridge::DocError::wrongObjectType());
  EXPECT_EQ(wrongKind.error().errorDescription(), "DocError.WrongObjectType(message: \"WrongObjectType\")");

  auto other = std::make_shared<Document>();
  const ObjId foreign = *other->putObject(ROOT, "m", ObjType::Map);
  // keys() has no way to report an error and answers an unknown object with an empty list, while
  // mapEntries() on the same id returns the error that is checked next.
  EXPECT_TRUE(doc->keys(foreign).empty());
  auto internal = doc->mapEntries(foreign);
  ASSERT_FALSE(internal);
  EXPECT_EQ(internal.error().inner.kind, bridge::DocError::Kind::Internal);
  // Compared by prefix, because the message goes on to quote the id after the backtick.
  EXPECT_TRUE(internal.error().inner.message.starts_with("Internal error: invalid obj id `"));
  EXPECT_TRUE(internal.error().errorDescription().starts_with("DocError.Internal(message: \"Internal error: "));

  auto notADocument = Document::load(B{1, 2, 3});
  ASSERT_FALSE(notADocument);
  EXPECT_TRUE(notADocument.error().errorDescription().starts_with("Error loading a document: "));
  EXPECT_EQ(notADocument.error().errorDescription(),
            "Error loading a document: " + notADocument.error().inner.message);

  SyncState state;
  auto badMessage = doc->receiveSyncMessage(state, B{});
  ASSERT_FALSE(badMessage);
  EXPECT_EQ(badMessage.error().errorDescription(), "Invalid message: Invalid message");
  // Built by hand to reach the other kind's wording. The kind selects the prefix: an invalid
  // message is described with "Invalid message: ", an internal error with "ReceiveSyncError: ".
  const ReceiveSyncError internalReceive{{bridge::ReceiveSyncError::Kind::Internal, "boom"}};
  EXPECT_EQ(internalReceive.errorDescription(), "ReceiveSyncError: boom");
}

TEST(Document, NewLoadedAndForkedDocuments) {
  auto doc = std::make_shared<Document>(TextEncoding::utf16, LogVerbosity::debug);
  EXPECT_TRUE(doc->heads().empty());
  EXPECT_EQ(doc->reportingLogLevel(), LogVerbosity::debug);
  EXPECT_EQ(doc->textEncoding(), TextEncoding::utf16);
  const ObjId text = *doc->putObject(ROOT, "text", ObjType::Text);
  ASSERT_TRUE(doc->spliceText(text, 0, 0, "a😀b"));
  // Lengths are counted in UTF-16 units: one for a, two for the emoji and one for b, which makes
  // 4.
  EXPECT_EQ(doc->length(text), 4u);

  auto loaded = Document::load(doc->save(), LogVerbosity::tracing);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->heads(), doc->heads());
  EXPECT_EQ((*loaded)->reportingLogLevel(), LogVerbosity::tracing);
  EXPECT_EQ(*(*loaded)->text(text), "a😀b");

  auto fork = doc->fork();
  // The source was created with debug, so this shows that a fork does not inherit the log level.
  // It also gets an actor of its own.
  EXPECT_EQ(fork->reportingLogLevel(), LogVerbosity::errorOnly);
  EXPECT_NE(fork->actor(), doc->actor());
  // Probes on both documents show that a write to the fork signals there, and that neither the
  // signal nor the text reaches the source.
  Probe source(*doc), forked(*fork);
  ASSERT_TRUE(fork->spliceText(text, 0, 0, "x"));
  EXPECT_TRUE(source.events.empty());
  EXPECT_EQ(forked.events.size(), 2u);
  EXPECT_EQ(*doc->text(text), "a😀b");

  const Heads early = doc->heads();
  // Index 4 is the end of the text in UTF-16 units, so this appends c. The fork at the earlier
  // heads must not contain it.
  ASSERT_TRUE(doc->spliceText(text, 4, 0, "c"));
  auto atEarly = doc->forkAt(early);
  ASSERT_TRUE(atEarly);
  EXPECT_EQ(*(*atEarly)->text(text), "a😀b");
  EXPECT_EQ((*atEarly)->reportingLogLevel(), LogVerbosity::errorOnly);
}

TEST(Document, MergingWithItselfChangesNothingAndDoesNotBlock) {
  auto doc = std::make_shared<Document>();
  ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::Int(1)));
  const Heads before = doc->heads();
  Probe probe(*doc);
  // Source and target are one document here, so a merge that needs the lock for each of them must
  // cope with their being the same lock. The two merges still signal as writes, two events each,
  // which gives the four counted at the end.
  EXPECT_TRUE(doc->merge(*doc));
  auto patches = doc->mergeWithPatches(*doc);
  ASSERT_TRUE(patches);
  EXPECT_TRUE(patches->empty());
  EXPECT_EQ(doc->heads(), before);
  EXPECT_EQ(probe.events.size(), 4u);
}

TEST(Document, CommitTimesAreWholeSecondsTruncatedAndSaturated) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  // Pairs of seconds given and seconds stored. Truncation goes toward zero, so -1.5 becomes -1 and
  // not -2. NaN becomes 0, and values outside the 64-bit range stop at its ends, since converting
  // such a double directly is undefined in C++. The limits are cast to double because the stored
  // time is compared as one.
  const std::vector<std::pair<double, double>> cases = {
      {1.9, 1},       {-1.5, -1},      {1.75, 1},
      {0, 0},         {std::nan(""), 0},
      {inf, static_cast<double>(kMax)}, {-inf, static_cast<double>(kMin)},
      {1e30, static_cast<double>(kMax)}, {-1e30, static_cast<double>(kMin)},
  };
  for (const auto& [seconds, want] : cases) {
    SCOPED_TRACE(seconds);
    // A new document for each case keeps the history to a single change, so the one head is the
    // commit under test.
    auto doc = std::make_shared<Document>();
    ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::Int(1)));
    doc->commitWith("msg", Date{seconds});
    const Heads h = doc->heads();
    ASSERT_EQ(h.size(), 1u);
    auto change = doc->change(*h.begin());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->timestamp.timeIntervalSince1970, want);
    EXPECT_EQ(change->message, "msg");
    // What was committed with such a time saves and loads back.
    auto loaded = Document::load(doc->save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->heads(), h);
  }
  // Nothing pending: no change is made, message or not.
  auto doc = std::make_shared<Document>();
  doc->commitWith(std::nullopt, Date{5});
  EXPECT_TRUE(doc->heads().empty());
}

// The deps and time read from the history's graph are those of the change built whole: for a
// fresh commit, a merge's two parents, a loaded document, and nothing for a change not here.
TEST(Document, ParentsAndTimeOfAChangeAreThoseOfTheChangeBuiltWhole) {
  auto doc = std::make_shared<Document>();
  ASSERT_TRUE(doc->put(ROOT, "k", ScalarValue::Int(1)));
  // Committed before the fork so that both documents share this change. The commits at 20 and 30.5
  // then both build on it and are concurrent with each other.
  doc->commitWith(std::nullopt, Date{10});
  auto peer = doc->fork();
  ASSERT_TRUE(doc->put(ROOT, "a", ScalarValue::Int(2)));
  doc->commitWith(std::nullopt, Date{20});
  ASSERT_TRUE(peer->put(ROOT, "b", ScalarValue::Int(3)));
  peer->commitWith(std::nullopt, Date{30.5});
  ASSERT_TRUE(doc->merge(*peer));
  // The merge leaves two heads and adds no change of its own. This empty change takes both as
  // parents, bringing the history to four changes and back to a single head.
  doc->emptyChange(std::nullopt, Date{40});
  auto loaded = Document::load(doc->save());
  ASSERT_TRUE(loaded);
  // The raw pointers are borrowed from doc and loaded, which both outlive the loop.
  for (Document* each : {doc.get(), loaded->get()}) {
    const std::vector<ChangeHash> history = each->getHistory();
    ASSERT_EQ(history.size(), 4u);
    for (const ChangeHash& hash : history) {
      const auto change = each->change(hash);
      ASSERT_TRUE(change);
      // The deps are copied into a Heads first, so that both sides of the comparison have the same
      // type.
      EXPECT_EQ(each->parentsOf(hash), std::optional(Heads(change->deps.begin(), change->deps.end())));
      EXPECT_EQ(each->timeOf(hash), std::optional(change->timestamp));
    }
    EXPECT_EQ(each->parentsOf(*each->heads().begin())->size(), 2u);
    EXPECT_FALSE(each->parentsOf(ChangeHash(std::array<std::uint8_t, 32>{})));
    EXPECT_FALSE(each->timeOf(ChangeHash(std::array<std::uint8_t, 32>{})));
  }
}

TEST(Document, EqualConflictingValuesCollapseInGetAll) {
  auto a = std::make_shared<Document>();
  auto b = std::make_shared<Document>();
  ASSERT_TRUE(a->put(ROOT, "k", ScalarValue::String("same")));
  ASSERT_TRUE(b->put(ROOT, "k", ScalarValue::String("same")));
  ASSERT_TRUE(b->put(ROOT, "j", ScalarValue::Int(1)));
  ASSERT_TRUE(a->put(ROOT, "j", ScalarValue::Int(2)));
  // The documents were created separately, so their puts to the same key are concurrent and both
  // survive the merge. For "k" the two equal strings are answered as one value; for "j" the values
  // 1 and 2 differ and both are returned.
  ASSERT_TRUE(a->merge(*b));
  EXPECT_EQ(a->getAll(ROOT, "k")->size(), 1u);
  EXPECT_EQ(a->getAll(ROOT, "j")->size(), 2u);
  EXPECT_EQ(a->getAllAt(ROOT, "k", a->heads())->size(), 1u);
}

TEST(Document, AnElementAppendedBehindAnIncrementedCounterSavesAndLoadsBack) {
  auto doc = std::make_shared<Document>();
  const ObjId list = *doc->putObject(ROOT, "list", ObjType::List);
  ASSERT_TRUE(doc->insert(list, 0, ScalarValue::Counter(0)));
  // The increment has to come before the insert, so that the new element is placed behind a
  // counter that already has an increment. After loading, the counter must read 0 - 2 = -2, with
  // the null still second.
  ASSERT_TRUE(doc->increment(list, 0, -2));
  ASSERT_TRUE(doc->insert(list, 1, ScalarValue::Null()));
  auto loaded = Document::load(doc->save());
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful load.
  ASSERT_TRUE(loaded) << loaded.error().errorDescription();
  EXPECT_EQ(*(*loaded)->values(list), (std::vector<Value>{Value::Scalar(ScalarValue::Counter(-2)),
                                                          Value::Scalar(ScalarValue::Null())}));
}

TEST(Document, SpliceTextWithoutAValueOnlyDeletes) {
  auto doc = std::make_shared<Document>();
  const ObjId text = *doc->putObject(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(doc->spliceText(text, 0, 0, "hello"));
  // Removes three characters from index 1, the "ell" of "hello", and inserts nothing, which leaves
  // "ho".
  ASSERT_TRUE(doc->spliceText(text, 1, 3, std::nullopt));
  EXPECT_EQ(*doc->text(text), "ho");
}

TEST(Document, MarksAtAPositionNowAreThoseAtTheCurrentHeads) {
  auto doc = std::make_shared<Document>();
  const ObjId text = *doc->putObject(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(doc->spliceText(text, 0, 0, "hello world"));
  ASSERT_TRUE(doc->mark(text, 0, 5, ExpandMark::after, "bold", ScalarValue::Boolean(true)));
  ASSERT_TRUE(doc->mark(text, 2, 8, ExpandMark::none, "link", ScalarValue::String("x")));
  const Cursor c = *doc->cursor(text, 3);
  // Index 3 lies inside both marks, the cursor was taken at that same index, and 9 lies beyond
  // both ranges, so the two overloads are also compared where no mark applies.
  for (const Position& p : {Position(std::uint64_t{3}), Position(c), Position(std::uint64_t{9})}) {
    auto now = doc->marksAt(text, p);
    auto atHeads = doc->marksAt(text, p, doc->heads());
    ASSERT_TRUE(now);
    ASSERT_TRUE(atHeads);
    EXPECT_EQ(*now, *atHeads);
  }
  // Guards against both overloads agreeing on an empty answer: bold covers 0 to 5 and link 2 to 8,
  // so index 3 has two marks.
  EXPECT_EQ(doc->marksAt(text, Position(std::uint64_t{3}))->size(), 2u);
}

TEST(Document, DifferenceSinceAndToAreTheTwoDirectionsAgainstNow) {
  auto doc = std::make_shared<Document>();
  ASSERT_TRUE(doc->put(ROOT, "a", ScalarValue::Int(1)));
  const Heads first = doc->heads();
  ASSERT_TRUE(doc->put(ROOT, "b", ScalarValue::Int(2)));
  const Heads now = doc->heads();
  // Going from first to now adds "b", so the single patch is a put. The opposite direction, from
  // now back to first, has to remove it, so its single patch is a map deletion.
  EXPECT_EQ(doc->differenceSince(first), doc->difference(first, now));
  EXPECT_EQ(doc->differenceTo(first), doc->difference(now, first));
  // Asserted before the patch is indexed, as [0] on an empty result would be undefined.
  ASSERT_EQ(doc->differenceSince(first).size(), 1u);
  EXPECT_TRUE(doc->differenceSince(first)[0].action.as<PatchAction::Put>());
  ASSERT_EQ(doc->differenceTo(first).size(), 1u);
  EXPECT_TRUE(doc->differenceTo(first)[0].action.as<PatchAction::DeleteMap>());
}

}  // namespace
}  // namespace inkslate::plait
