/*
 * A field write passes entry(), reads what the map holds under the key, decides from that whether
 * to refuse, skip or write, and only then records the key. The object and its record come from the
 * encoder state at construction and are shared with other containers on the same map. A refused or
 * failed write returns before its key is recorded. Nested containers differ: their key is recorded
 * when they are made, before anything is written through them.
 */
#include "plait/coding/plait_keyed_encoding_container.h"

#include <mutex>

#include "plait/coding/encoding_writes.h"
#include "plait/coding/plait_unkeyed_encoding_container.h"
#include "plait/counter.h"
#include "plait/plait_text.h"

namespace inkslate::plait {

// Index and name keys can meet in one entry: index 3 and the name "3" both give "3".
std::string keyText(const AnyCodingKey& key) {
  return key.isIndex() ? std::to_string(key.indexValue()) : key.stringValue();
}

PlaitKeyedEncodingContainer::PlaitKeyedEncodingContainer(std::shared_ptr<PlaitEncoderImpl> impl,
                                                         std::vector<AnyCodingKey> path,
                                                         const std::optional<ObjId>& holder)
    : impl_(std::move(impl)), codingPath_(std::move(path)) {
  auto target = impl_->establish(codingPath_, EncodingContainerType::Key, holder,
                                 "Establishing Keyed Encoding Container");
  objectId_ = std::move(target.objectId);
  // The record is owned by the state's shared data, which impl_ keeps alive, so the raw pointer
  // lasts as long as this container. It stays null when the path did not resolve.
  record_ = target.record;
  lookupError_ = std::move(target.lookupError);
  pending_ = target.pending;
}

CodingResult<void> PlaitKeyedEncodingContainer::entry() const {
  if (objectId_) return {};
  if (lookupError_) {
    // Marks the kept error as raised, so finish() does not report the same failure again.
    // lookupError_ itself stays, so later writes return it too.
    impl_->lookupErrorRaised(pending_);
    return strata::unexpected(*lookupError_);
  }
  return strata::unexpected(CodingKeyLookupError(
      CodingKeyLookupError::Case::UnexpectedLookupFailure,
      "Encoding called on KeyedContainer when ObjectId is nil, and there was no recorded lookup "
      "error for the path " +
          listForm(codingPath_)));
}

CodingError PlaitKeyedEncodingContainer::refuseFloat(double value, bool isFloat,
                                                     const AnyCodingKey& key) const {
  const std::string text =
      isFloat ? "Unable to encode Float." + nonFiniteText(value) + " directly in Plait."
              : "Unable to encode Double." + nonFiniteText(value) + " at " + listForm(codingPath_) +
                    " into an Plait F64.";
  // The value arrives widened to double; casting it back lets the error carry the type the caller
  // encoded, and infinities and NaN survive the cast.
  std::any carried = isFloat ? std::any(static_cast<float>(value)) : std::any(value);
  return EncodingError::invalidValue(std::move(carried), {appending(codingPath_, key), text});
}

// Gives an empty optional when the key has no entry. objectId_ is dereferenced unchecked, so
// entry() must have passed.
CodingResult<std::optional<Value>> PlaitKeyedEncodingContainer::readEntry(
    const std::string& key) const {
  Document& doc = impl_->document();
  std::lock_guard hold(doc.lock());
  auto found = doc.getUnlocked(*objectId_, key);
  if (!found) return strata::unexpected(found.error());
  return *found;
}

// Must file the same text the entry was put under, or the cleanup would delete what was just
// written.
void PlaitKeyedEncodingContainer::recordKey(const AnyCodingKey& key) {
  record_->keysWritten.insert(keyText(key));
}

CodingResult<void> PlaitKeyedEncodingContainer::encodeNil(const AnyCodingKey& key) {
  PLAIT_CODING_TRY(entry());
  return putScalar(ScalarValue::Null(), std::nullopt, std::any(), key);
}

CodingResult<void> PlaitKeyedEncodingContainer::putScalar(const ScalarValue& scalar,
                                                          std::optional<TypeOfPlaitValue> compare,
                                                          const std::any& value,
                                                          const AnyCodingKey& key) {
  const std::string text = keyText(key);
  auto found = readEntry(text);
  if (!found) return strata::unexpected(found.error());
  // Refusing before the put leaves the entry untouched: with cautiousWrite, an integer 5 over a
  // stored string "5" ends here.
  if (compare) {
    if (auto refusal = kindRefusal(*found, *compare, value, codingPath_))
      return strata::unexpected(*refusal);
  }
  if (!holdsExactly(*found, scalar))
    PLAIT_CODING_TRY(impl_->document().put(*objectId_, text, scalar));
  // Recorded even when the put was skipped: a stored 5 encoded again as 5 must still survive the
  // cleanup.
  recordKey(key);
  return {};
}

CodingResult<void> PlaitKeyedEncodingContainer::writeScalar(const ScalarValue& scalar,
                                                            TypeOfPlaitValue kind, std::any value,
                                                            const AnyCodingKey& key,
                                                            std::optional<CodingError> refusal) {
  if (refusal) return strata::unexpected(*refusal);
  return putScalar(scalar, impl_->cautiousWrite() ? std::optional(kind) : std::nullopt, value, key);
}

CodingResult<void> PlaitKeyedEncodingContainer::writeCounter(const Counter& counter,
                                                             const AnyCodingKey& key) {
  // The counter's own state is read before any document lock is taken.
  const bool bound = counter.isBound();
  const std::int64_t own = counter.unboundStorage();
  const std::string text = keyText(key);
  auto found = readEntry(text);
  if (!found) return strata::unexpected(found.error());
  if (impl_->cautiousWrite()) {
    if (auto refusal = kindRefusal(*found, {TypeOfPlaitValue::Kind::counter}, std::any(counter),
                                   codingPath_)) {
      return strata::unexpected(*refusal);
    }
  }
  // A bound counter puts nothing, yet its key is recorded below so the cleanup keeps the entry.
  // For an unbound one, passing the text makes index key 3 address the map entry "3".
  if (!bound) {
    PLAIT_CODING_TRY(writeCounterValue(impl_->document(), *objectId_, AnyCodingKey(text), *found,
                                       own, codingPath_));
  }
  recordKey(key);
  return {};
}

CodingResult<void> PlaitKeyedEncodingContainer::writeText(const PlaitText& text,
                                                          const AnyCodingKey& key) {
  const std::string k = keyText(key);
  auto found = readEntry(k);
  if (!found) return strata::unexpected(found.error());
  Document& doc = impl_->document();
  ObjId target = ObjId::ROOT();
  if (!found->has_value()) {
    auto made = doc.putObject(*objectId_, k, ObjType::Text);
    if (!made) return strata::unexpected(made.error());
    target = *made;
  } else if ((*found)->isObject() && (*found)->objType() == ObjType::Text) {
    target = (*found)->objId();
  } else {
    // Any other entry, a stored null included, is refused whether or not cautiousWrite is set.
    return strata::unexpected(
        textMismatch("Text Encoding on KeyedContainer at ", codingPath_, **found));
  }
  PlaitText binding = text;  // copies share one instance: this binds the caller's value
  PLAIT_CODING_TRY(binding.bind(impl_->documentPtr(), target));
  recordKey(key);
  return {};
}

PlaitKeyedEncodingContainer PlaitKeyedEncodingContainer::nestedContainer(const AnyCodingKey& key) {
  // Without a record this container's path did not resolve; objectId_ is then empty too, so the
  // new container has no holder to start from.
  if (record_) recordKey(key);
  return PlaitKeyedEncodingContainer(impl_, appending(codingPath_, key), objectId_);
}

PlaitUnkeyedEncodingContainer PlaitKeyedEncodingContainer::nestedUnkeyedContainer(
    const AnyCodingKey& key) {
  if (record_) recordKey(key);
  return PlaitUnkeyedEncodingContainer(impl_, appending(codingPath_, key), objectId_);
}

}  // namespace inkslate::plait
