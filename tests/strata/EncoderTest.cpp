/*
 * Checks the bytes of run-length encoded columns, from the functions that write single runs up to
 * the encoder that chooses between them. Values appended to an encoder are gathered into runs,
 * then either saved to a byte buffer or turned into slabs. Saving consumes the encoder and needs
 * one constructed with true; the tests that build slabs construct it with false.
 */
#include <gtest/gtest.h>

#include <string>

#include "strata/cursor.h"
#include "strata/run_writers.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::to_hex;
using U64 = RleCursor<64, std::uint64_t>;
using Opt = std::optional<std::uint64_t>;

// A run starts with a signed LEB128 head: positive for a repeated value, negative for that many
// literal values, and zero for nulls, whose count follows as an unsigned number. So 64 repeats
// need C0 00, since the single byte 40 would read as -64.
TEST(RunWriters, Bytes) {
  ByteVec a;
  write_run<std::uint64_t>(a, 5, 300);
  EXPECT_EQ(to_hex(a), "05 AC 02");
  ByteVec b;
  std::int64_t lits[] = {-1, 2};
  write_lit_run<std::int64_t>(b, lits);
  EXPECT_EQ(to_hex(b), "7E 7F 02");
  ByteVec c;
  write_run<std::string_view>(c, 2, "ab");
  EXPECT_EQ(to_hex(c), "02 02 61 62");
  ByteVec d;
  write_null_run(d, 3);
  write_null_run(d, 200);
  EXPECT_EQ(to_hex(d), "00 03 00 C8 01");
  ByteVec e;
  write_run<std::uint64_t>(e, 64, 1);
  EXPECT_EQ(to_hex(e), "C0 00 01");
  ByteVec f;
  write_run<std::uint64_t>(f, 63, 1);
  EXPECT_EQ(f[0], 0x3F);
  ByteVec text;
  write_run<std::string_view>(text, 2, std::string(200, 'x'));
  EXPECT_EQ(to_hex(Bytes(text).subspan(0, 3)), "02 C8 01");

  // The negative head reaches -64 in one byte, so 65 literals are the first to need two.
  for (std::size_t n : {64, 65}) {
    std::vector<std::uint64_t> vs(n, 1);
    ByteVec out;
    write_lit_run<std::uint64_t>(out, vs);
    EXPECT_EQ(to_hex(Bytes(out).subspan(0, n == 64 ? 1 : 2)), n == 64 ? "40" : "BF 7F");
  }

  ByteVec g;
  // The count picks the form: a single value becomes a literal run of one (7F), more become a
  // repeat run, and no value gives a null run.
  flush_run<std::uint64_t>(g, 1, 9);
  flush_run<std::uint64_t>(g, 3, 9);
  flush_run<std::uint64_t>(g, 2, std::nullopt);
  EXPECT_EQ(to_hex(g), "7F 09 03 09 00 02");
  ByteVec h;
  ByteVec raw = {0x61, 0x62};
  // Raw bytes go in without a head or length, and the result is the number of bytes added.
  EXPECT_EQ(append_bytes(h, Bytes(raw)), 2u);
  EXPECT_EQ(append_bytes(h, std::nullopt), 0u);
  EXPECT_EQ(to_hex(h), "61 62");
}

ByteVec saved(const std::vector<Opt>& values, bool unless_empty) {
  Encoder<U64> e(true);
  for (auto& v : values) e.append(v);
  ByteVec out;
  if (unless_empty) {
    std::move(e).save_to_unless_empty(out);
  } else {
    std::move(e).save_to(out);
  }
  return out;
}

// Nulls alone count as empty for save_to_unless_empty, but a null beside a value is kept, as in 00
// 01 7F 07.
TEST(Encoder, SavesCanonicalColumns) {
  struct Case {
    std::vector<Opt> values;
    const char* save;
    const char* unless_empty;
  } cases[] = {
      {{}, "", ""},
      {{std::nullopt}, "00 01", ""},
      {std::vector<Opt>(5, std::nullopt), "00 05", ""},
      {std::vector<Opt>(200, std::nullopt), "00 C8 01", ""},
      {{7}, "7F 07", "7F 07"},
      {{7, 7, 7}, "03 07", "03 07"},
      {{std::nullopt, 7}, "00 01 7F 07", "00 01 7F 07"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(to_hex(saved(c.values, false)), c.save);
    EXPECT_EQ(to_hex(saved(c.values, true)), c.unless_empty);
  }
}

TEST(Encoder, RangesStartAtTheOldLength) {
  ByteVec out = {1, 2, 3};
  Encoder<U64> e(true);
  e.append(Opt(4));
  EXPECT_EQ(std::move(e).save_to(out), (ByteRange{3, 5}));
  // With nothing to write, the range is empty but still sits at the end of the buffer, at 5 and
  // not at 0.
  Encoder<U64> empty(true);
  EXPECT_EQ(std::move(empty).save_to_unless_empty(out), (ByteRange{5, 5}));
}

TEST(Encoder, SavingNeedsALockedWriter) {
  Encoder<U64> e(false);
  e.append(Opt(1));
  ByteVec out;
  // The statement runs in a child process, so the encoder here is not consumed.
  EXPECT_DEATH(std::move(e).save_to(out), "self.writer.is_locked");
}

TEST(Encoder, MappedActorColumns) {
  using Actors = RleCursor<64, ActorIdx>;
  // The old index is the position in the map and the new one its entry: 0, 0, 1 are saved as 1, 1,
  // 0.
  std::vector<std::optional<ActorIdx>> map = {ActorIdx{1}, ActorIdx{0}};
  Encoder<Actors> e(true);
  for (std::uint32_t a : {0, 0, 1}) e.append(ActorIdx{a});
  ByteVec out;
  std::move(e).save_to_mapped(out, map);
  EXPECT_EQ(to_hex(out), "02 01 7F 00");
  Encoder<Actors> nulls(true);
  nulls.append(std::nullopt);
  ByteVec none;
  EXPECT_EQ(std::move(nulls).save_to_mapped_unless_empty(none, map), (ByteRange{0, 0}));
}

TEST(Encoder, ChunksAndColumnBuilding) {
  Encoder<U64> e(false);
  // A chunk adds a whole run at once and returns its item count. The equal value appended next
  // extends that run to four, and acc is the sum 4 * 5 = 20.
  EXPECT_EQ(e.append_chunk(strata::Run<std::uint64_t>{3, 5}), 3u);
  EXPECT_EQ(e.append(Opt(5)), 1u);
  EXPECT_EQ(e.len, 4u);
  auto slabs = std::move(e).into_slabs();
  ASSERT_EQ(slabs.size(), 1u);
  EXPECT_EQ(to_hex(slabs[0].bytes()), "04 05");
  EXPECT_EQ(slabs[0].acc(), 20u);
}

TEST(Encoder, RawColumns) {
  Encoder<RawCursor> e(true);
  ByteVec v = {0x61, 0x62};
  // For raw columns append returns bytes, not items; a null adds none and leaves no trace in the
  // output.
  EXPECT_EQ(e.append(Bytes(v)), 2u);
  EXPECT_EQ(e.append(std::nullopt), 0u);
  ByteVec out;
  std::move(e).save_to(out);
  EXPECT_EQ(to_hex(out), "61 62");
}

}  // namespace
}  // namespace strata
