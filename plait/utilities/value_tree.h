#pragma once
// The value tree of a document: its content read into a PlaitValue, compared, tested for
// emptiness or printed as an outline. Reads only, through the document's public operations, each
// of which locks the document for itself: the tree is no snapshot, and a concurrent writer can
// change the document between two of its reads.

#include <iostream>
#include <ostream>

#include "plait/document.h"
#include "plait/obj_id.h"
#include "plait/utilities/plait_value.h"
#include "strata/expected.h"

namespace inkslate::plait {

// The object from of doc as a tree; the first failing read's error, no partial tree.
strata::expected<PlaitValue, DocError> parseToSchema(Document& doc, const ObjId& from);

// The whole document from its root map.
strata::expected<PlaitValue, DocError> schema(Document& doc);

// Whether both documents show the same content (histories, actors and object ids aside). A
// document that cannot be read is equivalent to nothing, itself included.
bool equivalentContents(Document& doc, Document& other);

// Whether the root map has no entries.
strata::expected<bool, DocError> isEmpty(Document& doc);

// Prints an indented outline of the document, one line per step, to out. A failing read stops
// the printing where it is and answers its error.
strata::expected<void, DocError> walk(Document& doc, std::ostream& out = std::cout);

}  // namespace inkslate::plait
