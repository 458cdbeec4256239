#pragma once

#include <QByteArray>

#include <string>

namespace inkslate {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: the digest form of chunks and
// assets at the sync service.
std::string sha256Hex(const QByteArray& bytes);

}  // namespace inkslate
