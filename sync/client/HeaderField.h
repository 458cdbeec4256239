#pragma once

#include <QByteArray>

namespace inkslate::header_field {

// A field name as HTTP allows it: one or more token characters, nothing that could end the
// line or the name early.
bool isValidName(const QByteArray& name);
// A field value that cannot split the message: no CR, LF or NUL.
bool isValidValue(const QByteArray& value);
// Fields that frame the message, name its target or choose its encoding: only the transport
// sets them.
bool isTransportOwned(const QByteArray& name);

}  // namespace inkslate::header_field
