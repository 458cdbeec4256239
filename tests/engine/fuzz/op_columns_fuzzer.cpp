// Stored op columns from arbitrary bytes: a directory of (spec, length) pairs and the column
// data, loaded into an op set, indexed and read back. Must answer with an error or an op set,
// never stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/op_set2/op_set.h"

using namespace plait;
using namespace plait::op_set2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: actor count (low 2 bits) and entry count; then per entry a spec index and a length.
  const std::size_t actors = data[0] & 3;
  const std::size_t count = (data[0] >> 2) % 17;
  std::size_t at = 1;
  std::vector<OpColumnEntry> dir;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count && at + 1 < size; ++i, at += 2) {
    const std::uint32_t spec = op_spec::kAll[data[at] % 16] | (data[at] & 0x80 ? op_spec::kDeflateBit : 0);
    const std::size_t len = data[at + 1];
    dir.push_back({spec, offset, offset + len});
    offset += len;
  }
  const strata::Bytes bytes(data + at, size - at);
  std::vector<ActorId> table;
  for (std::size_t a = 0; a < actors; ++a) table.emplace_back(std::vector<std::uint8_t>{std::uint8_t(a)});
  auto os = OpSet::from_doc(dir, bytes, table, TextEncoding::Utf16CodeUnit);
  if (!os) return 0;
  if (os->build_indexes()) return 0;
  // A loaded op set answers its readers and lays itself out again.
  (void)doc_op_column_layout(os->cols());
  std::vector<ObjId> objects{ObjId::root()};
  for (const auto& [obj, info] : os->obj_info()) objects.push_back(obj);
  for (const ObjId& obj : objects) {
    const auto typ = os->object_type(obj).value_or(ObjType::Map);
    const std::uint64_t len = os->length(obj);
    if (is_sequence(typ)) {
      (void)os->text(obj);
      for (std::uint64_t i = 0; i <= len && i < 8; ++i) {
        (void)os->seek_ops_by_index(obj, i, typ == ObjType::Text);
        (void)os->seek_insert_pos(obj, i, typ == ObjType::Text);
      }
    } else {
      (void)os->seek_ops_by_map_key(obj, "a");
    }
    (void)os->parent_object(obj);
  }
  return 0;
}
