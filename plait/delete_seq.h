#pragma once
// DeleteSeq: length elements were deleted from a list or text starting at index.

#include <cstdint>

#include "plait/obj_id.h"

namespace inkslate::plait {

struct DeleteSeq {
  DeleteSeq(ObjId obj, std::uint64_t index, std::uint64_t length)
      : obj(std::move(obj)), index(index), length(length) {}

  ObjId obj;
  std::uint64_t index;
  std::uint64_t length;

  friend bool operator==(const DeleteSeq&, const DeleteSeq&) = default;
};

}  // namespace inkslate::plait
