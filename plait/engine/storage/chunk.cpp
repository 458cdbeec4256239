/*
 * Turns the first chunk of an input into a typed value and hands back the input that follows it.
 * The header parser runs first and settles the type and the data length, which fix the slice a
 * body parser may read. Document, change and bundle bodies are parsed from that slice directly; a
 * compressed one is inflated, framed again as a plain change and parsed from there.
 */
#include "plait/engine/storage/chunk.h"

#include "plait/engine/storage/deflate.h"

namespace plait::storage {

namespace {
using K = ChunkError::Kind;

template <class T, class E, class Wrap>
parse::ParseResult<ParsedChunk, ChunkError> body_failure(const parse::ParseResult<T, E>& r, Wrap wrap) {
  return parse::lift<ChunkError>(r, wrap);
}
}  // namespace

parse::ParseResult<ParsedChunk, ChunkError> parse_chunk(parse::Input in) {
  auto header = parse_chunk_header(in);
  if (!header)
    return parse::lift<ChunkError>(header, [](const HeaderError& e) {
      return ChunkError::make(K::Header, "failed to parse header: " + e.to_string());
    });
  const Header& h = header->value;
  // The header parser has already checked that data_len bytes are present, so neither take nor
  // skip reaches past the input.
  const parse::Input data = header->rest.take(h.data_len);
  const parse::Input after = header->rest.skip(h.data_len);
  auto leftover = [] {
    return parse::fail(ChunkError::make(K::LeftoverData, "there was data in a chunk leftover after parsing"));
  };
  switch (h.chunk_type) {
    case ChunkType::Document: {
      auto doc = parse_document_chunk(data);
      if (!doc)
        return body_failure(doc, [](const DocParseError& e) {
          return ChunkError::make(K::BadDocument, "bad document chunk: " + e.to_string());
        });
      if (!doc->rest.empty()) return leftover();
      doc->value.set_header(h);
      return parse::Parsed<ParsedChunk>{after, std::move(doc->value)};
    }
    case ChunkType::Change: {
      auto change = Change::parse(data, h);
      if (!change)
        return body_failure(change, [](const ChangeParseError& e) {
          return ChunkError::make(K::BadChange, "bad change chunk: " + e.to_string());
        });
      return parse::Parsed<ParsedChunk>{after, std::move(change->value)};
    }
    case ChunkType::Compressed: {
      std::vector<std::uint8_t> inflated;
      if (inflate_raw(data.bytes(), inflated))
        return parse::fail(ChunkError::make(K::Deflate, "unable to decompresse compressed chunk"));
      // The hash in h covers the compressed type and the deflated bytes, so the change needs a new
      // one, over type Change and the inflated body.
      Header plain;
      plain.chunk_type = ChunkType::Change;
      plain.data_len = inflated.size();
      // Magic, checksum and type take 4 + 4 + 1 = 9 bytes, then comes the length: 300 inflated
      // bytes need a 2-byte length, so 11.
      plain.header_size = 9 + uleb128_size(inflated.size());
      plain.hash = chunk_checksum(static_cast<std::uint8_t>(ChunkType::Change), inflated);
      // The stored checksum is carried over as it stood, so it can be compared with the hash of
      // the inflated body.
      plain.checksum = h.checksum;
      std::vector<std::uint8_t> rebuilt;
      rebuilt.reserve(plain.header_size + inflated.size());
      write_chunk_header(plain, rebuilt);
      rebuilt.insert(rebuilt.end(), inflated.begin(), inflated.end());
      auto change = parse_change_chunk(parse::Input(rebuilt));
      if (!change) {
        // The rebuilt chunk is whole: a short body is malformed here, not incomplete.
        if (change.error().is_incomplete())
          return parse::fail(ChunkError::make(K::BadChange, "bad change chunk: not enough data"));
        return parse::fail(ChunkError::make(K::BadChange, "bad change chunk: " + change.error().err().to_string()));
      }
      // The change must own its bytes because rebuilt is a local that dies on return; the
      // compressed span still views the caller's input, which has to outlive it.
      return parse::Parsed<ParsedChunk>{
          after, CompressedChange{std::move(change->value).into_owned(), data.bytes()}};
    }
    case ChunkType::Bundle: {
      auto bundle = BundleStorage::parse(data, h);
      if (!bundle)
        return body_failure(bundle, [](const BundleParseError& e) {
          return ChunkError::make(K::BadBundle, "failed to parse bundle: " + e.to_string());
        });
      if (!bundle->rest.empty()) return leftover();
      return parse::Parsed<ParsedChunk>{after, std::move(bundle->value)};
    }
  }
  return leftover();
}

}  // namespace plait::storage
