/*
 * Compares and hashes marks by the same four fields; the name goes through its canonical form in
 * both, so names that differ merely in encoding still give equal hashes.
 */
#include "plait/mark.h"

#include "plait/canonical_text.h"
#include "plait/hasher.h"

namespace inkslate::plait {

bool operator==(const Mark& a, const Mark& b) {
  return a.start == b.start && a.end == b.end && canonicallyEqual(a.name, b.name) &&
         a.value == b.value;
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::Mark>::operator()(const inkslate::plait::Mark& m) const {
  inkslate::plait::Hasher h;
  h.combine(m.start);
  h.combine(m.end);
  inkslate::plait::combineCanonical(h, m.name);
  h.combine(std::hash<inkslate::plait::ScalarValue>{}(m.value));
  return h.finish();
}
