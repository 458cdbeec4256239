/*
 * Drives the slab writer with literal values, repeat, null and boolean runs and raw copies, then
 * inspects the slabs from finish() or the single byte string from write(). The writer fills an
 * open slab and closes it once the byte limit given first to the constructor is reached; passing
 * true as the second argument leaves cutting to flush_slab. Literal values pushed in a row share
 * one header, whose size counts towards the limit. Both finish() and write() are called on an
 * expiring writer, so they come last.
 */
#include <gtest/gtest.h>

#include "strata/slab/writer.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;

std::vector<std::string> hexes(const std::vector<Slab>& slabs) {
  std::vector<std::string> out;
  for (auto& s : slabs) out.push_back(to_hex(s.bytes()));
  return out;
}

TEST(SlabWriter, EmptyWriterYieldsNothing) {
  auto slabs = SlabWriter<std::uint64_t>(64, false).finish();
  EXPECT_TRUE(slabs.empty());
  ByteVec out;
  SlabWriter<std::uint64_t>(64, false).write(out);
  EXPECT_TRUE(out.empty());
}

TEST(SlabWriter, LiteralValuesShareOneHeader) {
  SlabWriter<std::uint64_t> w(64, false);
  for (std::uint64_t v : {7, 8, 9}) w.push_lit_value(v);
  auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 1u);
  EXPECT_EQ(to_hex(slabs[0].bytes()), "7D 07 08 09");
  EXPECT_EQ(slabs[0].len(), 3u);
  EXPECT_EQ(slabs[0].acc(), 24u);
}

TEST(SlabWriter, LiteralHeaderGrowsAtSixtyFiveValues) {
  SlabWriter<std::uint64_t> w(1000, false);
  for (int i = 0; i < 64; ++i) w.push_lit_value(1);
  // -64 is the lowest count one signed LEB byte can hold, so 64 values and their header take 65
  // bytes. The next value adds its own byte and a second header byte, giving 67.
  EXPECT_EQ(w.slab_bytes(), 65u);
  w.push_lit_value(1);
  EXPECT_EQ(w.slab_bytes(), 67u);
  ByteVec out;
  std::move(w).write(out);
  EXPECT_EQ(out[0], 0xBF);
  EXPECT_EQ(out[1], 0x7F);
}

TEST(SlabWriter, CutsAtTheByteLimit) {
  SlabWriter<std::uint64_t> w(64, false);
  // The header counts too: 1 + 63 = 64 bytes close the first slab, and the last value opens
  // another under a header of its own.
  for (int i = 0; i < 64; ++i) w.push_lit_value(1);
  auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 2u);
  EXPECT_EQ(slabs[0].byte_len(), 64u);
  EXPECT_EQ(slabs[0].len(), 63u);
  EXPECT_EQ(to_hex(slabs[1].bytes()), "7F 01");

  SlabWriter<std::uint64_t> small(4, false);
  for (std::uint64_t v : {1, 2, 3, 4, 5}) small.push_lit_value(v);
  auto two = std::move(small).finish();
  EXPECT_EQ(hexes(two), (std::vector<std::string>{"7D 01 02 03", "7E 04 05"}));
  EXPECT_EQ(two[0].acc(), 6u);
  EXPECT_EQ(two[1].acc(), 9u);
}

TEST(SlabWriter, ImportsStartANewSlabRunsJoin) {
  ByteVec src(100, 0x01);
  {
    SlabWriter<std::uint64_t> w(64, false);
    w.push_raw(Bytes(src).subspan(0, 60));
    // 60 + 10 bytes would pass the limit of 64, so the copied stretch goes whole into a new slab.
    w.copy(src, 0, 10, 0, 10, 0);
    auto slabs = std::move(w).finish();
    ASSERT_EQ(slabs.size(), 2u);
    EXPECT_EQ(slabs[0].byte_len(), 60u);
    EXPECT_EQ(slabs[1].byte_len(), 10u);
  }
  {
    SlabWriter<std::uint64_t> w(64, false);
    w.push_raw(Bytes(src).subspan(0, 60));
    // A run pushed as raw bytes joins the open slab instead, even though it carries that slab to
    // 70 bytes.
    w.push_run(SlabWriter<std::uint64_t>::Raw{Bytes(src).subspan(0, 10)}, 10, 10);
    auto slabs = std::move(w).finish();
    ASSERT_EQ(slabs.size(), 1u);
    EXPECT_EQ(slabs[0].byte_len(), 70u);
  }
  {
    SlabWriter<std::uint64_t> w(64, false);
    w.push_raw(src);
    // A chunk of 100 bytes stays whole in one slab even though it is over the limit by itself.
    EXPECT_EQ(w.num_slabs(), 1u);
  }
}

