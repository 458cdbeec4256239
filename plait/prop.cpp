/*
 * Compares two props by kind first, because key() and index() throw on the other kind.
 */
#include "plait/prop.h"

#include "plait/canonical_text.h"

namespace inkslate::plait {

bool operator==(const Prop& a, const Prop& b) {
  if (a.isKey() != b.isKey()) return false;
  return a.isKey() ? canonicallyEqual(a.key(), b.key()) : a.index() == b.index();
}

}  // namespace inkslate::plait
