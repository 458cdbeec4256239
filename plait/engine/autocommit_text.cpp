// AutoCommit's text update: the diff driver in the open transaction.
#include "plait/engine/autocommit.h"
#include "plait/engine/text_diff/update_text_diff.h"

namespace plait {

strata::expected<void, PlaitError> AutoCommit::update_text(const ExId& obj, std::string_view new_text) {
  auto [tx, log] = transaction_for_write();
  return text_diff::update_text_diff(doc_, tx, log, obj, new_text);
}

}  // namespace plait
