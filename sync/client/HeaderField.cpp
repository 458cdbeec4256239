/*
 * Character checks that keep a header field from breaking the message it is written into. Both the
 * request writer and the response parser use them.
 */
#include "sync/client/HeaderField.h"

#include <cstring>

namespace inkslate::header_field {

namespace {

bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr also finds the terminating NUL of its string, so NUL has to be ruled out first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool isValidName(const QByteArray& name) {
    if (name.isEmpty()) return false;
    for (char c : name) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

bool isValidValue(const QByteArray& value) {
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool isTransportOwned(const QByteArray& name) {
    // Compared without case, so "HOST" and "Host" both match.
    for (const char* owned : {"host", "content-length", "transfer-encoding", "connection", "accept-encoding"}) {
        if (name.compare(owned, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace inkslate::header_field
