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

  // The value at the document's root; a PlaitText is read from the root key "value", as the
  // root itself is a map and never a text.
  template <class T>
  CodingResult<T> decode() const {
    if constexpr (std::is_same_v<T, PlaitText>) {
      const AnyCodingKey value("value");
      return decodeAt<T>({&value, 1});
    } else {
      return decodeAt<T>({});
    }
  }
  // The value at path; a PlaitText is the text object at path itself, so a text field decodes on
  // its own at its own path.
  template <class T>
  CodingResult<T> decode(std::span<const AnyCodingKey> path) const {
    return decodeAt<T>(path);
  }

  const std::shared_ptr<Document>& doc() const { return doc_; }
  const CodingUserInfo& userInfo() const { return userInfo_; }
  void setUserInfo(CodingUserInfo userInfo) { userInfo_ = std::move(userInfo); }

 private:
  template <class T>
  CodingResult<T> decodeAt(std::span<const AnyCodingKey> path) const {
    return PlaitDecoderImpl(doc_, std::make_shared<const CodingUserInfo>(userInfo_),
                            {path.begin(), path.end()})
        .decode<T>();
  }

  std::shared_ptr<Document> doc_;
  CodingUserInfo userInfo_;
};

}  // namespace inkslate::plait
