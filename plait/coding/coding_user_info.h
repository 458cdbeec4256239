#pragma once
// CodingUserInfo: what a caller hands every encoder or decoder state of one encode or decode,
// for the values' own coding to read.

#include <any>
#include <map>
#include <string>

namespace inkslate::plait {

using CodingUserInfo = std::map<std::string, std::any>;

}  // namespace inkslate::plait
