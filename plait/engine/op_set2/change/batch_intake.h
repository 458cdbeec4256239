#pragma once
// Taking in a list of received changes (load, incremental load, merge, a sync message): known
// changes are dropped, a reused seq stops the intake, changes that cannot apply yet wait in
// the document's queue, and the ready ones are applied as one batch.
//
// Ready means every dependency is known and the seq is the actor's next one: a seq gap, seq 2
// of an unknown actor or seq 2 before 1 waits in the queue instead of reaching the graph. A
// change that can never apply (its ops do not decode, it is not in canonical form, its start
// op is below its dependencies' ops, or the batch refuses its ops) ends the intake with an
// error; it and the changes that build on it are dropped, and everything else taken so far is
// applied.

#include <optional>
#include <vector>

#include "plait/engine/op_set2/change/batch_document.h"
#include "plait/engine/op_set2/change/batch_event.h"
#include "plait/engine/op_set2/change/batch_intake_error.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

// Takes the changes in, in list order; what a reader sees change goes to events. Without
// events (nobody logs patches) it is not worked out at all.
std::optional<BatchIntakeError> apply_changes(BatchDocument& doc,
                                              std::vector<storage::Change> changes,
                                              std::vector<BatchEvent>* events);

}  // namespace plait::op_set2
