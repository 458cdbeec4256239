// The bridge document: construction, kind checks, the reads and writes the synchronisation uses,
// heads, saves, forks, merges and encoded changes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "plait/bridge/doc.h"
#include "plait/bridge/obj_id.h"
#include "plait/heads.h"

namespace inkslate::plait::bridge {
namespace {

using B = std::vector<std::uint8_t>;

// heads() returns a vector, while fork_at and encode_changes_since take Heads, so the tests pass
// every set of heads through this conversion.
Heads asSet(const std::vector<ChangeHash>& hs) { return Heads(hs.begin(), hs.end()); }

// Only this prefix is compared in IdsOfAnotherDocument, which leaves the rest of the message open.
const std::string kInvalidIdPrefix = "Internal error: invalid obj id `";

// Reading the root as text is a kind error, and its message is the bare name, without the
// "Internal error: " prefix that the engine's errors carry.
TEST(BridgeDoc, RootIsOneZeroByteAndAMap) {
  EXPECT_EQ(root(), B{0x00});
  auto doc = Doc::new_();
  EXPECT_EQ(doc->object_type(ObjId::ROOT()), ObjType::Map);
  auto text = doc->text(ObjId::ROOT());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), DocError::wrongObjectType());
  EXPECT_EQ(text.error().message, "WrongObjectType");
}

// The actor is fixed here because its 16 bytes are part of the id. A generated actor would leave
// nothing constant to compare with.
TEST(BridgeDoc, ObjectIdOfAUuidActorHasItsByteForm) {
  std::array<std::uint8_t, 16> uuid{};
  for (std::size_t i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>(0x30 + i);
  auto doc = Doc::new_with_actor(ActorId(uuid));
  // Counters 1..299 go to list elements so that the object is op 300.
  auto list = doc->put_object_in_map(ObjId::ROOT(), "filler", ObjType::List);
  ASSERT_TRUE(list);
  // The list itself takes op 1 and these 298 elements take ops 2 to 299, so the next put is op
  // 300. Changing the count changes the last two expected bytes.
  std::vector<ScalarValue> filler(298, ScalarValue::Int(0));
  ASSERT_TRUE(doc->splice(*list, 0, 0, filler));
  auto obj = doc->put_object_in_map(ObjId::ROOT(), "obj", ObjType::Map);
  ASSERT_TRUE(obj);
  B want{0x10, 0x10};
  want.insert(want.end(), uuid.begin(), uuid.end());
  // The counter closes the id as a base-128 number with the low group first: 0xAC gives 0x2C = 44
  // and says another byte follows, 0x02 gives 2 * 128 = 256, and 44 + 256 = 300. A counter below
  // 128 would fit in one byte and would not show the order of the groups.
  want.insert(want.end(), {0x00, 0xAC, 0x02});
  EXPECT_EQ(obj->bytes(), want);
}

// Each call gets an object of the wrong kind and has to answer wrongObjectType, not an Internal
// error. A text is refused by the list operations although both are addressed by index, and a list
// is refused by the text and map operations.
TEST(BridgeDoc, KindChecksComeBeforeTheEngine) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  auto list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  const auto wrong = DocError::wrongObjectType();
  EXPECT_EQ(doc->get_in_map(text, "k").error(), wrong);
  EXPECT_EQ(doc->get_in_list(text, 0).error(), wrong);
  EXPECT_EQ(doc->put_in_list(text, 0, ScalarValue::Int(1)).error(), wrong);
  EXPECT_EQ(doc->insert_in_list(text, 0, ScalarValue::Int(1)).error(), wrong);
  EXPECT_EQ(doc->delete_in_list(text, 0).error(), wrong);
  EXPECT_EQ(doc->splice(text, 0, 0, {ScalarValue::Int(1)}).error(), wrong);
  EXPECT_EQ(doc->increment_in_list(text, 0, 1).error(), wrong);
  EXPECT_EQ(doc->delete_in_map(list, "k").error(), wrong);
  EXPECT_EQ(doc->splice_text(list, 0, 0, "x").error(), wrong);
  EXPECT_EQ(doc->update_text(ObjId::ROOT(), "x").error(), wrong);
  // The refused put, insert and splice above must not have reached the text, so it is still empty.
  EXPECT_EQ(doc->text(text), "");
  EXPECT_EQ(doc->object_type(text), ObjType::Text);
  EXPECT_EQ(doc->object_type(list), ObjType::List);
}

