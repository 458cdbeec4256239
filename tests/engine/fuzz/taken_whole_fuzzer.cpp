// A peer's saved document pulled into a document holding its first change is taken whole when
// nobody logs patches, and replayed change by change when a patch log is active: over random
// histories of three writers, over those saves with bytes of their document chunk changed
// (then saved again, so that their heads are right), and over those saves with single op rows
// altered (an action, a flag, a mark name, a successor entry dropped, doubled or moved; the
// heads made right), both must accept or refuse alike, refuse with the same error, and accept
// the same content, heads and changes. A pull into an empty document must accept whatever the
// replay accepts, and read the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/storage/chunk_header.h"
#include "tests/engine/fuzz/altered_row.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/write_stream.h"

namespace {
using namespace plait;
using namespace fuzz_writes;

constexpr std::uint8_t kRowMode = 0x10;

AutoCommit make_base(TextEncoding enc, std::vector<Obj>& objs) {
  AutoCommit doc = AutoCommit::new_with_encoding(enc).with_actor(ActorId(std::vector<std::uint8_t>{0xaa}));
  auto t = *doc.put_object(ExId(), Prop("t"), ObjType::Text);
  auto l = *doc.put_object(ExId(), Prop("l"), ObjType::List);
  auto m = *doc.put_object(ExId(), Prop("m"), ObjType::Map);
  (void)doc.splice_text(t, 0, 0, "hello w\xF0\x9F\x98\x80rld");
  (void)doc.insert(l, 0, ScalarValue::int_(1));
  (void)doc.put(m, Prop("c"), ScalarValue::counter(1));
  doc.commit();
  objs = {{ExId(), ObjType::Map}, {t, ObjType::Text}, {l, ObjType::List}, {m, ObjType::Map}};
  return doc;
}

// The document chunk of plain saved bytes with bytes of its body changed and its checksum
// made right again; nothing when the bytes are not one such chunk.
std::optional<std::vector<std::uint8_t>> altered(const std::vector<std::uint8_t>& saved,
                                                 std::span<const std::uint8_t> edits) {
  // Magic (4 bytes), checksum (4), type (1), the body's length (LEB128), the body.
  if (saved.size() < 10) return std::nullopt;
  const auto type = static_cast<storage::ChunkType>(saved[8]);
  std::size_t at = 9;
  std::uint64_t len = 0;
  for (int shift = 0; at < saved.size() && shift < 63; shift += 7) {
    const std::uint8_t b = saved[at++];
    len |= std::uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) break;
  }
  if (len == 0 || len != saved.size() - at) return std::nullopt;
  std::vector<std::uint8_t> body(saved.begin() + static_cast<std::ptrdiff_t>(at), saved.end());
  for (std::size_t i = 0; i + 1 < edits.size(); i += 2) {
    const std::size_t at = (std::size_t{edits[i]} * 131 + i * 7919) % body.size();
    // Mostly a low bit: a counter or an index moves a little, and the columns still read.
    const std::uint8_t e = edits[i + 1];
    body[at] ^= e & 0x80 ? (e & 0x7f ? e & 0x7f : 1) : 1 << (e % 3);
  }
  return storage::write_chunk(type, body);
}

std::vector<ChangeHash> change_hashes(AutoCommit& doc) {
  std::vector<ChangeHash> out;
  for (const auto& c : doc.get_changes({})) out.push_back(c.hash());
  std::sort(out.begin(), out.end());
  return out;
}

void expect_alike(AutoCommit& a, AutoCommit& b, const ExId& text, const std::string& where) {
  if (a.get_heads() != b.get_heads()) fail((where + ": heads").c_str());
  if (change_hashes(a) != change_hashes(b)) fail((where + ": changes").c_str());
  if (!(a.hydrate() == b.hydrate())) fail((where + ": values").c_str());
  auto ma = a.marks(text), mb = b.marks(text);
  if (ma.has_value() != mb.has_value() || (ma && *ma != *mb)) fail((where + ": marks").c_str());
}

