/*
 * Runs chunk parsing and op encoding with and without a trace sink, and checks that events arrive
 * only while one is installed. capture, the sink, adds each event to a global list that the test
 * empties first.
 */
#include "plait/engine/storage/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/storage/change_op_columns.h"
#include "plait/engine/storage/chunk_header.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

std::vector<std::string> events;

void capture(std::string_view event, std::string_view detail) {
  // Copies both views, since the list outlives the call.
  events.push_back(std::string(event) + ": " + std::string(detail));
}

TEST(StorageTrace, EventsReachTheInstalledSinkOnly) {
  events.clear();
  const auto chunk = write_chunk(ChunkType::Change, test::hex("01 02 03"));
  ASSERT_TRUE(parse_chunk_header(parse::Input(chunk)));
  EXPECT_FALSE(tracing());
  EXPECT_TRUE(events.empty());

  set_trace_sink(&capture);
  ASSERT_TRUE(parse_chunk_header(parse::Input(chunk)));
  std::vector<std::uint8_t> out;
  encode_change_op_columns({}, out);
  // Column id 12 of type 0 is not one of the change op columns.
  const RawColumns unknown({RawColumn{ColumnSpec{(12u << 4) | 0u}, ByteRange{0, 0}}});
  // An unknown column is reported as an event, yet the columns are still accepted.
  ASSERT_TRUE(ChangeOpsColumns::try_from(0, unknown));
  // Removed so that later tests in the same process don't add to the list.
  set_trace_sink(nullptr);

  EXPECT_EQ(events, (std::vector<std::string>{"parsed chunk header: type 1, 3 bytes",
                                              "encoding change ops: 0 ops",
                                              "unknown column: id 12, type 0"}));
}

}  // namespace
}  // namespace plait::storage