TEST(BridgeDoc, MapReadsAndWrites) {
  auto doc = Doc::new_();
  // A key that was never written is a successful read with no value, not an error: value() unwraps
  // the result and the optional inside it is empty.
  EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "never").value(), std::nullopt);
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "b", ScalarValue::String("two")));
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "a", ScalarValue::Counter(5)));
  auto body = *doc->put_object_in_map(ObjId::ROOT(), "body", ObjType::Text);
  // Incrementing keeps the kind of the value: Counter(5) plus 3 reads back as Counter(8), not as
  // an Int.
  ASSERT_TRUE(doc->increment_in_map(ObjId::ROOT(), "a", 3));
  EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "a"), Value::Scalar(ScalarValue::Counter(8)));
  // Keys come back sorted, not in the order of writing: "b" was put before "a".
  EXPECT_EQ(doc->map_keys(ObjId::ROOT()), (std::vector<std::string>{"a", "b", "body"}));
  auto entries = doc->map_entries(ObjId::ROOT());
  ASSERT_TRUE(entries);
  // Entries follow the same order as the keys, and a nested object appears as its id and kind, not
  // as its content.
  EXPECT_EQ(*entries, (std::vector<KeyValue>{{"a", Value::Scalar(ScalarValue::Counter(8))},
                                             {"b", Value::Scalar(ScalarValue::String("two"))},
                                             {"body", Value::Object(body, ObjType::Text)}}));
  ASSERT_TRUE(doc->delete_in_map(ObjId::ROOT(), "b"));
  EXPECT_EQ(doc->map_keys(ObjId::ROOT()), (std::vector<std::string>{"a", "body"}));
  // For a map the length is the number of keys left, here "a" and "body".
  EXPECT_EQ(doc->length(ObjId::ROOT()), 2u);
}

// The list goes from [1] to [1, 2, 3], then its first element becomes Counter(10) and, after
// adding -4, Counter(6). Deleting index 1 removes the 2, which leaves [Counter(6), 3].
TEST(BridgeDoc, ListAndTextWrites) {
  auto doc = Doc::new_();
  auto list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  ASSERT_TRUE(doc->insert_in_list(list, 0, ScalarValue::Int(1)));
  ASSERT_TRUE(doc->splice(list, 1, 0, {ScalarValue::Int(2), ScalarValue::Int(3)}));
  ASSERT_TRUE(doc->put_in_list(list, 0, ScalarValue::Counter(10)));
  ASSERT_TRUE(doc->increment_in_list(list, 0, -4));
  ASSERT_TRUE(doc->delete_in_list(list, 1));
  EXPECT_EQ(doc->values(list), (std::vector<Value>{Value::Scalar(ScalarValue::Counter(6)),
                                                   Value::Scalar(ScalarValue::Int(3))}));
  // Index 2 equals the current length, so the insert appends.
  auto nested = *doc->insert_object_in_list(list, 2, ObjType::Map);
  EXPECT_EQ(doc->get_in_list(list, 2), Value::Object(nested, ObjType::Map));

  auto text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "hello world"));
  // The arguments are start, number of units to delete and new text: the 6 units of " world" from
  // position 5 give way to ", you".
  ASSERT_TRUE(doc->splice_text(text, 5, 6, ", you"));
  EXPECT_EQ(doc->text(text), "hello, you");
  // Unlike splice_text, update_text is given the whole text wanted and no positions.
  ASSERT_TRUE(doc->update_text(text, "hello there, you"));
  EXPECT_EQ(doc->text(text), "hello there, you");
  EXPECT_EQ(doc->length(text), 16u);
}

// A put stays in an open transaction until something commits it. Asking for the heads does so,
// which is why one put followed by heads() yields exactly one change, without a message and under
// the document's own actor.
TEST(BridgeDoc, HeadsCommitTheOpenTransaction) {
  auto doc = Doc::new_();
  EXPECT_TRUE(doc->heads().empty());
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  auto heads = doc->heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(doc->changes(), heads);
  auto change = doc->change_by_hash(heads[0]);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->hash, heads[0]);
  EXPECT_EQ(change->message, std::nullopt);
  EXPECT_EQ(change->actorId, doc->actor_id());
}

TEST(BridgeDoc, SaveLoadAndLoadErrors) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(doc->update_text(text, "persisted"));
  // No heads() call comes before this save, yet the edit is in the loaded copy, so saving includes
  // pending writes. The object id taken from the first document also finds the text in the loaded
  // one.
  auto loaded = Doc::load(doc->save());
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->text(text), "persisted");
  EXPECT_EQ((*loaded)->heads(), doc->heads());

  auto bad = Doc::load(B{1, 2, 3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, LoadError::Kind::Internal);
  // Load errors carry the message without the prefix that DocError puts before its internal ones.
  EXPECT_FALSE(bad.error().message.starts_with("Internal error: "));
  EXPECT_FALSE(bad.error().message.empty());
}

