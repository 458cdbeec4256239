#include "plait/engine/text_diff/tx_hook.h"

#include <algorithm>
#include <span>
#include <string>

#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/transaction/transaction_inner.h"
#include "strata/check.h"

namespace plait::text_diff {

namespace {

// The bytes of s that its first n units take, in whole characters (or clusters).
std::size_t bytes_of_units(TextEncoding enc, std::string_view s, std::size_t n) {
  std::size_t b = 0;
  if (enc == TextEncoding::GraphemeCluster) {
    for (const auto cluster : grapheme_cluster_slices(s)) {
      if (n == 0) break;
      b += cluster.size();
      --n;
    }
    return b;
  }
  while (b < s.size() && n > 0) {
    std::size_t len = 1;
    while (b + len < s.size() && (static_cast<unsigned char>(s[b + len]) & 0xC0) == 0x80) ++len;
    const std::size_t w = width(enc, s.substr(b, len));
    if (w > n) break;
    n -= w;
    b += len;
  }
  return b;
}

// Whether the clusters of the pieces joined are the clusters of each piece in turn: an accent, a
// joiner or LF at the start of one piece would join the cluster that ends the piece before it.
bool clusters_keep_apart(std::span<const std::string_view> pieces) {
  std::string joined;
  std::vector<std::size_t> sizes;
  for (const std::string_view piece : pieces) {
    joined += piece;
    for (const auto cluster : grapheme_cluster_slices(piece)) sizes.push_back(cluster.size());
  }
  const auto whole = grapheme_cluster_slices(joined);
  return std::equal(whole.begin(), whole.end(), sizes.begin(), sizes.end(),
                    [](std::string_view cluster, std::size_t size) { return cluster.size() == size; });
}

}  // namespace

TxHook::TxHook(Plait& doc, transaction::TransactionInner& tx, patches::PatchLog& log, const ExId& obj,
               const Units& old_units, const Units& new_units, TextEncoding encoding, std::size_t start,
               std::vector<std::size_t> old_widths)
    : doc_(doc),
      tx_(tx),
      log_(log),
      obj_(obj),
      old_(old_units),
      new_(new_units),
      encoding_(encoding),
      pos_(start),
      old_widths_(std::move(old_widths)) {
  STRATA_CHECK(old_widths_.empty() || old_widths_.size() == old_.size(), "one width per old unit");
  if (auto meta = doc_.exid_to_obj(obj_)) obj_id_ = meta->id;
  // The units are clusters: in a cluster-counting document one may span elements.
  narrow_ = obj_id_ && !tx_.scope() && encoding_ != TextEncoding::GraphemeCluster &&
            doc_.op_set().elements_at_most_one_unit(*obj_id_);
  if (narrow_) script_.emplace().start = pos_;
}

DiffResult TxHook::finish() {
  if (!script_) return {};
  const transaction::TextScript script = std::move(*script_);
  script_.reset();
  return tx_.splice_text_script(doc_, log_, obj_, script);
}

std::size_t TxHook::width_of(const Units& units, std::size_t from, std::size_t len) const {
  STRATA_CHECK(from <= units.size() && len <= units.size() - from, "diff units beyond their sequence");
  // A unit is one cluster, so in clusters each counts one.
  if (encoding_ == TextEncoding::GraphemeCluster) return len;
  if (len == 0) return 0;
  // The units are neighbouring slices of one text, and widths in characters or code units add
  // up: the stretch is measured whole.
  const char* begin = units[from].data();
  const std::string_view& last = units[from + len - 1];
  return width(encoding_, std::string_view(begin, static_cast<std::size_t>(last.data() + last.size() - begin)));
}

std::size_t TxHook::old_width(std::size_t from, std::size_t len) const {
  if (old_widths_.empty()) return width_of(old_, from, len);
  STRATA_CHECK(from <= old_.size() && len <= old_.size() - from, "diff units beyond their sequence");
  std::size_t n = 0;
  for (std::size_t i = from; i < from + len; ++i) n += old_widths_[i];
  return n;
}

DiffResult TxHook::equal(std::size_t old_index, std::size_t, std::size_t len) {
  const std::size_t kept = old_width(old_index, len);
  pos_ += kept;
  if (script_) script_->steps.push_back({.kind = transaction::TextScript::Step::Kind::Keep, .width = kept, .text = {}});
  return {};
}

std::optional<TxHook::Element> TxHook::element_at(std::size_t p) const {
  if (!obj_id_) return std::nullopt;
  const auto& scope = tx_.scope();
  const auto found = doc_.op_set().seek_ops_by_index(*obj_id_, p, true, scope ? &*scope : nullptr);
  if (found.ops.empty()) return std::nullopt;
  const auto& winner = found.ops.back();
  Element e;
  e.start = found.index;
  e.width = op_set2::base_width_of(winner.action, winner.value, true, encoding_);
  e.text = winner.value.is(ScalarKind::Str) ? std::string(winner.value.as_str()) : std::string("\xEF\xBF\xBC");
  return e;
}

bool TxHook::boundary(std::size_t p) const {
  const auto& scope = tx_.scope();
  if (!obj_id_ || narrow_) return true;
  // Without a scope this is told without reading the element's ops.
  if (!scope) {
    const auto at = doc_.op_set().seek_element(*obj_id_, p, true);
    return !at || at->index == p;
  }
  const auto at = element_at(p);
  return !at || at->start == p;
}

DiffResult TxHook::splice(std::size_t at, std::size_t del, std::span<const std::string_view> pieces) {
  // A cluster-counting document makes an element of each cluster of a splice's text, and the
  // diff has counted each piece by its own clusters: pieces whose clusters would run together
  // go in one splice each.
  if (encoding_ == TextEncoding::GraphemeCluster && !clusters_keep_apart(pieces)) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && pieces[i].empty()) continue;
      if (auto done = tx_.splice_text(doc_, log_, obj_, at, i == 0 ? static_cast<std::ptrdiff_t>(del) : 0, pieces[i]);
          !done)
        return done;
      at += width(encoding_, pieces[i]);
    }
    return {};
  }
  std::string joined;
  for (const std::string_view piece : pieces) joined += piece;
  return tx_.splice_text(doc_, log_, obj_, at, static_cast<std::ptrdiff_t>(del), joined);
}

