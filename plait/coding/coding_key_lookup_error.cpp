/*
 * Builds lookup errors by two routes, so that the PlaitDocError kind comes only from the factory
 * that also stores the document's error.
 */
#include "plait/coding/coding_key_lookup_error.h"

#include "strata/check.h"

namespace inkslate::plait {

CodingKeyLookupError::CodingKeyLookupError(Case kind, std::string message)
    : kind_(kind), text_(std::move(message)) {
  STRATA_CHECK(kind != Case::PlaitDocError, "a document error is made with plaitDocError");
}

CodingKeyLookupError CodingKeyLookupError::plaitDocError(std::any error,
                                                         const std::string& description) {
  // The constructor's check refuses PlaitDocError, so the error starts under another kind and is
  // switched below.
  CodingKeyLookupError e(Case::UnexpectedLookupFailure,
                         "An underlying Plait error: " + description);
  e.kind_ = Case::PlaitDocError;
  e.docError_ = std::move(error);
  return e;
}

}  // namespace inkslate::plait
