#pragma once

#include <map>
#include <string>

#include "platform/FileSystem.h"

namespace inkslate {

// The SHA-256 of an image file as last read, with the file's status at that time: while the
// status stays the same (same file, size and modification time) the file need not be read again.
struct ImageDigest {
    FileSystem::Status status;
    std::string sha256;
};

// By file name in the assets folder.
using ImageDigests = std::map<std::string, ImageDigest>;

}  // namespace inkslate
