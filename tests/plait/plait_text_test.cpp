// The bound text: binding by path and by object, what reading and assigning write, its change
// signal, equality and its texts.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plait/document.h"
#include "plait/log.h"
#include "plait/plait_text.h"
#include "tests/engine/change_fixtures.h"
#include "tests/plait/manual_executor.h"

namespace inkslate::plait {
namespace {

using testing::EventCounter;
using testing::ManualExecutor;

class PlaitTextTest : public ::testing::Test {
 protected:
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();

  std::string textAt(std::string_view key) {
    auto v = doc->get(ObjId::ROOT(), key);
    EXPECT_TRUE(v && *v && (*v)->isObject());
    auto text = doc->text((*v)->objId());
    EXPECT_TRUE(text);
    return *text;
  }
};

TEST_F(PlaitTextTest, BadPathsAndObjectsLeaveItUnbound) {
  struct Row {
    const char* path;
    BindingError error;
  };
  const Row rows[] = {
      {"", BindingError::InvalidPath("Path can't be empty to bind an instance of PlaitText")},
      {"..", BindingError::InvalidPath("Path can't be empty to bind an instance of PlaitText")},
      {"[0]", BindingError::InvalidPath("First path element in an Plait document can't be an index position.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    PlaitText text("keep", executor);
    auto bound = text.bind(doc, row.path);
    ASSERT_FALSE(bound);
    EXPECT_EQ(std::get<BindingError>(bound.error()), row.error);
    EXPECT_FALSE(text.isBound());
    EXPECT_EQ(text.value(), "keep");
  }
  EXPECT_EQ(errorDescription(BindingFailure(rows[2].error)),
            "Attempted to bind to an invalid path within the Plait document: First path element in an Plait "
            "document can't be an index position.");

  PlaitText text("keep", executor);
  auto root = text.bind(doc, ObjId::ROOT());
  ASSERT_FALSE(root);
  EXPECT_EQ(std::get<BindingError>(root.error()), BindingError::NotText());
  EXPECT_EQ(errorDescription(root.error()), "Path location was not an Plait Text object.");
  EXPECT_FALSE(text.isBound());
  EXPECT_EQ(text.unboundStorage(), "keep");
  EXPECT_FALSE(PlaitText::make(doc, ObjId::ROOT(), executor));

  // Through a scalar: the lookup's own error, unchanged.
  ASSERT_TRUE(doc->put(ObjId::ROOT(), "n", ScalarValue::Int(5)));
  auto through = text.bind(doc, "n.x");
  ASSERT_FALSE(through);
  EXPECT_TRUE(std::holds_alternative<CodingKeyLookupError>(through.error()));
  EXPECT_TRUE(doc->keys(ObjId::ROOT()) == std::vector<std::string>{"n"});
}

TEST_F(PlaitTextTest, BindingByPathReplacesWhatWasThereWithANewObject) {
  auto old = doc->putObject(ObjId::ROOT(), "body", ObjType::Text);
  ASSERT_TRUE(old && doc->updateText(*old, "xyz"));

  PlaitText text("abc", executor);
  ASSERT_TRUE(text.bind(doc, "body"));
  EXPECT_TRUE(text.isBound());
  EXPECT_NE(*text.objId(), *old);
  EXPECT_EQ(text.value(), "abc");
  EXPECT_EQ(textAt("body"), "abc");
  EXPECT_EQ(text.unboundStorage(), "");

  // The empty text writes nothing besides the new object.
  EventCounter writes(doc->objectWillChange());
  PlaitText empty("", executor);
  ASSERT_TRUE(empty.bind(doc, "blank"));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(textAt("blank"), "");
}

TEST_F(PlaitTextTest, MakeAtANestedPathCreatesTheContainersAndKeepsItsInitialText) {
  auto text = PlaitText::make("abc", doc, "notes.title", executor);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value(), "abc");
  EXPECT_EQ(text->unboundStorage(), "abc");  // kept, and part of the hash
  EXPECT_NE(text->hashValue(), PlaitText::make("", doc, "other", executor)->hashValue());
  EXPECT_EQ(text->debugDescription(), "PlaitText(.notes.title): abc");

  PlaitText bound("abc", executor);
  ASSERT_TRUE(bound.bind(doc, "x"));
  EXPECT_EQ(bound.unboundStorage(), "");

  // A list index is put, not inserted: past the end the document refuses, and the list that
  // the lookup created stays. Over an element the new text replaces it.
  auto past = PlaitText::make("abc", doc, "list.[0]", executor);
  ASSERT_FALSE(past);
  EXPECT_TRUE(std::holds_alternative<DocError>(past.error()));
  auto list = doc->get(ObjId::ROOT(), "list");
  ASSERT_TRUE(list && *list && (*list)->isObject());
  ASSERT_TRUE(doc->insert((*list)->objId(), 0, ScalarValue::Int(1)));
  auto over = PlaitText::make("abc", doc, "list.[0]", executor);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->debugDescription(), "PlaitText(.list.[0]): abc");
}

TEST_F(PlaitTextTest, AssigningTheHeldTextWritesNothing) {
  auto text = PlaitText::make("hello", doc, "body", executor);
  ASSERT_TRUE(text);
  EventCounter willChange(doc->objectWillChange());
  EventCounter didChange(doc->objectDidChange());
  text->setValue("hello");
  text->textBinding().set("hello");
  EXPECT_EQ(willChange.count(), 0);
  EXPECT_EQ(didChange.count(), 0);

  text->setValue("hello world");
  EXPECT_EQ(willChange.count(), 1);
  EXPECT_EQ(didChange.count(), 1);
  EXPECT_EQ(textAt("body"), "hello world");
  EXPECT_EQ(text->textBinding().get(), "hello world");
}

TEST_F(PlaitTextTest, SignalsOnceAfterAnotherWritersChangeOnly) {
  auto text = PlaitText::make("hello", doc, "body", executor);
  auto other = PlaitText::make("", doc, "other", executor);
  ASSERT_TRUE(text && other);
  executor->runAll();  // the checks of the writes so far
  EventCounter signals(text->objectWillChange());

  ASSERT_TRUE(doc->updateText(*text->objId(), "hello there"));  // another writer
  EXPECT_EQ(signals.count(), 0);  // not before the task has run
  executor->runAll();
  EXPECT_EQ(signals.count(), 1);

  text->setValue("own");  // its own write
  executor->runAll();
  EXPECT_EQ(signals.count(), 1);

  other->setValue("elsewhere");  // another object of the same document
  executor->runAll();
  EXPECT_EQ(signals.count(), 1);
}

TEST_F(PlaitTextTest, BoundToAnExistingObjectWithoutReadingIt) {
  auto id = doc->putObject(ObjId::ROOT(), "body", ObjType::Text);
  ASSERT_TRUE(id && doc->updateText(*id, "abc"));
  auto text = PlaitText::make(doc, *id, executor);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->isBound());
  EXPECT_EQ(text->value(), "abc");

