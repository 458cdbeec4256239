/*
 * Carries the state of one encode: it finds or creates the map or list each container writes into,
 * remembers what was written there, and finally deletes the rest. A root state and its children
 * share one Shared, so their records end up in a single list. Containers obtain their target
 * through establish, which keeps a failed lookup as a pending error instead of returning it. After
 * the value has encoded itself, finish must succeed before cleanup runs, since cleanup deletes
 * everything the records do not name.
 */
#include "plait/coding/plait_encoder_impl.h"

#include <mutex>

#include "plait/coding/encoding_writes.h"
#include "plait/coding/plait_keyed_encoding_container.h"
#include "plait/coding/plait_single_value_encoding_container.h"
#include "plait/coding/plait_unkeyed_encoding_container.h"
#include "plait/coding/retrieve_object_id.h"
#include "plait/log.h"
#include "strata/check.h"

namespace inkslate::plait {

std::shared_ptr<PlaitEncoderImpl> PlaitEncoderImpl::makeRoot(std::shared_ptr<Document> document,
                                                             Settings settings,
                                                             std::vector<AnyCodingKey> path) {
  auto shared = std::make_shared<Shared>();
  shared->document = std::move(document);
  shared->settings = std::move(settings);
  // The root has no holder, so its paths are resolved from the document's root.
  return std::shared_ptr<PlaitEncoderImpl>(
      new PlaitEncoderImpl(std::move(shared), std::move(path), std::nullopt));
}

std::shared_ptr<PlaitEncoderImpl> PlaitEncoderImpl::child(std::vector<AnyCodingKey> path,
                                                          const ObjId& holder) const {
  return std::shared_ptr<PlaitEncoderImpl>(new PlaitEncoderImpl(shared_, std::move(path), holder));
}

PlaitKeyedEncodingContainer PlaitEncoderImpl::container() {
  PlaitKeyedEncodingContainer c(shared_from_this(), codingPath_, holder_);
  containerType_ = EncodingContainerType::Key;
  return c;
}

PlaitUnkeyedEncodingContainer PlaitEncoderImpl::unkeyedContainer() {
  containerType_ = EncodingContainerType::Index;
  return PlaitUnkeyedEncodingContainer(shared_from_this(), codingPath_, holder_);
}

PlaitSingleValueEncodingContainer PlaitEncoderImpl::singleValueContainer() {
  containerType_ = EncodingContainerType::Value;
  return PlaitSingleValueEncodingContainer(shared_from_this(), codingPath_, holder_);
}

strata::expected<ObjId, CodingKeyLookupError> PlaitEncoderImpl::resolve(
    std::span<const AnyCodingKey> path, EncodingContainerType type,
    const std::optional<ObjId>& holder) const {
  if (!holder) return retrieveObjectId(document(), path, type, schemaStrategy());
  auto found = retrieveObjectIdFrom(document(), path, *holder, type, schemaStrategy());
  // Inserting is the fallback for one case only: a mismatch for a map or list at an index, with
  // creation allowed and cautious writing off. Otherwise the lookup's own result stands.
  if (found || found.error().kind() != CodingKeyLookupError::Case::MismatchedSchema ||
      type == EncodingContainerType::Value || path.empty() || !path.back().isIndex() ||
      schemaStrategy() != SchemaStrategy::createWhenNeeded || cautiousWrite()) {
    return found;
  }
  // A list never replaces an element in place: a map or list written at an index that holds
  // something of another shape goes in front of it, as a scalar does, and the cleanup trims what
  // it pushed behind. Without this a list that mixes scalars and containers could not be written
  // again once its elements moved. Cautious writes refuse instead, as they refuse a scalar.
  Document& doc = document();
  // An index key alone does not prove that the holder is a list; if it is not, the original
  // mismatch is returned.
  if (auto kind = doc.objectType(*holder); !kind || *kind != ObjType::List) return found;
  // In [5, 6], a map written at index 0 gives [map, 5, 6]; if nothing further is written, the
  // cleanup removes 6 and then 5.
  auto made = doc.insertObject(*holder, path.back().indexValue(),
                               type == EncodingContainerType::Key ? ObjType::Map : ObjType::List);
  if (!made) {
    return strata::unexpected(
        CodingKeyLookupError::plaitDocError(made.error(), made.error().errorDescription()));
  }
  return *made;
}

// One record per object: a repeated request returns the first record and ignores its type
// argument. The records sit behind unique_ptr, so references and the pointers in byObject stay
// valid while the vector grows.
EncodingRecord& PlaitEncoderImpl::record(const ObjId& object, EncodingContainerType type) const {
  auto it = shared_->byObject.find(object);
  if (it != shared_->byObject.end()) return *it->second;
  auto& r = shared_->records.emplace_back(std::make_unique<EncodingRecord>(object, type));
  shared_->byObject.emplace(object, r.get());
  return *r;
}

PlaitEncoderImpl::ContainerTarget PlaitEncoderImpl::establish(
    std::span<const AnyCodingKey> path, EncodingContainerType type,
    const std::optional<ObjId>& holder, const char* logLine) {
  ContainerTarget target;
  // Tested before resolve, which may create objects, so a refused container leaves no trace in the
  // document.
  if (singleValueWritten_) {
    target.lookupError = singleValueAlreadyWritten(path);
  } else if (auto found = resolve(path, type, holder)) {
    target.objectId = *found;
    // Recorded even if nothing is written afterwards: an empty value must still have its old keys
    // or elements deleted.
    target.record = &record(*found, type);
  } else {
    target.lookupError = found.error();
  }
  if (target.lookupError) target.pending = keepLookupError(*target.lookupError);
  logContainer(logLine, path);
  return target;
}

std::size_t PlaitEncoderImpl::keepLookupError(CodingError error) {
  pendingLookups_.push_back({std::move(error)});
  // The index serves as the caller's handle for lookupErrorRaised, so entries must keep their
  // positions.
  return pendingLookups_.size() - 1;
}

void PlaitEncoderImpl::lookupErrorRaised(std::size_t pending) {
  pendingLookups_.at(pending).raised = true;
}

CodingResult<void> PlaitEncoderImpl::finish() const {
  for (const PendingLookup& p : pendingLookups_) {
    // The first error not marked as raised fails the encode; this catches a container that was
    // requested but never written to.
    if (!p.raised) return strata::unexpected(p.error);
  }
  return {};
}

void PlaitEncoderImpl::logContainer(const char* what, std::span<const AnyCodingKey> path) const {
  if (reportingLogLevel() == LogVerbosity::errorOnly) return;
  log("PlaitEncoder", LogLevel::debug, std::string(what) + " for path " + listForm(path));
}

void PlaitEncoderImpl::cleanup() const {
  Document& doc = document();
  for (const auto& r : shared_->records) {
    std::lock_guard hold(doc.lock());
    if (r->type == EncodingContainerType::Key) {
      for (const std::string& key : doc.keys(r->object)) {
        if (r->keysWritten.contains(key)) continue;
        if (auto done = doc.delete_(r->object, key); !done) {
          const std::string text =
              "Unable to delete extra key " + key +
              " during post-encode cleanup: " + done.error().errorDescription();
          // cleanup returns nothing, so a failed delete goes to check_failed instead of to the
          // caller.
          strata::check_failed(text.c_str(), __FILE__, __LINE__);
        }
      }
    } else {
      const std::uint64_t length = doc.length(r->object);
      // One past the highest index written, or 0 when nothing was written, which empties the list.
      const std::uint64_t keep = r->highestIndexWritten ? *r->highestIndexWritten + 1 : 0;
      // Runs from the back so that a deletion does not shift the indices still to come. Length 5
      // with highest index 2 deletes 4, then 3.
      for (std::uint64_t i = length; i > keep; --i) {
        if (auto done = doc.delete_(r->object, i - 1); !done) {
          const std::string text =
              "Unable to delete index position " + std::to_string(i - 1) +
              " during post-encode cleanup: " + done.error().errorDescription();
          strata::check_failed(text.c_str(), __FILE__, __LINE__);
        }
      }
    }
  }
}

}  // namespace inkslate::plait
