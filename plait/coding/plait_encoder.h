#pragma once
// PlaitEncoder: writes a value that codes itself (Coding<T>) into a Document, as an update laid
// over what the document holds at the target path: structures and string maps become maps,
// sequences lists, single values scalars, a Counter a counter and a PlaitText a text object.
// Maps and lists the path needs are created when the schema strategy allows it. After a
// successful encode, the map keys and list elements of the written maps and lists that this
// encode did not write are deleted; after a failed one, what was written stays and nothing is
// deleted. A map or list the value needs where the path cannot give one fails the encode, also
// when the value leaves it empty.
//
// Runs on the caller's thread; the document's lock is taken around each read and write, never
// across the encode.

#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "plait/coding/coding_builtins.h"
#include "plait/coding/plait_encoder_impl.h"
#include "plait/coding/plait_keyed_encoding_container.h"
#include "plait/document.h"
#include "plait/plait_text.h"

namespace inkslate::plait {

class PlaitEncoder {
 public:
  PlaitEncoder(std::shared_ptr<Document> doc, SchemaStrategy strategy, bool cautiousWrite,
               LogVerbosity reportingLoglevel)
      : doc_(std::move(doc)), settings_{{}, strategy, cautiousWrite, reportingLoglevel} {}

  // Writes value at the document's root.
  template <class T>
  CodingResult<void> encode(const T& value) {
    return encode(value, std::span<const AnyCodingKey>());
  }
  // An absent value writes nothing, deletes nothing.
  template <class T>
  CodingResult<void> encode(const std::optional<T>& value) {
    if (!value) return {};
    return encode(*value);
  }
  // Writes value at path. A PlaitText goes under the key "value" of the map at path.
  template <class T>
  CodingResult<void> encode(const T& value, std::span<const AnyCodingKey> path) {
    auto root = PlaitEncoderImpl::makeRoot(doc_, settings_, {path.begin(), path.end()});
    if constexpr (std::is_same_v<T, PlaitText>) {
      PLAIT_CODING_TRY(root->container().encode(value, AnyCodingKey("value")));
    } else {
      PLAIT_CODING_TRY(Coding<T>::encode(value, *root));
    }
    PLAIT_CODING_TRY(root->finish());
    root->cleanup();
    return {};
  }

  const std::shared_ptr<Document>& doc() const { return doc_; }
  const CodingUserInfo& userInfo() const { return settings_.userInfo; }
  void setUserInfo(CodingUserInfo userInfo) { settings_.userInfo = std::move(userInfo); }
  SchemaStrategy schemaStrategy() const { return settings_.schemaStrategy; }
  void setSchemaStrategy(SchemaStrategy s) { settings_.schemaStrategy = s; }
  bool cautiousWrite() const { return settings_.cautiousWrite; }
  void setCautiousWrite(bool c) { settings_.cautiousWrite = c; }
  LogVerbosity logLevel() const { return settings_.reportingLogLevel; }

 private:
  std::shared_ptr<Document> doc_;
  PlaitEncoderImpl::Settings settings_;
};

}  // namespace inkslate::plait
