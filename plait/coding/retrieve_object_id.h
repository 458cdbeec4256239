#pragma once
// Path resolution: the object of a document that a coding path leads to, for a keyed container
// (a map), an unkeyed container (a list) or a single value (the object holding the path's last
// key). Under createWhenNeeded the missing maps and lists on the way are created, so a nested
// value can be written into an empty document; under readonly nothing is.

#include <optional>
#include <span>
#include <string_view>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/coding_error.h"
#include "plait/coding/coding_key_lookup_error.h"
#include "plait/coding/encoding_container_type.h"
#include "plait/coding/schema_strategy.h"
#include "plait/obj_id.h"
#include "strata/expected.h"

namespace inkslate::plait {

class Document;

// Never throws: a failure comes back as the lookup error (a document failure as PlaitDocError).
// Each read, length query and creation takes the document's lock on its own; another writer
// may act between two steps. What a failing resolution created stays in the document.
strata::expected<ObjId, CodingKeyLookupError> retrieveObjectId(Document& doc,
                                                               std::span<const AnyCodingKey> path,
                                                               EncodingContainerType containerType,
                                                               SchemaStrategy strategy);

// As retrieveObjectId when holder, the object holding the path's last key, is already known:
// only the last key is resolved. A container uses it for what it nests at its own object.
strata::expected<ObjId, CodingKeyLookupError> retrieveObjectIdFrom(
    Document& doc, std::span<const AnyCodingKey> path, const ObjId& holder,
    EncodingContainerType containerType, SchemaStrategy strategy);

// The object a dotted path text names, creating nothing: the root for an empty path, absent when
// the path ends at a scalar or at nothing. Fails with the PathParseError, the
// CodingKeyLookupError or the document's error.
CodingResult<std::optional<ObjId>> lookupPath(Document& doc, std::string_view path);

}  // namespace inkslate::plait
