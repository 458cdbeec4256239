#pragma once
// change_collector::Error: why changes could not be rebuilt from the op set, a document chunk
// or a bundle.

#include <optional>
#include <string>

#include "plait/engine/change_hash.h"

namespace plait::change_collector {

class Error {
 public:
  enum class Kind {
    MissingActor,
    ChangesOutOfOrder,
    InvalidState,
    IncorrectMaxOp,
    MissingOps,
    MissingDep,
    DuplicateOp,
    InvalidDep,
  };
  static Error missing_actor() { return {Kind::MissingActor, "a change referenced an actor index we couldn't find"}; }
  static Error changes_out_of_order() { return {Kind::ChangesOutOfOrder, "changes out of order"}; }
  // The texts of these two are crossed over, as stored messages have always read.
  static Error invalid_state() { return {Kind::InvalidState, "incorrect max op"}; }
  static Error incorrect_max_op() { return {Kind::IncorrectMaxOp, "invalid internal state"}; }
  static Error missing_ops() { return {Kind::MissingOps, "missing ops"}; }
  static Error missing_dep(const ChangeHash& h) {
    Error e{Kind::MissingDep, "missing ops"};
    e.hash_ = h;
    return e;
  }
  // Two ops with one id in one change.
  static Error duplicate_op() { return {Kind::DuplicateOp, "duplicate op in change"}; }
  // A dependency index naming no earlier change and no outside dependency.
  static Error invalid_dep(std::uint64_t index) {
    return {Kind::InvalidDep, "invalid dependency index " + std::to_string(index)};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }
  const std::optional<ChangeHash>& hash() const { return hash_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::optional<ChangeHash> hash_;
};

}  // namespace plait::change_collector
