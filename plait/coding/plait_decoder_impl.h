#pragma once
// PlaitDecoderImpl: the decoder state a value decodes itself from (Coding<T>::decode gets one as
// its Decoder): the document, the coding path of the value and the caller's user info. It hands
// out a keyed container over the map at its path, an unkeyed one over the list there, or a
// single-value one holding the entry there. Every request resolves its path again from the root
// under readonly, so decoding never changes the document.

#include <memory>
#include <type_traits>
#include <vector>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/coding.h"
#include "plait/coding/coding_error.h"
#include "plait/coding/coding_user_info.h"
#include "plait/coding/data.h"
#include "plait/date.h"
#include "plait/document.h"

namespace inkslate::plait {

class Counter;
class PlaitText;
class PlaitKeyedDecodingContainer;
class PlaitUnkeyedDecodingContainer;
class PlaitSingleValueDecodingContainer;

class PlaitDecoderImpl {
 public:
  PlaitDecoderImpl(std::shared_ptr<Document> doc, std::shared_ptr<const CodingUserInfo> userInfo,
                   std::vector<AnyCodingKey> codingPath)
      : doc_(std::move(doc)), userInfo_(std::move(userInfo)), codingPath_(std::move(codingPath)) {}

  const std::vector<AnyCodingKey>& codingPath() const { return codingPath_; }
  const CodingUserInfo& userInfo() const { return *userInfo_; }
  const std::shared_ptr<Document>& document() const { return doc_; }

  CodingResult<PlaitKeyedDecodingContainer> container() const;
  CodingResult<PlaitUnkeyedDecodingContainer> unkeyedContainer() const;
  CodingResult<PlaitSingleValueDecodingContainer> singleValueContainer() const;

  // A state at this path and one more key, sharing the document and the user info.
  PlaitDecoderImpl child(const AnyCodingKey& key) const {
    return PlaitDecoderImpl(doc_, userInfo_, appending(codingPath_, key));
  }

  // The decoding step: a PlaitText, Counter, Data or Date is read as a single value; any other
  // type decodes itself from this state.
  template <class T>
  CodingResult<T> decode() const;

 private:
  std::shared_ptr<Document> doc_;
  std::shared_ptr<const CodingUserInfo> userInfo_;
  std::vector<AnyCodingKey> codingPath_;
};

}  // namespace inkslate::plait
