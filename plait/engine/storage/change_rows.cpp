/*
 * Copies the borrowed change rows of a document chunk into ChangeMetadata records that own their
 * message, deps and extra bytes, so the result can outlive the chunk's bytes.
 */
#include "plait/engine/storage/change_rows.h"

namespace plait::storage {

std::vector<ChangeMetadata> ChangeRows::to_metadata() const {
  std::vector<ChangeMetadata> out;
  out.reserve(rows.size());
  for (const ChangeRowView& r : rows) {
    ChangeMetadata m;
    m.actor = r.actor;
    m.seq = r.seq;
    m.max_op = r.max_op;
    m.timestamp = r.timestamp;
    if (r.message) m.message = std::string(*r.message);
    const auto d = deps_of(r);
    m.deps.assign(d.begin(), d.end());
    m.extra.assign(r.extra.begin(), r.extra.end());
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace plait::storage
