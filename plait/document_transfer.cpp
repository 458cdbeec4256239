/*
 * Turns a document into transferable bytes and back, with a failed load ending in a log line and
 * an empty document.
 */
#include "plait/document_transfer.h"

#include "plait/log.h"

namespace inkslate::plait {

TransferContentType plaitContentType() {
  return {"org.corvendal.plait", "public.data", "application/x-plait"};
}

std::vector<std::uint8_t> exportTransfer(Document& document) { return document.save(); }

std::shared_ptr<Document> importTransfer(std::span<const std::uint8_t> bytes) {
  auto loaded = Document::load(bytes, LogVerbosity::errorOnly);
  // Moves the shared pointer out of the result; past this line the result surely holds an error.
  if (loaded) return std::move(*loaded);
  log("Document", LogLevel::error, "Error decoding transfered Plait data: " + loaded.error().errorDescription());
  return std::make_shared<Document>(TextEncoding::unicodeScalar, LogVerbosity::errorOnly);
}

}  // namespace inkslate::plait