// An element may hold several characters (a string inserted or put whole): a splice cannot take
// part of it, so a deletion or an insertion whose edge falls inside one takes the element whole
// and writes back the part that stays, character by character.
DiffResult TxHook::remove(std::size_t old_index, std::size_t old_len, std::size_t) {
  const std::size_t count = old_width(old_index, old_len);
  if (script_) {
    script_->steps.push_back({.kind = transaction::TextScript::Step::Kind::Remove, .width = count, .text = {}});
    return {};
  }
  std::size_t from = pos_, to = pos_ + count;
  std::optional<Element> first, last;
  std::string_view before, after;
  // A replacement's removal follows its insertion, whose end needs no seek.
  if (count > 0 && inserted_end_ != pos_ && !boundary(pos_)) {
    if ((first = element_at(pos_))) {
      from = first->start;
      before = std::string_view(first->text).substr(0, bytes_of_units(encoding_, first->text, pos_ - first->start));
    }
  }
  if (count > 0 && !boundary(pos_ + count)) {
    if ((last = element_at(pos_ + count - 1)) && last->start + last->width > pos_ + count) {
      to = last->start + last->width;
      after = std::string_view(last->text).substr(bytes_of_units(encoding_, last->text, pos_ + count - last->start));
    }
  }
  const std::string_view kept[] = {before, after};
  return splice(from, to - from, kept);
}

DiffResult TxHook::insert(std::size_t, std::size_t new_index, std::size_t new_len) {
  STRATA_CHECK(new_index <= new_.size() && new_len <= new_.size() - new_index, "diff units beyond their sequence");
  if (script_) {
    if (new_len == 0) return {};
    // The units are neighbouring slices of the new text.
    const char* begin = new_[new_index].data();
    const std::string_view& last = new_[new_index + new_len - 1];
    const std::string_view text(begin, static_cast<std::size_t>(last.data() + last.size() - begin));
    std::size_t bytes = 0;
    for (std::size_t i = new_index; i < new_index + new_len; ++i) bytes += new_[i].size();
    STRATA_CHECK(text.size() == bytes, "inserted units lie side by side");
    const std::size_t added = width(encoding_, text);
    script_->steps.push_back({.kind = transaction::TextScript::Step::Kind::Insert, .width = added, .text = text});
    pos_ += added;
    return {};
  }
  std::string text;
  for (std::size_t i = new_index; i < new_index + new_len; ++i) text += new_[i];
  const std::size_t added = encoding_ == TextEncoding::GraphemeCluster ? new_len : width(encoding_, text);
  if (const auto at = boundary(pos_) ? std::nullopt : element_at(pos_); at && at->start < pos_) {
    const std::size_t cut = bytes_of_units(encoding_, at->text, pos_ - at->start);
    const std::string_view whole[] = {std::string_view(at->text).substr(0, cut), text,
                                      std::string_view(at->text).substr(cut)};
    if (auto done = splice(at->start, at->width, whole); !done) return done;
  } else if (auto done = tx_.splice_text(doc_, log_, obj_, pos_, 0, text); !done) {
    return done;
  }
  pos_ += added;
  if (encoding_ != TextEncoding::GraphemeCluster) inserted_end_ = pos_;
  return {};
}

}  // namespace plait::text_diff
