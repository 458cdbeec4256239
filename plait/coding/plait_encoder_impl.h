#pragma once
// PlaitEncoderImpl: the encoder state a value encodes itself into (Coding<T>::encode gets one as
// its Encoder). It hands out one keyed, unkeyed or single-value container at its coding path;
// the containers make child states for nested values. All states of one encode share the
// document, the settings and the records of what was written, which the cleanup after a
// successful encode reads to delete the map keys and list elements the encode did not write.
//
// A state lives for one encode on the caller's thread. It holds no lock between document calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/coding_error.h"
#include "plait/coding/coding_key_lookup_error.h"
#include "plait/coding/coding_user_info.h"
#include "plait/coding/encoding_container_type.h"
#include "plait/coding/encoding_record.h"
#include "plait/coding/schema_strategy.h"
#include "plait/document.h"
#include "plait/log_verbosity.h"
#include "plait/obj_id.h"
#include "strata/expected.h"

namespace inkslate::plait {

class PlaitKeyedEncodingContainer;
class PlaitUnkeyedEncodingContainer;
class PlaitSingleValueEncodingContainer;

class PlaitEncoderImpl : public std::enable_shared_from_this<PlaitEncoderImpl> {
 public:
  struct Settings {
    CodingUserInfo userInfo;
    SchemaStrategy schemaStrategy = SchemaStrategy::createWhenNeeded;
    bool cautiousWrite = false;
    LogVerbosity reportingLogLevel = LogVerbosity::errorOnly;
  };

  // The root state of one encode at path.
  static std::shared_ptr<PlaitEncoderImpl> makeRoot(std::shared_ptr<Document> document,
                                                    Settings settings,
                                                    std::vector<AnyCodingKey> path);
  // A state for a nested value at path, whose last key lies in holder (the container's object).
  std::shared_ptr<PlaitEncoderImpl> child(std::vector<AnyCodingKey> path,
                                          const ObjId& holder) const;

  const std::vector<AnyCodingKey>& codingPath() const { return codingPath_; }
  const CodingUserInfo& userInfo() const { return shared_->settings.userInfo; }

  // The containers. None fails here: a path that does not resolve, or a request after a single
  // value was written, is kept in the container and raised by its first write.
  PlaitKeyedEncodingContainer container();
  PlaitUnkeyedEncodingContainer unkeyedContainer();
  PlaitSingleValueEncodingContainer singleValueContainer();

  // ---- For the containers ----
  Document& document() const { return *shared_->document; }
  const std::shared_ptr<Document>& documentPtr() const { return shared_->document; }
  SchemaStrategy schemaStrategy() const { return shared_->settings.schemaStrategy; }
  bool cautiousWrite() const { return shared_->settings.cautiousWrite; }
  LogVerbosity reportingLogLevel() const { return shared_->settings.reportingLogLevel; }
  bool singleValueWritten() const { return singleValueWritten_; }
  void setSingleValueWritten() { singleValueWritten_ = true; }
  std::optional<EncodingContainerType> containerType() const { return containerType_; }

  // The object for a container at path; holder, when known, is the object holding path's last
  // key, so only that key is resolved.
  strata::expected<ObjId, CodingKeyLookupError> resolve(std::span<const AnyCodingKey> path,
                                                        EncodingContainerType type,
                                                        const std::optional<ObjId>& holder) const;
  // The record of the map or list object, shared by every container writing into it.
  EncodingRecord& record(const ObjId& object, EncodingContainerType type) const;
  // Writes the debug line of a container's creation, when the level asks for it.
  void logContainer(const char* what, std::span<const AnyCodingKey> path) const;

  // Where a new keyed or unkeyed container at path writes: its object and that object's record,
  // or the error its first write raises. Logs the container's creation line.
  struct ContainerTarget {
    std::optional<ObjId> objectId;
    EncodingRecord* record = nullptr;
    std::optional<CodingError> lookupError;
    std::size_t pending = 0;  // with lookupError: its place among the state's pending errors
  };
  ContainerTarget establish(std::span<const AnyCodingKey> path, EncodingContainerType type,
                            const std::optional<ObjId>& holder, const char* logLine);

  // A container whose path did not resolve raises its error at its first write. One that never
  // writes (an empty list or map over something of another shape) would otherwise let the
  // encode succeed while the document holds something else, so the state keeps the error until
  // a write raises it, and finish() raises what no write did once the value's encoding is done.
  std::size_t keepLookupError(CodingError error);
  void lookupErrorRaised(std::size_t pending);
  CodingResult<void> finish() const;

  // After a successful encode: in every map written, deletes the keys no container wrote; in
  // every list written, the elements behind the highest index written (all when none was).
  // Each object's keys or length are read and its deletes made under one hold of the document's
  // lock, so another writer cannot make a delete miss.
  void cleanup() const;

 private:
  struct Shared {
    std::shared_ptr<Document> document;
    Settings settings;
    std::vector<std::unique_ptr<EncodingRecord>> records;  // in the order first written
    std::unordered_map<ObjId, EncodingRecord*> byObject;
  };
  PlaitEncoderImpl(std::shared_ptr<Shared> shared, std::vector<AnyCodingKey> path,
                   std::optional<ObjId> holder)
      : shared_(std::move(shared)), codingPath_(std::move(path)), holder_(std::move(holder)) {}

  std::shared_ptr<Shared> shared_;
  std::vector<AnyCodingKey> codingPath_;
  std::optional<ObjId> holder_;  // the object holding codingPath_'s last key, when known
  bool singleValueWritten_ = false;
  std::optional<EncodingContainerType> containerType_;
  struct PendingLookup {
    CodingError error;
    bool raised = false;
  };
  std::vector<PendingLookup> pendingLookups_;
};

}  // namespace inkslate::plait