// Three writers' edits from the input, committed and merged now and then; the first merged
// with the others at the end.
std::vector<std::uint8_t> history(TextEncoding enc, Reader& in, std::vector<std::uint8_t>& seed, ExId& text) {
  std::vector<Obj> base_objs;
  AutoCommit base = make_base(enc, base_objs);
  text = base_objs[1].id;
  seed = base.save();
  std::vector<AutoCommit> peers;
  std::vector<std::vector<Obj>> objs(3, base_objs);
  for (std::uint8_t p = 0; p < 3; ++p) peers.push_back(base.fork().with_actor(ActorId(std::vector<std::uint8_t>{0xb0, p})));
  for (int steps = 0; in.more() && steps < 64; ++steps) {
    const std::uint8_t op = in.next();
    AutoCommit& peer = peers[op % 3];
    switch ((op >> 2) % 4) {
      case 0:
        peer.commit();
        break;
      case 1:
        (void)peer.merge(peers[(op % 3 + 1) % 3]);
        break;
      default:
        write(peer, in, objs[op % 3]);
    }
  }
  for (auto& p : peers) p.commit();
  (void)peers[0].merge(peers[1]);
  (void)peers[0].merge(peers[2]);
  return peers[0].save_nocompress();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t s = 0; s < 8; ++s) {
    std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(s * 37), static_cast<std::uint8_t>(s & 1 ? 6 : 0)};
    for (int i = 0; i < 160; ++i) seed.push_back(static_cast<std::uint8_t>(i * 29 + s * 13 + 3));
    seeds.push_back(std::move(seed));
  }
  // One of each row alteration (a deletion for the action), on rows spread over the document.
  for (std::uint8_t k = 0; k < plait::fuzz::kRowAlterations; ++k) {
    std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(k * 37), kRowMode | 4};
    for (int i = 0; i < 160; ++i) seed.push_back(static_cast<std::uint8_t>(i * 31 + k * 17 + 5));
    const std::uint8_t arg = k == 0 ? static_cast<std::uint8_t>(plait::op_set2::Action::Delete) : k;
    for (std::uint8_t b : {k, static_cast<std::uint8_t>(k * 53 + 7), arg, static_cast<std::uint8_t>(k * 11 + 1)})
      seed.push_back(b);
    seeds.push_back(std::move(seed));
  }
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

// Input: a byte choosing the encoding, a byte giving the number of trailing edit bytes (the
// low four bits) and how they alter the saved document chunk (kRowMode: each four of them
// alter one op row, else each pair changes a byte), the writes, the edits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const auto enc = static_cast<TextEncoding>(data[0] % 4);
  const std::size_t edit_bytes = std::min<std::size_t>(data[1] % 16, size - 2);
  const std::span<const std::uint8_t> edits(data + size - edit_bytes, edit_bytes);
  Reader in(data + 2, size - 2 - edit_bytes);

  std::vector<std::uint8_t> seed;
  ExId text;
  std::vector<std::uint8_t> bytes = history(enc, in, seed, text);
  if (data[1] & kRowMode) {
    std::vector<fuzz::AlteredRow> rows;
    // The first byte's rest past the alteration picks the row's high byte: long documents
    // have rows past 255.
    for (std::size_t i = 0; i + 3 < edits.size(); i += 4)
      rows.push_back({static_cast<fuzz::RowAlteration>(edits[i] % fuzz::kRowAlterations),
                      edits[i + 1] + 256u * (edits[i] / fuzz::kRowAlterations), edits[i + 2], edits[i + 3]});
    if (rows.empty()) return 0;
    auto changed = fuzz::alter_rows(bytes, rows);
    if (!changed) return 0;
    bytes = std::move(*changed);
  } else if (!edits.empty()) {
    auto changed = altered(bytes, edits);
    if (!changed) return 0;
    bytes = std::move(*changed);
    // Saved again, the altered document's heads are its changes' own.
    if (auto read = AutoCommit::load_unverified_heads(bytes)) bytes = read->save_nocompress();
  }

  const ActorId reader(std::vector<std::uint8_t>{0xdd});
  LoadOptions options;
  options.text_encoding = enc;
  auto whole = AutoCommit::load_with_options(seed, options);
  auto replayed = AutoCommit::load_with_options(seed, options);
  if (!whole || !replayed) fail("the seed loads");
  AutoCommit a = std::move(*whole).with_actor(reader);
  AutoCommit b = std::move(*replayed).with_actor(reader);
  b.update_diff_cursor();  // an active patch log: the arrival is replayed
  auto ra = a.load_incremental(bytes);
  auto rb = b.load_incremental(bytes);
  if (ra.has_value() != rb.has_value()) fail("taken whole and replayed disagree on accepting");
  if (!ra && ra.error().message() != rb.error().message()) fail("taken whole and replayed refuse differently");
  expect_alike(a, b, text, "taken whole and replayed read differently");

  // Only bytes that hold the seed's change bring an empty document to the same place.
  auto opened = AutoCommit::load_with_options(bytes, options);
  const auto seed_heads = AutoCommit::load(seed)->get_heads();
  bool holds_seed = opened.has_value();
  if (opened) {
    const auto all = change_hashes(*opened);
    for (const ChangeHash& h : seed_heads) holds_seed = holds_seed && std::binary_search(all.begin(), all.end(), h);
  }
  AutoCommit empty = AutoCommit::new_with_encoding(enc).with_actor(reader);
  auto re = empty.load_incremental(bytes);
  if (!rb || !holds_seed) return 0;
  if (!re) fail("an empty document refuses what the replay accepts");
  expect_alike(empty, b, text, "an empty document reads differently from the replay");
  return 0;
}
