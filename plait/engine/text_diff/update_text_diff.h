#pragma once
// Makes a text object hold a new text while changing as little as possible: the current and
// the new text are cut into extended grapheme clusters, diffed, and the script applied as
// splices of the open transaction, left to right. Clusters that stay keep their elements, except
// that a replacement taking part of a word takes the whole word (see word_widening.h).

#include <string_view>
#include <vector>

#include "plait/engine/error.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/text_diff/text_edit.h"
#include "strata/expected.h"

namespace plait {
class Plait;
namespace patches {
class PatchLog;
}
namespace transaction {
class TransactionInner;
}
}  // namespace plait

namespace plait::text_diff {

// new_text is bytes from the caller: text that is not UTF-8 is refused with "invalid string"
// before any op. Otherwise the errors of reading the text and of the first failing splice; the
// splices made before it stay in the transaction.
strata::expected<void, PlaitError> update_text_diff(Plait& doc, transaction::TransactionInner& tx,
                                                   patches::PatchLog& log, const ExId& obj,
                                                   std::string_view new_text);

// The edits, left to right, that an update of a text holding old_text to new_text makes, as the
// diff finds them in a document counting code points (one counting clusters diffs the whole
// texts, which may place an edit differently where a shared start or end is long). Positions
// count bytes of old_text; new_text is UTF-8.
std::vector<TextEdit> text_edits(std::string_view old_text, std::string_view new_text);

}  // namespace plait::text_diff
