/*
 * Writes one value into the slot named by the path's last key, which is a map entry or a list
 * position. Construction finds the object holding that slot; entry() then admits a write only if
 * the lookup succeeded and the state has no single value written yet. The write helpers read the
 * slot where their decision depends on it, then change the document or refuse. The written mark
 * lives in the encoder state, not here, so it outlasts this container.
 */
#include "plait/coding/plait_single_value_encoding_container.h"

#include <mutex>

#include "plait/coding/encoding_writes.h"
#include "plait/counter.h"
#include "plait/plait_text.h"

namespace inkslate::plait {

PlaitSingleValueEncodingContainer::PlaitSingleValueEncodingContainer(
    std::shared_ptr<PlaitEncoderImpl> impl, std::vector<AnyCodingKey> path,
    const std::optional<ObjId>& holder)
    : impl_(std::move(impl)), codingPath_(std::move(path)) {
  if (auto found = impl_->resolve(codingPath_, EncodingContainerType::Value, holder)) {
    // This is the object the slot lies in, not the value itself. It is set together with
    // codingkey_, so both may be dereferenced once entry() passes. back() needs a non-empty path,
    // so the key is taken only after resolve succeeded.
    objectId_ = *found;
    codingkey_ = codingPath_.back();
  } else {
    lookupError_ = found.error();
    // The state keeps a copy too, so finish() can raise the error if no write is tried through
    // this container.
    pending_ = impl_->keepLookupError(*lookupError_);
  }
  impl_->logContainer("Establishing Single Value Encoding Container", codingPath_);
}

CodingResult<void> PlaitSingleValueEncodingContainer::entry() const {
  // Tested before the lookup result, so when both apply the caller hears of the repeated value and
  // not of the path.
  if (impl_->singleValueWritten())
    return strata::unexpected(singleValueAlreadyWritten(codingPath_));
  if (objectId_) return {};
  if (lookupError_) {
    impl_->lookupErrorRaised(pending_);
    return strata::unexpected(*lookupError_);
  }
  return strata::unexpected(CodingKeyLookupError(
      CodingKeyLookupError::Case::UnexpectedLookupFailure,
      "Encoding called on KeyedContainer when ObjectId is nil, and there was no recorded lookup "
      "error for the path " +
          listForm(codingPath_)));
}

// Gives an empty optional when nothing stands at the slot. The kind of key picks the overload: an
// index reads a list element, a name a map entry.
CodingResult<std::optional<Value>> PlaitSingleValueEncodingContainer::readSlot() const {
  Document& doc = impl_->document();
  std::lock_guard hold(doc.lock());
  auto found = codingkey_->isIndex() ? doc.getUnlocked(*objectId_, codingkey_->indexValue())
                                     : doc.getUnlocked(*objectId_, codingkey_->stringValue());
  if (!found) return strata::unexpected(found.error());
  return *found;
}

CodingResult<void> PlaitSingleValueEncodingContainer::encodeNil() {
  PLAIT_CODING_TRY(entry());
  auto done = writeScalar(ScalarValue::Null(), {TypeOfPlaitValue::Kind::null}, ScalarValue::Null(),
                          impl_->cautiousWrite());
  // Set only on success, so a refused null leaves the state open for another write.
  if (done) impl_->setSingleValueWritten();
  return done;
}

CodingResult<void> PlaitSingleValueEncodingContainer::writeScalar(const ScalarValue& scalar,
                                                                  TypeOfPlaitValue kind,
                                                                  const std::any& value,
                                                                  bool compare) {
  Document& doc = impl_->document();
  const bool index = codingkey_->isIndex();
  // A map entry that holds exactly the scalar is left as it is; a list always gets a new element.
  if (compare || !index) {
    auto found = readSlot();
    if (!found) return strata::unexpected(found.error());
    if (compare) {
      if (auto refusal = kindRefusal(*found, kind, value, codingPath_))
        return strata::unexpected(*refusal);
    }
    if (!index && holdsExactly(*found, scalar)) return {};
  }
  auto done = index ? doc.insert(*objectId_, codingkey_->indexValue(), scalar)
                    : doc.put(*objectId_, codingkey_->stringValue(), scalar);
  if (!done) return strata::unexpected(done.error());
  return {};
}

CodingResult<void> PlaitSingleValueEncodingContainer::writeCounter(const Counter& counter) {
  // The counter's own state is read before any document lock is taken.
  if (counter.isBound()) return {};
  const std::int64_t own = counter.unboundStorage();
  auto found = readSlot();
  if (!found) return strata::unexpected(found.error());
  if (impl_->cautiousWrite()) {
    if (auto refusal = kindRefusal(*found, {TypeOfPlaitValue::Kind::counter}, std::any(counter),
                                   codingPath_)) {
      return strata::unexpected(*refusal);
    }
  }
  // The key is passed on unchanged, so an index still addresses a list position and is not turned
  // into text.
  return writeCounterValue(impl_->document(), *objectId_, *codingkey_, *found, own, codingPath_);
}

CodingResult<void> PlaitSingleValueEncodingContainer::writeText(const PlaitText& text) {
  auto found = readSlot();
  if (!found) return strata::unexpected(found.error());
  Document& doc = impl_->document();
  ObjId target = ObjId::ROOT();
  // An empty slot gets a new text object, and an existing one is reused under its own id. A stored
  // string "a" is neither, so it is refused even without cautiousWrite.
  if (!found->has_value()) {
    auto made = codingkey_->isIndex()
                    ? doc.putObject(*objectId_, codingkey_->indexValue(), ObjType::Text)
                    : doc.putObject(*objectId_, codingkey_->stringValue(), ObjType::Text);
    if (!made) return strata::unexpected(made.error());
    target = *made;
  } else if ((*found)->isObject() && (*found)->objType() == ObjType::Text) {
    target = (*found)->objId();
  } else {
    return strata::unexpected(textMismatch("Text object at ", codingPath_, **found));
  }
  PlaitText binding = text;  // copies share one instance: this binds the caller's value
  auto bound = binding.bind(impl_->documentPtr(), target);
  if (!bound) return strata::unexpected(CodingError(bound.error()));
  return {};
}

}  // namespace inkslate::plait
