// Debug forms that differ from a plain print of the type.
#include "plait/engine/debug_forms.h"

#include <gtest/gtest.h>

#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/storage/column_spec.h"

namespace plait {
namespace {

// These strings are compared exactly, so a change of spacing, case or field order in a debug form
// fails here.
TEST(DebugForms, SpecialForms) {
  EXPECT_EQ(debug(OpId{7, 0}), "OpId(7, 0)");
  EXPECT_EQ(debug(ObjType::Text), "Text");
  // The same value has two spellings: debug gives the capitalised name, to_string the lower-case
  // one.
  EXPECT_EQ(std::string(to_string(ObjType::Text)), "text");
  EXPECT_EQ(storage::ColumnSpec::make(3, storage::ColumnType::String, true).debug(),
            "ColumnSpec(id: 3, type: String, deflate: true)");
  EXPECT_EQ(succ_cursors_debug(2), "SuccCursors { len: 2 }");
  EXPECT_EQ(debug(TextEncoding::Utf16CodeUnit), "Utf16CodeUnit");
  EXPECT_EQ(debug(storage::ChunkType::Compressed), "Compressed");
  EXPECT_EQ(debug(leb128::Error::UnexpectedZero), "UnexpectedZero");
  EXPECT_EQ(debug(Clock::from_entries({3, 0})), "Clock([3, 0])");
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  // Skipping 2 of 5 bytes leaves len 3, while original_len still counts the whole input.
  EXPECT_EQ(debug(parse::Input(bytes).skip(2)), "Input(len: 3, position: 2, original_len: 5)");
}

// A Prop prints by what it holds: a string as Map("n"), an index as Seq(4).
TEST(DebugForms, PatchActionsShowTheirFields) {
  namespace act = patches::action;
  EXPECT_EQ(patches::debug(act::DeleteSeq{2, 3}), "DeleteSeq { index: 2, length: 3 }");
  EXPECT_EQ(patches::debug(act::Increment{Prop("n"), -1}), "Increment { prop: Map(\"n\"), value: -1 }");
  EXPECT_EQ(patches::debug(act::Conflict{Prop(std::size_t{4})}), "Conflict { prop: Seq(4) }");
  EXPECT_EQ(patches::debug(act::Mark{{marks::Mark{0, 2, "b", ScalarValue::boolean(true)}}}),
            "Mark { marks: [Mark { start: 0, end: 2, name: \"b\", value: Boolean(true) }] }");
  // The value is a pair of the value and its object id, and a default ExId prints as Root.
  EXPECT_EQ(patches::debug(act::PutMap{"k", {Value(ObjType::List), ExId()}, true}),
            "PutMap { key: \"k\", value: (Object(List), Root), conflict: true }");
}

}  // namespace
}  // namespace plait
