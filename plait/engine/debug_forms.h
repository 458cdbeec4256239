#pragma once
// Debug forms of the engine's small types, for diagnostics and test output: a case name, or
// the type's name with its fields in parentheses ("OpId(7, 0)"). Never parsed back.

#include <cstddef>
#include <string>

#include "plait/engine/change_graph.h"
#include "plait/engine/clock.h"
#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/leb128.h"
#include "plait/engine/storage/parse.h"
#include "plait/engine/text_encoding.h"

namespace plait {

// "Map", "Table", "List", "Text" (the display form is to_string: "map" ...).
std::string debug(ObjType t);
std::string debug(const OpId& id);
std::string debug(const ObjId& id);
std::string debug(const ElemId& id);
// "Clock([3, 0, 7])".
std::string debug(const Clock& c);
std::string debug(TextEncoding e);
std::string debug(storage::ChunkType t);
std::string debug(leb128::Error e);
// "Input(len: 3, position: 2, original_len: 5)".
std::string debug(const parse::Input& in);
std::string debug(OnPartialLoad o);
std::string debug(VerificationMode m);
std::string debug(StringMigration m);
// "LoadOptions { on_partial_load: Error, verification_mode: Check, string_migration:
// NoMigration, patch_log: None, text_encoding: UnicodeCodePoint }"; a patch log shows whole.
std::string debug(const LoadOptions& o);
std::string debug(const ChangeGraph& g);
// The successor cursors of an op show only how many successors it has.
std::string succ_cursors_debug(std::size_t len);

}  // namespace plait
