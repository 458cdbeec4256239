#pragma once
// EncodingRecord: what one encode wrote into one map or list, which the cleanup after the encode
// keeps while deleting the rest: the map keys written, or the highest list index written.
// Every container writing into the same object shares its record, so two containers of one
// map (a value and the value it extends) keep each other's keys.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "plait/coding/encoding_container_type.h"
#include "plait/obj_id.h"

namespace inkslate::plait {

struct EncodingRecord {
  EncodingRecord(ObjId object, EncodingContainerType type)
      : object(std::move(object)), type(type) {}

  ObjId object;
  EncodingContainerType type = EncodingContainerType::Key;
  std::unordered_set<std::string> keysWritten;       // Key
  std::optional<std::uint64_t> highestIndexWritten;  // Index

  void recordIndex(std::uint64_t i) {
    if (!highestIndexWritten || *highestIndexWritten < i) highestIndexWritten = i;
  }
};

}  // namespace inkslate::plait
