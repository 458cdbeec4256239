#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace inkslate {

// The content type of an image file, judged by its name's extension (case ignored) as the
// desktop's file type table would: the type's MIME type, or "image/" and the lower-cased
// extension for an image type that has none. Nothing for a name whose extension is no image.
std::optional<std::string> imageContentType(std::string_view fileName);

}  // namespace inkslate
