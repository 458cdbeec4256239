#pragma once
// Cursors across the bridge: the engine cursor and its byte form.

#include "plait/bridge/doc_error.h"
#include "plait/cursor.h"
#include "plait/engine/cursor.h"
#include "strata/expected.h"

namespace inkslate::plait::bridge {

Cursor from_engine(const ::plait::cursor::Cursor& c);
// Bytes that are no cursor give Internal with the engine's cursor-format text.
strata::expected<::plait::cursor::Cursor, DocError> to_engine(const Cursor& c);

}  // namespace inkslate::plait::bridge
