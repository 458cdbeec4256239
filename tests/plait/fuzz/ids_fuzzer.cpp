// Object id, cursor and heads bytes a caller might have stored, fed into the bridge document's
// reads and writes: each answers or fails with an error, never stops. The document then still
// saves and loads back with its heads.
//
// Input: one byte for the id's length, one for the cursor's, the id bytes, the cursor bytes, and
// the rest as heads bytes (whole 32-byte hashes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plait/bridge/doc.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

using namespace inkslate::plait;
using bridge::Doc;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Base {
  std::shared_ptr<Doc> doc = Doc::new_();
  ObjId text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ObjId list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  Bytes saved;
  Base() {
    (void)doc->splice_text(text, 0, 0, "hello w\xC3\xB6rld \xF0\x9F\x98\x80");
    (void)doc->mark(text, 1, 4, ExpandMark::both, "bold", ScalarValue::Boolean(true));
    (void)doc->insert_in_list(list, 0, ScalarValue::Counter(3));
    (void)doc->insert_object_in_list(list, 1, ObjType::Map);
    saved = doc->save();
  }
  // Valid and nearly valid inputs: each object's id with a cursor into the text and the heads.
  std::vector<Bytes> seeds() {
    const auto cursor = doc->cursor(text, 3)->bytes();
    Bytes heads;
    for (const auto& h : doc->heads()) heads.insert(heads.end(), h.bytes().begin(), h.bytes().end());
    std::vector<Bytes> out;
    for (const ObjId& id : {ObjId::ROOT(), text, list}) {
      Bytes in{static_cast<std::uint8_t>(id.bytes().size()), static_cast<std::uint8_t>(cursor.size())};
      in.insert(in.end(), id.bytes().begin(), id.bytes().end());
      in.insert(in.end(), cursor.begin(), cursor.end());
      in.insert(in.end(), heads.begin(), heads.end());
      out.push_back(in);
    }
    return out;
  }
};

Base& base() {
  static Base b;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, base().seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::span<const std::uint8_t> in(data + 2, size - 2);
  const std::size_t idLen = std::min<std::size_t>(data[0], in.size());
  const ObjId obj(Bytes(in.begin(), in.begin() + idLen));
  in = in.subspan(idLen);
  const std::size_t cursorLen = std::min<std::size_t>(data[1], in.size());
  const Cursor cursor(Bytes(in.begin(), in.begin() + cursorLen));
  in = in.subspan(cursorLen);
  const Heads heads = fromRaw(in.first(in.size() / 32 * 32)).value_or(Heads{});

  auto doc = *Doc::load(base().saved);
  // Reads of the current state and at the heads.
  (void)doc->object_type(obj);
  (void)doc->path(obj);
  (void)doc->get_in_map(obj, "k");
  (void)doc->get_in_list(obj, 0);
  (void)doc->get_all_in_map(obj, "k");
  (void)doc->get_all_in_list(obj, 1);
  (void)doc->map_keys(obj);
  (void)doc->map_entries(obj);
  (void)doc->values(obj);
  (void)doc->length(obj);
  (void)doc->text(obj);
  (void)doc->marks(obj);
  (void)doc->cursor(obj, 2);
  (void)doc->cursor_position(obj, cursor);
  (void)doc->cursor_position(base().text, cursor);
  (void)doc->marks_at_position(obj, Position(cursor), heads);
  (void)doc->marks_at_position(base().text, Position(cursor), heads);
  (void)doc->marks_at_position(obj, Position(std::uint64_t{2}), heads);
  (void)doc->text_at(obj, heads);
  (void)doc->get_at_in_map(obj, "k", heads);
  (void)doc->get_at_in_list(obj, 0, heads);
  (void)doc->get_all_at_in_map(obj, "k", heads);
  (void)doc->get_all_at_in_list(obj, 0, heads);
  (void)doc->map_keys_at(obj, heads);
  (void)doc->map_entries_at(obj, heads);
  (void)doc->values_at(obj, heads);
  (void)doc->length_at(obj, heads);
  (void)doc->marks_at(obj, heads);
  (void)doc->cursor_at(obj, 1, heads);
  (void)doc->cursor_position_at(obj, cursor, heads);
  (void)doc->difference(heads, {});
  (void)doc->fork_at(heads);
  (void)doc->encode_changes_since(heads);
  for (const auto& h : heads) (void)doc->change_by_hash(h);

  // Writes.
  (void)doc->put_in_map(obj, "k", ScalarValue::Int(1));
  (void)doc->put_in_list(obj, 0, ScalarValue::Int(2));
  (void)doc->insert_in_list(obj, 0, ScalarValue::String("x"));
  (void)doc->put_object_in_map(obj, "o", ObjType::List);
  (void)doc->put_object_in_list(obj, 0, ObjType::Map);
  (void)doc->insert_object_in_list(obj, 0, ObjType::Text);
  (void)doc->increment_in_map(obj, "k", 1);
  (void)doc->increment_in_list(obj, 0, 1);
  (void)doc->splice(obj, 0, 1, {ScalarValue::Int(3)});
  (void)doc->splice_text(obj, 1, 1, "y");
  (void)doc->update_text(obj, "hello");
  (void)doc->mark(obj, 0, 1, ExpandMark::after, "em", ScalarValue::Null());
  (void)doc->split_block(obj, data[0]);
  (void)doc->join_block(obj, data[1]);
  (void)doc->delete_in_map(obj, "k");
  (void)doc->delete_in_list(obj, 0);

  auto back = Doc::load(doc->save());
  if (!back || (*back)->heads() != doc->heads()) __builtin_trap();
  return 0;
}
