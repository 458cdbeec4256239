#include "plait/patch_path.h"

#include "strata/check.h"

namespace inkslate::plait {

PatchPath::Node::Node(std::shared_ptr<const Node> parent, PathElement s)
    : up(std::move(parent)), depth(up ? up->depth + 1 : 1), step(std::move(s)) {
  // Skew-binary jumps: a node jumps as far as its parent's jump goes again when the parent's
  // two jumps span equal distances, else to its parent. Any ancestor is then reached in
  // O(log depth) moves.
  if (!up) return;
  const Node* j = up->jump;
  const std::size_t jd = j ? j->depth : 0;
  const std::size_t jjd = j && j->jump ? j->jump->depth : 0;
  jump = j && up->depth - jd == jd - jjd ? j->jump : up.get();
}

PatchPath::Node::~Node() { release(up); }

void PatchPath::release(std::shared_ptr<const Node>& node) {
  // Dropping the last hold on a node drops its parent's, and so on up a chain as long as the
  // path: unlink each node no one else holds first, so nothing recurses.
  while (node && node.use_count() == 1) {
    std::shared_ptr<const Node> up = std::move(node->up);
    node = std::move(up);
  }
  node.reset();
}

PatchPath::PatchPath(std::initializer_list<PathElement> steps) {
  for (const auto& s : steps) push_back(s);
}

PatchPath::PatchPath(const std::vector<PathElement>& steps) {
  for (const auto& s : steps) push_back(s);
}

PatchPath& PatchPath::operator=(const PatchPath& o) {
  if (this != &o) {
    auto keep = o.last_;
    release();
    last_ = std::move(keep);
  }
  return *this;
}

PatchPath& PatchPath::operator=(PatchPath&& o) noexcept {
  if (this != &o) {
    auto keep = std::move(o.last_);
    release();
    last_ = std::move(keep);
  }
  return *this;
}

PatchPath::~PatchPath() { release(); }

void PatchPath::release() { release(last_); }

void PatchPath::push_back(PathElement step) {
  last_ = std::make_shared<const Node>(std::move(last_), std::move(step));
}

PatchPath PatchPath::child(PathElement step) const {
  PatchPath out = *this;
  out.push_back(std::move(step));
  return out;
}

const PathElement& PatchPath::operator[](std::size_t i) const {
  STRATA_CHECK(i < size(), "path step out of range");
  const std::size_t want = i + 1;
  const Node* n = last_.get();
  while (n->depth > want) n = n->jump && n->jump->depth >= want ? n->jump : n->up.get();
  return n->step;
}

std::vector<PathElement> PatchPath::toVector() const {
  std::vector<const Node*> nodes;
  nodes.reserve(size());
  for (const Node* n = last_.get(); n; n = n->up.get()) nodes.push_back(n);
  std::vector<PathElement> out;
  out.reserve(nodes.size());
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) out.push_back((*it)->step);
  return out;
}

bool operator==(const PatchPath& a, const PatchPath& b) {
  if (a.size() != b.size()) return false;
  const PatchPath::Node* x = a.last_.get();
  const PatchPath::Node* y = b.last_.get();
  for (; x && x != y; x = x->up.get(), y = y->up.get())
    if (!(x->step == y->step)) return false;
  return true;
}

bool operator==(const PatchPath& a, const std::vector<PathElement>& b) {
  if (a.size() != b.size()) return false;
  std::size_t i = b.size();
  for (const PatchPath::Node* x = a.last_.get(); x; x = x->up.get())
    if (!(x->step == b[--i])) return false;
  return true;
}

}  // namespace inkslate::plait
