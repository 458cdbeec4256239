// The decoder state's container requests and the non-template parts of the three decoding
// containers.
#include <limits>
#include <mutex>

#include "plait/canonical_text.h"
#include "plait/coding/plait_keyed_decoding_container.h"
#include "plait/coding/plait_keyed_encoding_container.h"
#include "plait/coding/plait_single_value_decoding_container.h"
#include "plait/coding/plait_unkeyed_decoding_container.h"
#include "plait/coding/retrieve_object_id.h"

namespace inkslate::plait {
namespace {

// The map or list at path must be one: otherwise the mismatch naming what it is.
CodingResult<ObjId> objectOfType(Document& doc, const std::vector<AnyCodingKey>& path,
                                 EncodingContainerType type, ObjType expected) {
  auto found = retrieveObjectId(doc, path, type, SchemaStrategy::readonly);
  if (!found) return strata::unexpected(found.error());
  // The requested container type only steers the lookup; the object found is asked for its own
  // type, so that a list is not read as a map or the other way round.
  auto kind = doc.objectType(*found);
  if (!kind) return strata::unexpected(kind.error());
  if (*kind != expected) {
    return strata::unexpected(DecodingError::typeMismatch(
        "Dictionary<String, Value>",
        {path, "ObjectId " + found->debugDescription() + " returned an type of " +
                   debugDescription(*kind) + "."}));
  }
  return *found;
}

// The tail follows the value directly and therefore starts with its own punctuation, as in ", but
// it wasn't a `.counter`.".
std::string expectedFrom(const std::string& type, const Value& found, const std::string& tail) {
  return "Expected to decode " + type + " from " + found.debugDescription() + tail;
}

}  // namespace

// ---- PlaitDecoderImpl ----

CodingResult<PlaitKeyedDecodingContainer> PlaitDecoderImpl::container() const {
  auto map = objectOfType(*doc_, codingPath_, EncodingContainerType::Key, ObjType::Map);
  if (!map) return strata::unexpected(map.error());
  return PlaitKeyedDecodingContainer(*this, *map);
}

CodingResult<PlaitUnkeyedDecodingContainer> PlaitDecoderImpl::unkeyedContainer() const {
  auto list = objectOfType(*doc_, codingPath_, EncodingContainerType::Index, ObjType::List);
  if (!list) return strata::unexpected(list.error());
  // The length is taken once, here. Elements appended after this point are not visited by the
  // container, and readElement has to cope with a list that has become shorter.
  const std::uint64_t length = doc_->length(*list);
  // A length past the signed range cannot be counted through: the elements there stay unread.
  const auto count = static_cast<std::int64_t>(
      std::min<std::uint64_t>(length, std::numeric_limits<std::int64_t>::max()));
  return PlaitUnkeyedDecodingContainer(*this, *list, count);
}

CodingResult<PlaitSingleValueDecodingContainer> PlaitDecoderImpl::singleValueContainer() const {
  // For a single value the lookup yields the object that holds the entry, not the entry itself;
  // the last key of the path then selects the entry inside it.
  auto holder =
      retrieveObjectId(*doc_, codingPath_, EncodingContainerType::Value, SchemaStrategy::readonly);
  if (!holder) return strata::unexpected(holder.error());
  const AnyCodingKey& last = codingPath_.back();
  // Held to the end of the function, so the entry and, for a text, its content are read under one
  // lock.
  std::lock_guard hold(doc_->lock());
  auto found = last.isIndex() ? doc_->getUnlocked(*holder, last.indexValue())
                              : doc_->getUnlocked(*holder, last.stringValue());
  if (!found) return strata::unexpected(found.error());
  // A missing entry becomes a null value instead of an error, unlike in the keyed container's
  // readEntry. A type that accepts null can thus decode from an absent entry, while the others
  // fail later with a type mismatch.
  if (!found->has_value()) {
    return PlaitSingleValueDecodingContainer(*this, Value::Scalar(ScalarValue::Null()), *holder);
  }
  const Value& v = **found;
  // A text object is handed on as its content in a String scalar, paired with the text's own id
  // instead of the holder's. decodeText depends on both halves of this exchange.
  if (v.isObject() && v.objType() == ObjType::Text) {
    auto text = doc_->text(v.objId());
    if (!text) return strata::unexpected(text.error());
    return PlaitSingleValueDecodingContainer(*this, Value::Scalar(ScalarValue::String(*text)),
                                             v.objId());
  }
  // Everything else keeps the holder's id, which decodeCounter needs together with the last key to
  // bind a counter.
  return PlaitSingleValueDecodingContainer(*this, v, *holder);
}

// ---- PlaitKeyedDecodingContainer ----

PlaitKeyedDecodingContainer::PlaitKeyedDecodingContainer(PlaitDecoderImpl impl, ObjId objectId)
    : impl_(std::move(impl)), objectId_(std::move(objectId)) {
  // A snapshot of the names: allKeys and contains answer from it, whereas readEntry asks the
  // document again. If the map changes in between, contains can report a key that readEntry no
  // longer finds.
  keys_ = impl_.document()->keys(objectId_);
}

std::vector<AnyCodingKey> PlaitKeyedDecodingContainer::allKeys() const {
  return {keys_.begin(), keys_.end()};
}

bool PlaitKeyedDecodingContainer::contains(const AnyCodingKey& key) const {
  const std::string text = keyText(key);
  // A linear scan, since the names are matched with canonicallyEqual and not by plain string
  // equality; the cost grows with the number of keys in the map.
  for (const std::string& k : keys_) {
    if (canonicallyEqual(k, text)) return true;
  }
  return false;
}

// Keeps three outcomes apart: a read that fails passes on the document's error, an absent key
// gives keyNotFound, and a stored null is returned as an ordinary value.
CodingResult<Value> PlaitKeyedDecodingContainer::readEntry(const AnyCodingKey& key) const {
  const std::string text = keyText(key);
  Document& doc = *impl_.document();
  std::lock_guard hold(doc.lock());
  auto found = doc.getUnlocked(objectId_, text);
  if (!found) return strata::unexpected(found.error());
  if (!found->has_value()) {
    return strata::unexpected(DecodingError::keyNotFound(
        key, {codingPath(),
              "No value associated with key " + key.description() + " (\"" + text + "\")."}));
  }
  return **found;
}

CodingResult<bool> PlaitKeyedDecodingContainer::decodeNil(const AnyCodingKey& key) const {
  auto entry = readEntry(key);
  if (!entry) return strata::unexpected(entry.error());
  // True only for a stored null. An absent key has already left as keyNotFound above, so a caller
  // that treats absence as nil must test contains first or handle that error.
  return *entry == Value::Scalar(ScalarValue::Null());
}

DecodingError PlaitKeyedDecodingContainer::mismatch(const std::string& type, const Value& found,
                                                    const AnyCodingKey& key) const {
  // The key is appended to the container's path, so the error points at the entry; specialMismatch
  // below reports the container's path alone.
  return DecodingError::typeMismatch(
      type, {appending(codingPath(), key), "Expected to decode " + type + " but found " +
                                               found.debugDescription() + " instead."});
}

DecodingError PlaitKeyedDecodingContainer::specialMismatch(const std::string& type,
                                                           const Value& found,
                                                           const std::string& tail) const {
  return DecodingError::typeMismatch(type, {codingPath(), expectedFrom(type, found, tail)});
}

DecodingError PlaitKeyedDecodingContainer::corrupted(const std::string& number,
                                                     const std::string& type,
                                                     const AnyCodingKey& key) const {
  return DecodingError::dataCorrupted(
      {appending(codingPath(), key),
       "Parsed Plait number <" + number + "> does not fit in " + type + "."});
}

CodingResult<Counter> PlaitKeyedDecodingContainer::bindCounter(const AnyCodingKey& key) const {
  // A counter is bound to its place, the map and the key, and not to the number read. The key is
  // rebuilt from its text because map entries are addressed by name, also when the caller passed
  // an index key.
  auto c = Counter::make(impl_.document(), objectId_, AnyCodingKey(keyText(key)));
  if (!c) return strata::unexpected(CodingError(c.error()));
  return *c;
}

CodingResult<PlaitText> PlaitKeyedDecodingContainer::bindText(const ObjId& text) const {
  // A text is an object of its own, so its id is enough and no key is needed, in contrast to
  // bindCounter.
  auto t = PlaitText::make(impl_.document(), text);
  if (!t) return strata::unexpected(CodingError(t.error()));
  return *t;
}

CodingResult<PlaitKeyedDecodingContainer> PlaitKeyedDecodingContainer::nestedContainer(
    const AnyCodingKey& key) const {
  return impl_.child(key).container();
}

CodingResult<PlaitUnkeyedDecodingContainer> PlaitKeyedDecodingContainer::nestedUnkeyedContainer(
    const AnyCodingKey& key) const {
  return impl_.child(key).unkeyedContainer();
}

// ---- PlaitSingleValueDecodingContainer ----

DecodingError PlaitSingleValueDecodingContainer::basicMismatch(const std::string& type) const {
  // Names the kind of the value rather than printing the value, as the mismatch errors of the
  // other two containers do.
  return DecodingError::typeMismatch(
      type, {codingPath(), "Expected to decode " + type + " but found " +
                               TypeOfPlaitValue::fromValue(value_).description() + " instead."});
}

DecodingError PlaitSingleValueDecodingContainer::specialMismatch(const std::string& type,
                                                                 const std::string& tail) const {
  return DecodingError::typeMismatch(type, {codingPath(), expectedFrom(type, value_, tail)});
}

DecodingError PlaitSingleValueDecodingContainer::outOfRange(const std::string& number,
                                                            const std::string& type) const {
  return DecodingError::dataCorrupted(
      {codingPath(), "Parsed Plait number <" + number + "> does not fit in " + type + "."});
}

CodingResult<Counter> PlaitSingleValueDecodingContainer::decodeCounter() const {
  // Has to come before the use of back() below, which is undefined on an empty path.
  if (codingPath().empty()) {
    return strata::unexpected(DecodingError::keyNotFound(
        std::nullopt,
        {codingPath(), "coding path doesn't have a final key to decode into a counter"}));
  }
  // An absent entry arrives here as null, so it is reported as a type mismatch and not as a
  // missing key.
  if (!isScalarOf(ScalarValue::Kind::Counter)) {
    return strata::unexpected(specialMismatch("Counter", ", but it wasn't a `.counter`."));
  }
  auto c = Counter::make(impl_.document(), objectId_, codingPath().back());
  if (!c) return strata::unexpected(CodingError(c.error()));
  return *c;
}

CodingResult<PlaitText> PlaitSingleValueDecodingContainer::decodeText() const {
  // A text object passes as a String because singleValueContainer has swapped in its content;
  // objectId_ is then the id of the text itself, which make needs.
  if (!isScalarOf(ScalarValue::Kind::String)) {
    return strata::unexpected(specialMismatch("PlaitText", ", but it wasn't `.text`."));
  }
  auto t = PlaitText::make(impl_.document(), objectId_);
  if (!t) return strata::unexpected(CodingError(t.error()));
  return *t;
}

// ---- PlaitUnkeyedDecodingContainer ----

CodingResult<Value> PlaitUnkeyedDecodingContainer::readElement(const std::string& type) const {
  // With a count of 3, positions 0 to 2 are read and position 3 is the end. Reading does not
  // advance currentIndex_; that is left to the caller once the element has been accepted.
  if (!count_ || currentIndex_ >= *count_) {
    return strata::unexpected(
        DecodingError::valueNotFound(type, {{indexKey()}, "Unkeyed container is at end."}));
  }
  Document& doc = *impl_.document();
  std::lock_guard hold(doc.lock());
  auto found = doc.getUnlocked(objectId_, static_cast<std::uint64_t>(currentIndex_));
  if (!found) return strata::unexpected(found.error());
  // Reached when the list has lost elements since the count was taken: the position is below the
  // count, yet nothing is there.
  if (!found->has_value()) {
    return strata::unexpected(DecodingError::valueNotFound(
        type, {codingPath(), "Cannot get nested keyed container -- unkeyed container is at end."}));
  }
  return **found;
}

CodingResult<bool> PlaitUnkeyedDecodingContainer::decodeNil() {
  auto element = readElement("Never");
  if (!element) return strata::unexpected(element.error());
  // Anything but null stays unconsumed, so that the next decode call reads the same element. Only
  // a null moves the position on; advancing in both cases would skip a real value.
  if (*element != Value::Scalar(ScalarValue::Null())) return false;
  ++currentIndex_;
  return true;
}

DecodingError PlaitUnkeyedDecodingContainer::mismatch(const std::string& type,
                                                      const Value& found) const {
  // The element's index joins the path, so a failure at position 2 of a list is reported at that
  // element and not at the list.
  return DecodingError::typeMismatch(
      type, {appending(codingPath(), indexKey()), "Expected to decode " + type + " but found " +
                                                      found.debugDescription() + " instead."});
}

DecodingError PlaitUnkeyedDecodingContainer::specialMismatch(const std::string& type,
                                                             const Value& found,
                                                             const std::string& tail) const {
  return DecodingError::typeMismatch(type, {codingPath(), expectedFrom(type, found, tail)});
}

DecodingError PlaitUnkeyedDecodingContainer::corrupted(const std::string& text) const {
  return DecodingError::dataCorrupted({appending(codingPath(), indexKey()), text});
}

CodingResult<Counter> PlaitUnkeyedDecodingContainer::bindCounter() const {
  // Bound to the list and the key of the current position, so it has to be called before the
  // position moves past the counter.
  auto c = Counter::make(impl_.document(), objectId_, indexKey());
  if (!c) return strata::unexpected(CodingError(c.error()));
  return *c;
}

CodingResult<PlaitText> PlaitUnkeyedDecodingContainer::bindText(const ObjId& text) const {
  auto t = PlaitText::make(impl_.document(), text);
  if (!t) return strata::unexpected(CodingError(t.error()));
  return *t;
}

CodingResult<PlaitKeyedDecodingContainer> PlaitUnkeyedDecodingContainer::nestedContainer() {
  // Advances only on success: after a mismatch the caller can try the same element as another
  // type. count_ is not consulted here; past the end it is the lookup of the child path that has
  // to fail.
  auto c = impl_.child(indexKey()).container();
  if (c) ++currentIndex_;
  return c;
}

CodingResult<PlaitUnkeyedDecodingContainer>
PlaitUnkeyedDecodingContainer::nestedUnkeyedContainer() {
  // The same rule as in nestedContainer: a failed request leaves the position where it was.
  auto c = impl_.child(indexKey()).unkeyedContainer();
  if (c) ++currentIndex_;
  return c;
}

}  // namespace inkslate::plait
