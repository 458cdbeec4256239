#pragma once
// The transfer form of a Document: one piece of data of plaitContentType(), the document's saved
// bytes. The application offers no clipboard or drag-and-drop of documents today; a glue that
// does would carry these bytes under that type and call these two functions, on any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plait/document.h"
#include "plait/transfer_content_type.h"

namespace inkslate::plait {

// What save() answers, with its signals.
std::vector<std::uint8_t> exportTransfer(Document& document);

// The document the bytes hold, with errorOnly logging. Never fails: bytes that are no saved
// document log the reason at error level in the category "Document" and give a new empty
// document (text counted in Unicode code points).
std::shared_ptr<Document> importTransfer(std::span<const std::uint8_t> bytes);

}  // namespace inkslate::plait
