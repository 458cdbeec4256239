#pragma once
// KeyValue: one entry of a map, its key and its winning value.

#include <string>

#include "plait/value.h"

namespace inkslate::plait::bridge {

struct KeyValue {
  std::string key;
  Value value;

  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

}  // namespace inkslate::plait::bridge
