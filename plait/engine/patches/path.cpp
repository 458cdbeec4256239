/*
 * Builds and reads paths kept as chains of shared nodes, each linked to the step above it, so
 * adding a step or taking the parent leaves the other nodes alone. Reading root first goes against
 * the links, so steps() gathers and reverses them, and iteration runs over that list. Assignment
 * and destruction let go of the old chain through release().
 */
#include "plait/engine/patches/path.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::patches {

Path::Path(std::initializer_list<Step> steps) {
  for (const auto& s : steps) push_back(s);
}

Path& Path::operator=(const Path& o) {
  if (this != &o) {
    auto keep = o.last_;
    release();
    last_ = std::move(keep);
  }
  return *this;
}

Path& Path::operator=(Path&& o) noexcept {
  if (this != &o) {
    auto keep = std::move(o.last_);
    release();
    last_ = std::move(keep);
  }
  return *this;
}

Path::~Path() { release(); }

void Path::release() {
  // Dropping a node drops the one above it; in a long chain that recursion would be as deep
  // as the chain, so each node no one else holds is unlinked first.
  while (last_ && last_.use_count() == 1) {
    // Emptying the node's link first means that freeing it on the next line frees nothing above
    // it.
    std::shared_ptr<Node> up = std::move(last_->up);
    last_ = std::move(up);
  }
  last_.reset();
}

const Path::Step& Path::operator[](std::size_t i) const {
  STRATA_CHECK(i < size(), "path step out of range");
  const Node* n = last_.get();
  // In a path of 3, step 0 takes two moves up and step 2 none.
  for (std::size_t k = size() - 1; k > i; --k) n = n->up.get();
  return n->step;
}

void Path::push_back(Step step) {
  // Read before last_ is moved into the new node, because size() looks at it.
  const std::size_t depth = size() + 1;
  last_ = std::make_shared<Node>(Node{std::move(last_), std::move(step), depth});
}

Path Path::up() const {
  Path out;
  if (last_) out.last_ = last_->up;
  return out;
}

Path Path::child(Step step) const {
  Path out = *this;
  out.push_back(std::move(step));
  return out;
}

std::vector<std::reference_wrapper<const Path::Step>> Path::steps() const {
  std::vector<std::reference_wrapper<const Step>> out;
  out.reserve(size());
  // The references point into the nodes and do not keep them alive, so some path must still hold
  // the chain while they are used.
  for (const Node* n = last_.get(); n; n = n->up.get()) out.push_back(std::cref(n->step));
  std::reverse(out.begin(), out.end());
  return out;
}

Path::Iterator Path::begin() const {
  return Iterator(std::make_shared<const std::vector<std::reference_wrapper<const Step>>>(steps()), 0);
}

bool operator==(const Path& a, const Path& b) {
  if (a.size() != b.size()) return false;
  const Path::Node* x = a.last_.get();
  const Path::Node* y = b.last_.get();
  // Equal sizes keep both walks level. Meeting at one node ends them early, as everything above it
  // is shared.
  for (; x && x != y; x = x->up.get(), y = y->up.get())
    if (!(x->step == y->step)) return false;
  return true;
}

}  // namespace plait::patches
