#pragma once
// CodingKeyLookupError: why a coding path did not lead to the object a container needs, or why a
// container refused what it found there. Every case carries its message; PlaitDocError carries
// the document's error instead, kept whole for callers that look inside it.

#include <any>
#include <string>

namespace inkslate::plait {

class CodingKeyLookupError {
 public:
  enum class Case {
    UnexpectedLookupFailure,
    InvalidPathElement,  // reserved: nothing raises it
    EmptyListIndex,      // reserved: nothing raises it
    IndexOutOfBounds,
    InvalidValueLookup,  // reserved: nothing raises it
    InvalidIndexLookup,
    PathExtendsThroughText,
    PathExtendsThroughScalar,
    MismatchedSchema,
    SchemaMissing,
    NoPathForSingleValue,
    PlaitDocError,
  };

  // Every case but PlaitDocError.
  CodingKeyLookupError(Case kind, std::string message);
  // A document operation failed; errorDescription is the error's own description behind
  // "An underlying Plait error: ".
  static CodingKeyLookupError plaitDocError(std::any error, const std::string& description);

  Case kind() const { return kind_; }
  const std::string& errorDescription() const { return text_; }
  // The document's error of PlaitDocError; empty for every other case.
  const std::any& docError() const { return docError_; }

  // Equal descriptions, whatever the cases.
  friend bool operator==(const CodingKeyLookupError& a, const CodingKeyLookupError& b) {
    return a.text_ == b.text_;
  }

 private:
  Case kind_;
  std::string text_;
  std::any docError_;
};

}  // namespace inkslate::plait
