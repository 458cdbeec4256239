#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QTextFormat>
#include <QVariant>

#include "platform/AttributeValue.h"

namespace inkslate {

// Carries attributed-text attributes inside QTextDocument formats. Every attribute key gets a
// user property of its own (stable for the life of the process, the same on every thread) and
// every value a QVariant of the matching type, so a format holds exactly the attributes given
// to it and nothing is lost on the way back. Display properties (fonts, colours) never enter a
// document.
namespace formatattributes {

// The object type that U+FFFC characters holding an attachment carry, so the layout hands
// them to the image handler.
inline constexpr int imageObjectType = QTextFormat::UserObject + 1;

// The user property that stands for key.
int propertyId(std::string_view key);
// The key a user property stands for; none for properties that are not attributes.
std::optional<std::string> key(int propertyId);

QVariant toVariant(const AttributeValue& value);
std::optional<AttributeValue> fromVariant(const QVariant& variant);

// The attributes held by a format.
Attributes attributes(const QTextFormat& format);
// Removes every attribute property (and the object type) from the format.
void clear(QTextFormat& format);
// Sets the properties of attributes on the format; an attachment value makes the format an
// image object.
void set(QTextFormat& format, const Attributes& attributes);

}  // namespace formatattributes
}  // namespace inkslate
