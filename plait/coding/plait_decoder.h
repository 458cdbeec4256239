#pragma once
// PlaitDecoder: reads a value that codes itself (Coding<T>) out of a Document: maps as keyed
// values, lists as sequences, entries as single values, and Counter, PlaitText, Date and Data as
// single values. Every path is resolved under readonly: decoding never changes the document, and
// a missing map or list is an error.
//
// Runs on the caller's thread; the document's lock is taken around each read, never across a
// decode.

#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "plait/coding/coding_builtins.h"
#include "plait/coding/plait_decoder_impl.h"
#include "plait/document.h"

namespace inkslate::plait {

class PlaitDecoder {
 public:
  explicit PlaitDecoder(std::shared_ptr<Document> doc) : doc_(std::move(doc)) {}

  // The value at the document's root; a PlaitText is read from the root key "value".
  template <class T>
  CodingResult<T> decode() const {
    return decode<T>(std::span<const AnyCodingKey>());
  }
  // The value at path. A PlaitText is read from path and "value", where the encoder writes it.
  template <class T>
  CodingResult<T> decode(std::span<const AnyCodingKey> path) const {
    std::vector<AnyCodingKey> at(path.begin(), path.end());
    if constexpr (std::is_same_v<T, PlaitText>) at.emplace_back("value");
    return PlaitDecoderImpl(doc_, std::make_shared<const CodingUserInfo>(userInfo_), std::move(at))
        .decode<T>();
  }

  const std::shared_ptr<Document>& doc() const { return doc_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }
  void setUserInfo(CodingUserInfo userInfo) { userInfo_ = std::move(userInfo); }

 private:
  std::shared_ptr<Document> doc_;
  CodingUserInfo userInfo_;
};

}  // namespace inkslate::plait
