/*
 * Walks a coding path from the document root, one key at a time, to the object a container or
 * value will work on. retrieveObjectId handles the keys before the last, creating missing maps and
 * lists unless the strategy is readonly, and passes the object it reached to retrieveObjectIdFrom,
 * which settles the last key by the container type. Each index goes through indexTest before it is
 * read on this walk. lookupPath uses the same walk in readonly mode and then reads the last key
 * itself. Failures return at once, with the path up to the failing key in most of their texts.
 */
#include "plait/coding/retrieve_object_id.h"

#include <limits>
#include <mutex>

#include "plait/document.h"

namespace inkslate::plait {
namespace {

using Case = CodingKeyLookupError::Case;
using Lookup = strata::expected<ObjId, CodingKeyLookupError>;

// List positions are counted in signed 64-bit integers elsewhere, while a key's index is unsigned,
// so the upper half of the unsigned range has to be refused explicitly.
constexpr auto kLargestIndex = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

CodingKeyLookupError docFailure(const DocError& e) {
  return CodingKeyLookupError::plaitDocError(e, e.errorDescription());
}

// Takes the position of a key, not a length: through = 1 lists the first two keys. It must be
// below the path's size.
std::string front(std::span<const AnyCodingKey> path, std::size_t through) {
  return listForm(path.first(through + 1));
}

// The length test an index must pass before it is read: within the list under readonly, at most
// one past its end otherwise. Indexes without a signed integer form are never valid.
std::optional<CodingKeyLookupError> indexTest(Document& doc, const ObjId& obj, std::uint64_t k,
                                              SchemaStrategy strategy) {
  const std::uint64_t length = doc.length(obj);
  const std::string ks = std::to_string(k);
  if (k > kLargestIndex) {
    return CodingKeyLookupError(Case::IndexOutOfBounds,
                                "Index value " + ks + " is beyond the largest index of a list.");
  }
  // Index 0 passes even for an empty list. With a length of 3, index 3 also passes under readonly;
  // if the read then finds nothing, the caller reports SchemaMissing and not an index error.
  if (k > 0 && length < k) {
    if (strategy == SchemaStrategy::readonly) {
      return CodingKeyLookupError(Case::IndexOutOfBounds,
                                  "Index value " + ks + " is beyond the length: " +
                                      std::to_string(length) + " and schema is read-only");
    }
    // The sum is compared so that no unsigned subtraction can wrap. With a length of 3, index 5 is
    // refused, since 4 is less than 5.
    if (length + 1 < k) {
      return CodingKeyLookupError(Case::IndexOutOfBounds,
                                  "Index value " + ks + " is too far beyond the length: " +
                                      std::to_string(length) + " to append a new item.");
    }
  }
  return std::nullopt;
}

DocResult<std::optional<Value>> read(Document& doc, const ObjId& obj, const AnyCodingKey& key) {
  return key.isIndex() ? doc.get(obj, key.indexValue()) : doc.get(obj, key.stringValue());
}

// A new empty map or list in the place of key: put under a map key, inserted at an index.
DocResult<ObjId> create(Document& doc, const ObjId& obj, const AnyCodingKey& key, ObjType type) {
  return key.isIndex() ? doc.insertObject(obj, key.indexValue(), type)
                       : doc.putObject(obj, key.stringValue(), type);
}

// The refusal of what the path's last key holds, by what was found and the kind of the key.
std::string mismatchText(const Value& found, bool lastIsIndex, const std::string& path) {
  if (found.isScalar()) {
    return "Path at " + path +
           " is an scalar value, which is not the List container that we expected.";
  }
  switch (found.objType()) {
    case ObjType::Map:
      return lastIsIndex ? "Path at " + path +
                               " is an object container, not the List container that we expected."
                         : "Container at " + path +
                               " is a Map container, not the List container that we expected.";
    case ObjType::List:
      return lastIsIndex ? "Path at " + path +
                               " is a list container, not the Object container that we expected."
                         : "Container at " + path +
                               " is a List container, not the object container that we expected.";
    case ObjType::Text:
      break;
  }
  return lastIsIndex ? "Path at " + path +
                           " is a Text object, which is not the List container that we expected."
                     : "Container at " + path +
                           " is a Text object, which is not the Object container expected.";
}

}  // namespace

Lookup retrieveObjectId(Document& doc, std::span<const AnyCodingKey> path,
                        EncodingContainerType containerType, SchemaStrategy strategy) {
  using T = EncodingContainerType;
  // Tested before anything else, so this strategy fails even for an empty path and touches nothing
  // in the document.
  if (strategy == SchemaStrategy::override) {
    return strata::unexpected(CodingKeyLookupError(Case::UnexpectedLookupFailure,
                                                   "Override strategy not yet implemented"));
  }
  // The root is a map, so an empty path suits only a keyed container. A list has no key to live
  // under, and a single value has no last key to be written to.
  if (path.empty()) {
    if (containerType == T::Key) return ObjId::ROOT();
    return strata::unexpected(CodingKeyLookupError(
        Case::InvalidIndexLookup, "An empty path refers to ROOT and is always a map."));
  }
  const bool readonly = strategy == SchemaStrategy::readonly;
  ObjId current = ObjId::ROOT();
  const std::size_t n = path.size();
  // Stops before the last key, whose treatment depends on the container type. For a path of one
  // key the loop does not run and the root is the holder.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const AnyCodingKey& key = path[i];
    if (key.isIndex()) {
      if (auto e = indexTest(doc, current, key.indexValue(), strategy))
        return strata::unexpected(*e);
    }
    auto found = read(doc, current, key);
    if (!found) return strata::unexpected(docFailure(found.error()));
    if (!found->has_value()) {
      if (readonly) {
        return strata::unexpected(CodingKeyLookupError(
            Case::SchemaMissing,
            "Nothing in schema exists at " + front(path, i) + " - look u returns nil"));
      }
      // The next key decides what a missing object must be, since it will be looked up inside it.
      // For the keys a, index 0, b in an empty document, a becomes a list because an index
      // follows, and its element 0 becomes a map because b follows.
      const ObjType type = path[i + 1].isIndex() ? ObjType::List : ObjType::Map;
      auto made = create(doc, current, key, type);
      if (!made) return strata::unexpected(docFailure(made.error()));
      current = *made;
      continue;
    }
    const Value& v = **found;
    // More keys follow at this point, so a scalar cannot be stepped into. It is reported and not
    // replaced, under createWhenNeeded as well; the same holds for a text object below.
    if (v.isScalar()) {
      return strata::unexpected(CodingKeyLookupError(
          Case::PathExtendsThroughScalar,
          "Path at " + front(path, i) +
              " is a single value, not a container - and the path has additional elements: " +
              listForm(path.subspan(i + 1)) + "."));
    }
    if (v.objType() == ObjType::Text) {
      return strata::unexpected(CodingKeyLookupError(
          Case::PathExtendsThroughText, "Path at " + front(path, i) +
                                            " is a Text object, which is not a container - and the "
                                            "path has additional elements: " +
                                            listForm(path.subspan(i + 1)) + "."));
    }
    current = v.objId();
  }
  // current now holds the last key, which is exactly the holder the second function expects.
  return retrieveObjectIdFrom(doc, path, current, containerType, strategy);
}

