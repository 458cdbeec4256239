#pragma once
// Date: a point in time as seconds since 1970-01-01 00:00:00 UTC.

#include <string>

namespace inkslate::plait {

struct Date {
  double timeIntervalSince1970 = 0;

  // "2024-05-01 12:00:00 +0000": UTC, the seconds rounded down.
  std::string description() const;

  friend bool operator==(const Date&, const Date&) = default;
};

}  // namespace inkslate::plait
