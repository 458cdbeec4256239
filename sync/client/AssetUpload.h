#pragma once

#include <QByteArray>

#include <string>

namespace inkslate {

// An image to store at the sync service under its digest. The client trusts sha256 as given.
struct AssetUpload {
    std::string sha256;       // SHA-256 of data, 64 lower-case hexadecimal digits
    std::string contentType;  // MIME type
    QByteArray data;

    friend bool operator==(const AssetUpload&, const AssetUpload&) = default;
};

}  // namespace inkslate
