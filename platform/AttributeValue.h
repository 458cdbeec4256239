#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace inkslate {

// An address carried by a link attribute, kept as the text it was given.
struct Url {
    std::string text;
    bool operator==(const Url&) const = default;

    // Accepts text as an address when it is not empty and holds no control character (C0,
    // DEL, C1, U+2028, U+2029) and no "<" or ">", which no address may carry unencoded.
    // Relative references are addresses too. Answers none for anything else.
    static std::optional<Url> parse(std::string_view text);
};

// The key of the standard link attribute; its value is a Url.
inline constexpr char linkAttributeKey[] = "link";

// Base of objects that a layer above attaches to a character (the editor's image views).
class AttachmentObject {
public:
    virtual ~AttachmentObject() = default;
};

// An attached object; two attachments are equal when they share the same object.
struct Attachment {
    std::shared_ptr<AttachmentObject> object;
    bool operator==(const Attachment&) const = default;
};

// One typed attribute value: Boolean, integer, double, text (UTF-8), address or attachment.
using AttributeValue = std::variant<bool, std::int64_t, double, std::string, Url, Attachment>;

// The attributes of one character, by key. Ordered so that equal maps compare and print alike.
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

// Typed reads that answer null when the key is absent or holds another type.
template <typename T>
const T* attributeAs(const Attributes& attributes, std::string_view key) {
    auto found = attributes.find(key);
    return found == attributes.end() ? nullptr : std::get_if<T>(&found->second);
}

}  // namespace inkslate
