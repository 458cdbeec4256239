#pragma once

#include <optional>
#include <string>

#include "platform/Error.h"
#include "plait/heads.h"

namespace inkslate {

// Heads as the sync state keeps them: the hashes' bytes concatenated in their fixed order, so
// equal heads are equal bytes.
std::string storedHeads(const plait::Heads& heads);
// The heads of stored bytes; nothing when absent or of a length that is no multiple of 32.
std::optional<plait::Heads> decodedHeads(const std::optional<std::string>& bytes);

// A failure of the document interface as the sync engine reports it: the error's own text.
template <typename DocumentError>
Error documentError(const DocumentError& error) {
    return Error::because(error.errorDescription());
}

}  // namespace inkslate
