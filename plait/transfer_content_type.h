#pragma once
// TransferContentType: the kind of data under which a document travels through drag and drop,
// copy and paste or sharing: a type identifier that conforms to plain data, with the MIME type
// that the desktop's clipboard carries it under.

#include <string>

namespace inkslate::plait {

struct TransferContentType {
  std::string identifier;  // reverse DNS, last label "plait"
  std::string conformsTo;  // the generic data type
  std::string mimeType;

  friend bool operator==(const TransferContentType&, const TransferContentType&) = default;
};

// The content type of a saved document; a new value at each call.
TransferContentType plaitContentType();

}  // namespace inkslate::plait