Lookup retrieveObjectIdFrom(Document& doc, std::span<const AnyCodingKey> path, const ObjId& holder,
                            EncodingContainerType containerType, SchemaStrategy strategy) {
  using T = EncodingContainerType;
  if (strategy == SchemaStrategy::override) {
    return strata::unexpected(CodingKeyLookupError(Case::UnexpectedLookupFailure,
                                                   "Override strategy not yet implemented"));
  }
  // This does not loop: for an empty path retrieveObjectId returns before it reaches its call to
  // this function.
  if (path.empty()) return retrieveObjectId(doc, path, containerType, strategy);
  // A single value needs only the object it will be written into, so the last key is neither read
  // nor range checked here. Callers asking for Value have to deal with a missing or out-of-range
  // last key themselves.
  if (containerType == T::Value) return holder;

  const AnyCodingKey& last = path.back();
  if (last.isIndex()) {
    if (auto e = indexTest(doc, holder, last.indexValue(), strategy)) return strata::unexpected(*e);
  }
  auto found = read(doc, holder, last);
  if (!found) return strata::unexpected(docFailure(found.error()));
  const std::string whole = listForm(path);
  if (!found->has_value()) {
    if (strategy == SchemaStrategy::readonly) {
      return strata::unexpected(CodingKeyLookupError(
          Case::SchemaMissing, "Nothing in schema exists at " + whole + " - look u returns nil"));
    }
    // Value has already returned above, so the type is Index or Key here and the choice between
    // list and map is complete.
    auto made = create(doc, holder, last, containerType == T::Index ? ObjType::List : ObjType::Map);
    if (!made) return strata::unexpected(docFailure(made.error()));
    return *made;
  }
  const Value& v = **found;
  // An existing object is reused only when its kind is the one asked for. Anything else, a text
  // object included, is a schema mismatch and stays as it is in the document.
  if (v.isObject() && ((v.objType() == ObjType::Map && containerType == T::Key) ||
                       (v.objType() == ObjType::List && containerType == T::Index))) {
    return v.objId();
  }
  return strata::unexpected(
      CodingKeyLookupError(Case::MismatchedSchema, mismatchText(v, last.isIndex(), whole)));
}

CodingResult<std::optional<ObjId>> lookupPath(Document& doc, std::string_view text) {
  auto keys = AnyCodingKey::parsePath(text);
  if (!keys) return strata::unexpected(keys.error());
  // Must come before keys->back() below, which needs at least one key. It also spares the Value
  // lookup, which refuses an empty path.
  if (keys->empty()) return ObjId::ROOT();
  // Asking for Value gives the holder of the last key. A gap earlier in the path is therefore an
  // error: with the keys a and b, a missing a fails with SchemaMissing, while a missing b under an
  // existing a gives an absent result.
  auto holder =
      retrieveObjectId(doc, *keys, EncodingContainerType::Value, SchemaStrategy::readonly);
  if (!holder) return strata::unexpected(holder.error());
  const AnyCodingKey& last = keys->back();
  DocResult<std::optional<Value>> found;
  if (last.isIndex()) {
    // One guard spans the length test and the read, so the list cannot change between them through
    // a writer that takes this lock.
    std::lock_guard guard(doc.lock());
    const std::uint64_t k = last.indexValue();
    const std::uint64_t length = doc.length(*holder);
    // The Value lookup did not test the last index, so it is done here. With a length of 3, index
    // 4 is refused, while index 3 is left to the read.
    if (length < k) {
      return strata::unexpected(CodingKeyLookupError(
          Case::IndexOutOfBounds, "Attempted to look up index " + std::to_string(k) +
                                      " from a list of size " + std::to_string(length) + "."));
    }
    found = doc.getUnlocked(*holder, k);
  } else {
    found = doc.get(*holder, last.stringValue());
  }
  if (!found) return strata::unexpected(found.error());
  // Any object counts, whether map, list or text; the caller has to check the kind if it matters.
  if (found->has_value() && (*found)->isObject()) return (*found)->objId();
  return std::optional<ObjId>();
}

}  // namespace inkslate::plait
