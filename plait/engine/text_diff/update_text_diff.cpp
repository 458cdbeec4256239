#include "plait/engine/text_diff/update_text_diff.h"

#include <span>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/plait.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/tx_hook.h"
#include "plait/engine/transaction/transaction_inner.h"

namespace plait::text_diff {

strata::expected<void, PlaitError> update_text_diff(Plait& doc, transaction::TransactionInner& tx,
                                                   patches::PatchLog& log, const ExId& obj,
                                                   std::string_view new_text) {
  // A delete may come before the first insert, so the splices' own check would come too late.
  if (utf8_fault(std::span(reinterpret_cast<const std::uint8_t*>(new_text.data()), new_text.size())))
    return strata::unexpected(PlaitError::invalid_string());
  const std::optional<Clock> scope = tx.scope();
  auto current = doc.text_for(obj, scope ? &*scope : nullptr);
  if (!current) return strata::unexpected(current.error());
  const Units old_units = grapheme_cluster_slices(*current);
  const Units new_units = grapheme_cluster_slices(new_text);
  TxHook hook(doc, tx, log, obj, old_units, new_units, doc.text_encoding());
  return myers_diff_start(hook, old_units, {0, old_units.size()}, new_units, {0, new_units.size()});
}

}  // namespace plait::text_diff