TEST(SlabWriter, BooleanSlabsStartWithFalse) {
  for (bool v : {true, false}) {
    SlabWriter<bool> w(64, false);
    w.push_bool_run(3, v);
    auto slabs = std::move(w).finish();
    // Boolean runs alternate and begin with false, so a slab that starts with true needs an empty
    // false run, 00, in front. acc counts the true items.
    EXPECT_EQ(to_hex(slabs[0].bytes()), v ? "00 03" : "03");
    EXPECT_EQ(slabs[0].acc(), v ? 3u : 0u);
  }
  SlabWriter<bool> w(2, false);
  w.push_bool_run(1, false);
  w.push_bool_run(1, true);  // the slab is full after this
  ByteVec src = hex("05");
  // The open slab was closed at two bytes, so the five copied trues start a new one and need a
  // leading 00 there, which src does not contain.
  w.copy(src, 0, 1, 0, 5, 5, true);
  EXPECT_EQ(hexes(std::move(w).finish()), (std::vector<std::string>{"01 01", "00 05"}));
}

TEST(SlabWriter, ZeroLengthPushesChangeNothing) {
  SlabWriter<std::uint64_t> w(64, false);
  ByteVec src = hex("01 02");
  w.push_run(SlabWriter<std::uint64_t>::NullRun{0}, 0, 0);
  w.copy(src, 1, 1, 0, 0, 0);
  // Empty pushes must not open a run or a slab, or stray headers would end up in the output.
  EXPECT_TRUE(w.only_head());
}

TEST(SlabWriter, ImportContinuingALiteralRun) {
  SlabWriter<std::uint64_t> w(64, false);
  for (std::uint64_t v : {1, 2, 3}) w.push_lit_value(v);
  ByteVec src = hex("04 05 03 06");  // two literal values, then a run of three 6s
  // The argument 2 says how many leading values continue the open literal run, and 5 is the item
  // count, 2 + 3. The shared header becomes 7B, for five values. The run of 6s then ends the
  // literal run, so the 9 needs a new header, 7F.
  w.copy(src, 0, 4, 2, 5, 0);
  w.push_lit_value(9);
  ByteVec out;
  std::move(w).write(out);
  EXPECT_EQ(to_hex(out), "7B 01 02 03 04 05 03 06 7F 09");
}

TEST(SlabWriter, LockedWritersCutOnlyWhenAsked) {
  SlabWriter<std::uint64_t> w(4, true);
  for (std::uint64_t v : {1, 2, 3, 4, 5}) w.push_lit_value(v);
  // Five values and a header are 6 bytes against a limit of 4, and still one slab until this call.
  w.flush_slab();
  w.push_value_run(3, 7);
  EXPECT_EQ(hexes(std::move(w).finish()), (std::vector<std::string>{"7B 01 02 03 04 05", "03 07"}));
}

TEST(SlabWriter, SignedWritersCarryTheRunningValue) {
  SlabWriter<std::int64_t> w(3, false);
  w.set_init_abs(100);
  w.push_lit_value(5);
  w.push_lit_value(-2);  // reaches 3 bytes: cut
  w.push_value_run(3, 4);
  // The running value starts at 0 whatever set_init_abs was given: 5 - 2 = 3 at the cut, then 3 +
  // 3 * 4 = 15. The 100 marks only the first slab, and the second carries 3, not 103.
  EXPECT_EQ(w.abs(), 15);
  auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 2u);
  EXPECT_EQ(slabs[0].abs(), 100);
  EXPECT_EQ(slabs[1].abs(), 3);
}

TEST(SlabWriter, FinishRightAfterACut) {
  SlabWriter<std::uint64_t> w(2, false);
  w.push_value_run(2, 1);
  EXPECT_EQ(w.num_slabs(), 1u);
  // The run filled its slab exactly, so nothing is open and finish() adds no empty slab.
  EXPECT_EQ(std::move(w).finish().size(), 1u);
}

TEST(SlabWriter, MappedActorIndexes) {
  SlabWriter<ActorIdx> w(64, true);
  w.push_lit_value(ActorIdx{0});
  w.push_lit_value(ActorIdx{1});
  w.push_value_run(2, ActorIdx{2});
  // The map is looked up by the old index: 0 becomes 5 and 2 becomes 200. A null entry leaves the
  // index as it is, so 1 stays 1. Mapping can change the byte length, as 200 takes two bytes, C8
  // 01, where 2 took one.
  std::vector<std::optional<ActorIdx>> map = {ActorIdx{5}, std::nullopt, ActorIdx{200}};
  ByteVec out;
  std::move(w).write_mapped(out, map);
  EXPECT_EQ(to_hex(out), "7E 05 01 02 C8 01");
}

}  // namespace
}  // namespace strata
