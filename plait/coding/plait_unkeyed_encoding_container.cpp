/*
 * Writes elements into one list of the document, with count_ as the place of the next one. The
 * constructor resolves the list and keeps either its id or the lookup error, which entry() later
 * returns to the writer. The insert and write methods put a value at count_ but do not move it;
 * the caller does that through advance() once the write succeeded, which also records the index
 * for the cleanup. Nested containers resolve against this list's id and advance it as soon as they
 * are made.
 */
#include "plait/coding/plait_unkeyed_encoding_container.h"

#include <limits>
#include <mutex>

#include "plait/coding/encoding_writes.h"
#include "plait/coding/plait_keyed_encoding_container.h"
#include "plait/counter.h"
#include "plait/plait_text.h"

namespace inkslate::plait {

PlaitUnkeyedEncodingContainer::PlaitUnkeyedEncodingContainer(std::shared_ptr<PlaitEncoderImpl> impl,
                                                             std::vector<AnyCodingKey> path,
                                                             const std::optional<ObjId>& holder)
    : impl_(std::move(impl)), codingPath_(std::move(path)) {
  // A constructor has no result to return, so the outcome is stored here and a failed lookup
  // surfaces at the first write.
  auto target = impl_->establish(codingPath_, EncodingContainerType::Index, holder,
                                 "Established Unkeyed Encoding Container");
  objectId_ = std::move(target.objectId);
  record_ = target.record;
  lookupError_ = std::move(target.lookupError);
  pending_ = target.pending;
}

// Must pass before a method dereferences objectId_ or record_. When it returns the stored lookup
// error it also tells the encoder state, by pending_, that this error has now been raised.
CodingResult<void> PlaitUnkeyedEncodingContainer::entry() const {
  if (!objectId_) {
    if (lookupError_) {
      impl_->lookupErrorRaised(pending_);
      return strata::unexpected(*lookupError_);
    }
    return strata::unexpected(CodingKeyLookupError(
        CodingKeyLookupError::Case::UnexpectedLookupFailure,
        "Encoding called on UnkeyedContainer when ObjectId is nil, and there was no recorded "
        "lookup error for the path " +
            listForm(codingPath_)));
  }
  // advance() computes index + 1 in a signed 64-bit count. Refusing the write at the largest value
  // keeps that addition from overflowing.
  if (count_ == std::numeric_limits<std::int64_t>::max()) {
    return strata::unexpected(EncodingError::invalidValue(
        count_,
        {codingPath_, "The list at " + listForm(codingPath_) + " cannot take more elements."}));
  }
  return {};
}

// The two layers mean different things: an error is a failed document read, an empty optional is a
// list with nothing at count_. objectId_ is dereferenced unchecked, so callers come through
// entry() first.
CodingResult<std::optional<Value>> PlaitUnkeyedEncodingContainer::readElement() const {
  auto found = impl_->document().get(*objectId_, static_cast<std::uint64_t>(count_));
  if (!found) return strata::unexpected(found.error());
  return *found;
}

// Takes the index that was just written, so after index 4 the count is 5. An index that is not
// recorded here is not known to the cleanup as written, and its element could be trimmed. record_
// is used without a null test, so the list must have resolved.
void PlaitUnkeyedEncodingContainer::advance(std::uint64_t i) {
  record_->recordIndex(i);
  count_ = static_cast<std::int64_t>(i) + 1;
}

// Inserting shifts older elements back instead of overwriting them. Writing x and y into a list
// holding a, b gives x, a, b and then x, y, a, b; the highest recorded index is 1, so the cleanup
// leaves x, y. A cautious write first compares kinds with the element that would be pushed back
// and inserts nothing when refused.
CodingResult<void> PlaitUnkeyedEncodingContainer::insertScalar(const ScalarValue& scalar,
                                                               TypeOfPlaitValue kind) {
  if (impl_->cautiousWrite()) {
    auto found = readElement();
    if (!found) return strata::unexpected(found.error());
    if (auto refusal = kindRefusal(*found, kind, scalar, codingPath_))
      return strata::unexpected(*refusal);
  }
  PLAIT_CODING_TRY(
      impl_->document().insert(*objectId_, static_cast<std::uint64_t>(count_), scalar));
  return {};
}

CodingResult<void> PlaitUnkeyedEncodingContainer::writeCounter(const Counter& counter) {
  // The counter's own state is read before any document lock is taken.
  const bool bound = counter.isBound();
  const std::int64_t own = counter.unboundStorage();
  // The outer optional says whether the element has been read yet, the inner one whether the list
  // holds anything there. This lets the cautious check hand its read on, so the element is not
  // read twice.
  std::optional<std::optional<Value>> element;
  if (impl_->cautiousWrite()) {
    const std::int64_t current = counter.readValue();
    auto found = readElement();
    if (!found) return strata::unexpected(found.error());
    if (auto refusal =
            kindRefusal(*found, {TypeOfPlaitValue::Kind::counter}, current, codingPath_)) {
      return strata::unexpected(*refusal);
    }
    element = *found;
  }
  // A bound counter reports success without writing, and encode() still advances past the index.
  // The cautious check above comes first, so a mismatched element is refused for bound counters
  // too.
  if (bound) return {};
  if (!element) {
    auto found = readElement();
    if (!found) return strata::unexpected(found.error());
    element = *found;
  }
  return writeCounterValue(impl_->document(), *objectId_,
                           AnyCodingKey::index(static_cast<std::uint64_t>(count_)), *element, own,
                           codingPath_);
}

CodingResult<void> PlaitUnkeyedEncodingContainer::writeText(const PlaitText& text) {
  auto found = readElement();
  if (!found) return strata::unexpected(found.error());
  // ROOT is only a starting value: each branch below either replaces it or returns, so the text is
  // not bound to the root.
  ObjId target = ObjId::ROOT();
  if (!found->has_value()) {
    auto made = impl_->document().insertObject(*objectId_, static_cast<std::uint64_t>(count_),
                                               ObjType::Text);
    if (!made) return strata::unexpected(made.error());
    target = *made;
  } else if ((*found)->isObject() && (*found)->objType() == ObjType::Text) {
    target = (*found)->objId();
  } else {
    return strata::unexpected(
        textMismatch("Text Encoding on KeyedContainer at ", codingPath_, **found));
  }
  PlaitText binding = text;  // copies share one instance: this binds the caller's value
  auto bound = binding.bind(impl_->documentPtr(), target);
  if (!bound) return strata::unexpected(CodingError(bound.error()));
  return {};
}

// A nested container takes the element at count as its own and the list moves on past it, as
// for any other element: left at count, the next element would be inserted in front of the
// nested object and the cleanup would trim the object away, and a second nested container would
// write into the first one's object.
PlaitKeyedEncodingContainer PlaitUnkeyedEncodingContainer::nestedContainer() {
  const auto i = static_cast<std::uint64_t>(count_);
  PlaitKeyedEncodingContainer nested(impl_, appending(codingPath_, AnyCodingKey::index(i)),
                                     objectId_);
  // If the nested container did not resolve, count_ stays at i and the next write uses the same
  // index.
  if (objectId_ && nested.objectId()) advance(i);
  return nested;
}

// With count_ at 2 the nested list gets this path plus index 2, this container moves on to 3, and
// the nested one starts counting its own elements at 0.
PlaitUnkeyedEncodingContainer PlaitUnkeyedEncodingContainer::nestedUnkeyedContainer() {
  const auto i = static_cast<std::uint64_t>(count_);
  PlaitUnkeyedEncodingContainer nested(impl_, appending(codingPath_, AnyCodingKey::index(i)),
                                       objectId_);
  if (objectId_ && nested.objectId_) advance(i);
  return nested;
}

}  // namespace inkslate::plait
