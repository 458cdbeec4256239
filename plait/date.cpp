/*
 * Formats a time as UTC text: the seconds are limited to a fixed range, split into days and
 * seconds of the day, and the days turned into a calendar date.
 */
#include "plait/date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace inkslate::plait {
namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the start to 1 March of year 0, so a leap day ends its year. Day 0 gives era 4, yoe 369,
  // doy 306 and mp 10, hence 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string Date::description() const {
  // Far beyond any calendar use; keeps the arithmetic below in range.
  constexpr double kLimit = 1e15;
  double t = std::isnan(timeIntervalSince1970) ? 0 : std::floor(timeIntervalSince1970);
  t = std::fmax(-kLimit, std::fmin(kLimit, t));
  const auto secs = static_cast<std::int64_t>(t);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates toward zero: -1 second gives day 0 and remainder -1, corrected to day -1
  // and 86399, that is 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld +0000",
                static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

}  // namespace inkslate::plait
