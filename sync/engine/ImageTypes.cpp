/*
 * Looks up the text after a file name's last dot, lower-cased, in a fixed table and answers with
 * the entry's MIME type or one built from the extension.
 */
#include "sync/engine/ImageTypes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace inkslate {

namespace {

struct ImageType {
    std::string_view extension;
    std::string_view mimeType;  // empty: the type has no MIME type of its own
};

// The image types of the desktop's table; OpenEXR has no registered MIME type.
constexpr std::array<ImageType, 17> imageTypes = {{
    {"avif", "image/avif"},  {"bmp", "image/bmp"},   {"exr", ""},           {"gif", "image/gif"},
    {"heic", "image/heic"},  {"heif", "image/heif"}, {"ico", "image/vnd.microsoft.icon"},
    {"jpe", "image/jpeg"},   {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"},
    {"svg", "image/svg+xml"}, {"tga", "image/x-tga"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"webp", "image/webp"},  {"xbm", "image/x-xbitmap"},
}};

}  // namespace

std::optional<std::string> imageContentType(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // Only the text after the last dot counts: "scan.png.JPG" gives "JPG". A name ending in a dot
    // gives an empty extension, which matches no entry.
    std::string extension(fileName.substr(dot + 1));
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that bytes beyond ASCII can have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = std::find_if(imageTypes.begin(), imageTypes.end(),
                                    [&](const ImageType& type) { return type.extension == extension; });
    if (found == imageTypes.end()) return std::nullopt;
    // "a.EXR" gives "image/exr".
    if (found->mimeType.empty()) return "image/" + extension;
    return std::string(found->mimeType);
}

}  // namespace inkslate
