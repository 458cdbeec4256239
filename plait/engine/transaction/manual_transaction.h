#pragma once
// Transaction: an explicit edit of a document, ended by commit, commit_with or rollback. It
// holds the document exclusively for its whole life; dropped while open, it rolls back.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "plait/engine/patches/patch_log.h"
#include "plait/engine/plait.h"
#include "plait/engine/transaction/transaction_inner.h"

namespace plait::transaction {

class Transaction {
 public:
  // The log's actor table follows the document's; a log of another document is a broken
  // invariant.
  Transaction(Plait& doc, TransactionArgs args, patches::PatchLog log);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // The new change's hash (none without ops) and the patch log.
  std::pair<std::optional<ChangeHash>, patches::PatchLog> commit() &&;
  std::pair<std::optional<ChangeHash>, patches::PatchLog> commit_with(CommitOptions options) &&;
  // The number of ops undone.
  std::size_t rollback() &&;

  // The document's heads: the pending change is not among them.
  std::vector<ChangeHash> get_heads() const { return doc_->get_heads(); }
  // With heads: their clock; without: the transaction's own scope.
  std::optional<Clock> get_scope(const std::optional<std::vector<ChangeHash>>& heads = std::nullopt) const;
  std::vector<ChangeHash> base_heads() const { return inner().deps(); }
  std::size_t pending_ops() const { return inner().pending_ops(); }
  // The change holding the op that made the object; none for the root or an unknown id.
  std::optional<ChangeHash> hash_for_opid(const ExId& id) const { return doc_->hash_for_opid(id); }
  std::vector<ChangeHash> get_missing_deps(std::span<const ChangeHash> heads) const {
    return doc_->get_missing_deps(heads);
  }
  std::optional<change::Change> get_change_by_hash(const ChangeHash& hash) const {
    return doc_->get_change_by_hash(hash);
  }

  TransactionInner& inner_mut();
  const TransactionInner& inner() const;
  Plait& doc() { return *doc_; }
  patches::PatchLog& patch_log() { return patch_log_; }

 private:
  Plait* doc_;
  std::optional<TransactionInner> inner_;
  patches::PatchLog patch_log_;
};

}  // namespace plait::transaction