  // bind by id moves a non-empty unbound text in.
  PlaitText moved("def", executor);
  ASSERT_TRUE(moved.bind(doc, *id));
  EXPECT_EQ(text->value(), "def");
  EXPECT_EQ(moved.unboundStorage(), "");
}

TEST_F(PlaitTextTest, EqualityAndTexts) {
  auto text = PlaitText::make("same", doc, "body", executor);
  ASSERT_TRUE(text);
  auto fork = doc->fork();
  auto inFork = PlaitText::make(fork, *text->objId(), executor);
  ASSERT_TRUE(inFork);
  ASSERT_TRUE(fork->updateText(*text->objId(), "different"));
  EXPECT_EQ(*text, *inFork);  // the same object id, whatever the documents hold

  EXPECT_EQ(*text, PlaitText("same"));  // bound against unbound: by text
  EXPECT_NE(*text, PlaitText("other"));
  EXPECT_EQ(PlaitText("\u00e9"), PlaitText("e\u0301"));  // canonically equivalent
  EXPECT_EQ(std::hash<PlaitText>{}(PlaitText("\u00e9")), std::hash<PlaitText>{}(PlaitText("e\u0301")));

  EXPECT_EQ(PlaitText("hi").debugDescription(), "PlaitText(unbound): hi");
  EXPECT_EQ(PlaitText("hi").description(), "hi");

  auto list = doc->putObject(ObjId::ROOT(), "notes", ObjType::List);
  ASSERT_TRUE(list);
  for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(doc->insertObject(*list, i, ObjType::Text));
  auto third = doc->get(*list, std::uint64_t{2});
  ASSERT_TRUE(third && *third);
  auto atIndex = PlaitText::make(doc, (*third)->objId(), executor);
  ASSERT_TRUE(atIndex);
  atIndex->setValue("third");
  EXPECT_EQ(atIndex->debugDescription(), "PlaitText(.notes.[2]): third");

  // Copies are the same instance.
  PlaitText original("a", executor);
  PlaitText copy = original;
  copy.setValue("b");
  EXPECT_EQ(original.value(), "b");
}

TEST_F(PlaitTextTest, RebindingToASecondDocumentKeepsListeningToTheFirst) {
  auto text = PlaitText::make("one", doc, "body", executor);
  ASSERT_TRUE(text);
  EventCounter signals(text->objectWillChange());

  auto second = std::make_shared<Document>();
  ASSERT_TRUE(text->bind(second, "body"));
  EXPECT_EQ(text->doc(), second);
  text->setValue("two");
  auto v = second->get(ObjId::ROOT(), "body");
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(*second->text((*v)->objId()), "two");
  ASSERT_TRUE(second->put(ObjId::ROOT(), "x", ScalarValue::Int(1)));
  ASSERT_TRUE(second->updateText((*v)->objId(), "three"));
  executor->runAll();
  EXPECT_EQ(signals.count(), 0);
  EXPECT_EQ(text->value(), "three");
}

TEST_F(PlaitTextTest, UnboundTextBinding) {
  PlaitText text("a", executor);
  auto binding = text.textBinding();
  binding.set("b");
  EXPECT_EQ(binding.get(), "b");
  EXPECT_EQ(text.value(), "b");
}

// A write the document refuses, for a cause from outside (a text that is not UTF-8, a peer's
// change that used up the op counter), is logged and leaves the text as it was; nothing stops.
TEST_F(PlaitTextTest, RefusedWritesAreLoggedAndChangeNothing) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto previous = setLogSink([&](const LogRecord& r) {
    std::lock_guard lock(mutex);
    lines.push_back(r.category + ": " + r.message);
  });
  const auto take = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  };
  auto text = PlaitText::make("abc", doc, "t", executor);
  ASSERT_TRUE(text);
  const std::string prefix = "Document: Error attempting to write 'ab\xFF' to objectId " +
                             text->objId()->debugDescription() + ": ";
  take();
  text->setValue("ab\xFF");
  text->textBinding().set("ab\xFF");
  EXPECT_EQ(text->value(), "abc");
  const auto refused = take();
  ASSERT_EQ(refused.size(), 2u);
  for (const std::string& line : refused) EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  // The text goes on working.
  text->textBinding().set("abd");
  EXPECT_EQ(textAt("t"), "abd");

  // A peer's change whose ops end at the last op counter: either the document refuses it, or
  // the next local write is refused and logged.
  auto hostile = ::plait::test::make_change(::plait::test::actor_n(7), 1,
                                            std::numeric_limits<std::uint32_t>::max(), {});
  const bool taken = doc->applyEncodedChanges(hostile.bytes()).has_value();
  take();
  text->setValue("after");
  if (taken) {
    EXPECT_EQ(textAt("t"), "abd");
    EXPECT_EQ(take().size(), 1u);
  } else {
    EXPECT_EQ(textAt("t"), "after");
  }
  setLogSink(previous);
}

}  // namespace
}  // namespace inkslate::plait
