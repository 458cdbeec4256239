#pragma once
// Reading one whole chunk of any type: the frame, then the body by its type's parser. A buffer
// of several chunks is read by calling parse_chunk until the input is empty.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "plait/engine/storage/bundle.h"
#include "plait/engine/storage/change.h"
#include "plait/engine/storage/document.h"

namespace plait::storage {

struct CompressedChange {
  Change change;                           // rebuilt from the inflated body; owns its bytes
  std::span<const std::uint8_t> compressed;  // the compressed data as it stood in the input
};

using ParsedChunk = std::variant<StoredDocument, Change, BundleStorage, CompressedChange>;

class ChunkError {
 public:
  enum class Kind { Header, BadChange, BadDocument, BadBundle, Deflate, LeftoverData };
  static ChunkError make(Kind k, std::string text) { return ChunkError(k, std::move(text)); }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  ChunkError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

parse::ParseResult<ParsedChunk, ChunkError> parse_chunk(parse::Input in);

}  // namespace plait::storage