TEST(BridgeDoc, ForkLeavesTheSourceAlone) {
  auto doc = Doc::new_();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  const auto before = doc->heads();
  auto fork = doc->fork();
  // A fork needs its own actor, since ops are identified by counter and actor and both documents
  // go on writing from the same counter.
  EXPECT_NE(fork->actor_id(), doc->actor_id());
  ASSERT_TRUE(fork->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(2)));
  EXPECT_NE(fork->heads(), before);
  EXPECT_EQ(doc->heads(), before);
  EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "k"), Value::Scalar(ScalarValue::Int(1)));

  // This moves the source past the older heads, so that fork_at has a later value to leave out.
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(3)));
  auto old = doc->fork_at(asSet(before));
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)->get_in_map(ObjId::ROOT(), "k"), Value::Scalar(ScalarValue::Int(1)));
  EXPECT_EQ((*old)->heads(), before);
  // Heads this document does not have are the engine's error.
  std::array<std::uint8_t, 32> unknown{};
  unknown.fill(0x5A);
  auto none = doc->fork_at(Heads{ChangeHash(unknown)});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("Internal error: ")) << none.error().message;
}

TEST(BridgeDoc, UpdateTextOnForkAndSourceMergesBothWays) {
  auto source = Doc::new_();
  auto text = *source->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(source->update_text(text, "hello world"));
  auto fork = source->fork();
  // The two edits are made apart from each other. That both survive the merge shows that
  // update_text records the difference and does not replace the whole text.
  ASSERT_TRUE(fork->update_text(text, "hello brave world"));
  ASSERT_TRUE(source->update_text(text, "hello world!"));
  auto viaChanges = Doc::load(source->save());
  ASSERT_TRUE(viaChanges);

  // Taken before the source merges, so it holds the source's edit without the fork's, and each
  // direction of the merge has something new to bring.
  auto other = source->fork_at(asSet(source->heads()));
  ASSERT_TRUE(source->merge(*fork));
  ASSERT_TRUE(fork->merge(**other));
  EXPECT_EQ(source->text(text), "hello brave world!");
  EXPECT_EQ(fork->text(text), "hello brave world!");

  // The fork knows these heads because it has just merged the source's edit. What it encodes is
  // therefore what the loaded copy lacks: its own change.
  auto encoded = fork->encode_changes_since(asSet((*viaChanges)->heads()));
  ASSERT_TRUE(encoded);
  ASSERT_TRUE((*viaChanges)->apply_encoded_changes(*encoded));
  EXPECT_EQ((*viaChanges)->text(text), "hello brave world!");
  EXPECT_EQ(asSet((*viaChanges)->heads()), asSet(source->heads()));
}

TEST(BridgeDoc, EncodedChangesSinceHeads) {
  auto doc = Doc::new_();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "a", ScalarValue::Int(1)));
  // Commits "a" by itself, so that "b" becomes a second change.
  doc->heads();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "b", ScalarValue::Int(2)));
  // Nothing is newer than the current heads, so the result is empty bytes and no error. Empty
  // heads, as below, ask for the whole history.
  EXPECT_EQ(doc->encode_changes_since(asSet(doc->heads())), B{});
  auto all = doc->encode_changes_since({});
  ASSERT_TRUE(all);
  auto copy = Doc::new_();
  ASSERT_TRUE(copy->apply_encoded_changes(*all));
  EXPECT_EQ(asSet(copy->heads()), asSet(doc->heads()));
  auto bad = copy->apply_encoded_changes(B{0x85, 0x6f, 0x4a, 0x83, 1, 2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DocError::Kind::Internal);
  EXPECT_TRUE(bad.error().message.starts_with("Internal error: "));
}

// An id whose object was never merged in is answered in two ways: map_keys, length and values
// treat it as an empty object, while map_entries and object_type report an invalid id. Callers
// cannot take an empty answer as proof that the object exists.
TEST(BridgeDoc, IdsOfAnotherDocument) {
  auto doc = Doc::new_();
  auto other = Doc::new_();
  auto foreign = *other->put_object_in_map(ObjId::ROOT(), "m", ObjType::Map);
  EXPECT_TRUE(doc->map_keys(foreign).empty());
  EXPECT_EQ(doc->length(foreign), 0u);
  EXPECT_TRUE(doc->values(foreign)->empty());
  auto entries = doc->map_entries(foreign);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind, DocError::Kind::Internal);
  EXPECT_TRUE(entries.error().message.starts_with(kInvalidIdPrefix)) << entries.error().message;
  // Asking the kind of such an id answers the same error instead of stopping.
  auto kind = doc->object_type(foreign);
  ASSERT_FALSE(kind);
  EXPECT_TRUE(kind.error().message.starts_with(kInvalidIdPrefix)) << kind.error().message;
}

}  // namespace
}  // namespace inkslate::plait::bridge
