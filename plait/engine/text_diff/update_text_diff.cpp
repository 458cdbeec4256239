#include "plait/engine/text_diff/update_text_diff.h"

#include <algorithm>
#include <optional>
#include <span>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/iter/list_range.h"
#include "plait/engine/plait.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/tx_hook.h"
#include "plait/engine/text_diff/word_widening.h"
#include "plait/engine/transaction/transaction_inner.h"

namespace plait::text_diff {

namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether there is a cluster boundary between s[at - 1] and s[at] whatever comes before them:
// between two ASCII characters there always is, except inside CR LF.
bool ascii_boundary(std::string_view s, std::size_t at) {
  return ascii(s[at - 1]) && ascii(s[at]) && !(s[at - 1] == '\r' && s[at] == '\n');
}

// Bytes a shared start or end is searched for a line's or a word's edge before it is cut anywhere.
constexpr std::size_t edge_search = 1024;

// Whether a word cannot run across s[at]: an ASCII character that is no letter or digit.
bool ascii_stop(std::string_view s, std::size_t at) {
  return ascii(s[at]) && !joins_words(s.substr(at, 1));
}

// Whether a line begins at s[at], after a line break: a cluster boundary whatever comes after.
bool line_start(std::string_view s, std::size_t at) {
  return s[at - 1] == '\n' || (s[at - 1] == '\r' && s[at] != '\n');
}

// The first of from, from - 1, ... (at most edge_search of them) that good takes; 0, the
// text's edge, is taken when reached.
template <class Good>
std::optional<std::size_t> first_back(std::size_t from, Good good) {
  for (std::size_t at = from; from - at < edge_search; --at)
    if (at == 0 || good(at)) return at;
  return std::nullopt;
}

// How many of the `most` bytes both texts share at one edge to leave out: cut(k) is where in a
// leaving out k bytes cuts, stop(k) whether no word runs across that cut. Where a line begins
// near, else where a word ends near, else at a cluster boundary.
template <class Cut, class Stop>
std::size_t left_out(std::string_view a, std::size_t most, Cut cut, Stop stop) {
  if (const auto line = first_back(most, [&](std::size_t k) { return line_start(a, cut(k)); })) return *line;
  std::size_t k = most;
  while (k > 0 && !ascii_boundary(a, cut(k))) --k;
  return first_back(k, [&](std::size_t at) { return ascii_boundary(a, cut(at)) && stop(at); }).value_or(k);
}

// The byte lengths of a start and an end both texts share and that end, and begin, at a cluster
// boundary in both (both 0 when there is none). The diff trims the longest common start and
// then the longest common end of what is left, cluster by cluster; these lie within them, so
// leaving them out before the texts are cut into clusters changes nothing but the work. The
// end is kept clear of the whole common start, as the diff's own trim would leave it. Each is
// cut, where one lies near, where a line begins, else after (or before) a character no word
// runs across: the moving of insertions and deletions to line boundaries (which stays within
// the units), and the widening of replacements to words, then see the lines and words an edit
// touches.
std::pair<std::size_t, std::size_t> shared_ends(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t prefix = 0;
  while (prefix < n && a[prefix] == b[prefix]) ++prefix;
  // A boundary needs the character after it, which the texts share only below prefix.
  const std::size_t start = left_out(
      a, prefix > 0 ? prefix - 1 : 0, [](std::size_t k) { return k; },
      [&](std::size_t k) { return ascii_stop(a, k - 1); });
  std::size_t suffix = 0;
  const std::size_t room = n - prefix;
  while (suffix < room && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  // The character before the cut is shared too.
  const std::size_t end = left_out(
      a, suffix > 0 ? suffix - 1 : 0, [&](std::size_t k) { return a.size() - k; },
      [&](std::size_t k) { return ascii_stop(a, a.size() - k); });
  return {start, end};
}

// What lies outside the units when a shared start and end of these lengths are left out. A word
// ends where they were cut after (or before) a character no word runs across, else it may go
// on past the cut; a line begins where the start was cut after a line break (one the end was
// cut after shows in the units).
TextEdges edges_of(std::string_view old_text, std::size_t start, std::size_t end) {
  return {.begin = start == 0 || ascii_stop(old_text, start - 1),
          .end = end == 0 || ascii_stop(old_text, old_text.size() - end),
          .line_begin = start == 0 || line_start(old_text, start),
          .line_end = end == 0};
}

// Keeps the script as edits in bytes of the old text; part_end is where the old units end in it.
class EditCollector : public DiffHook {
 public:
  EditCollector(std::string_view old_text, const Units& old_units, const Units& new_units, std::size_t part_end)
      : old_text_(old_text), old_(old_units), new_(new_units), part_end_(part_end) {}
  std::vector<TextEdit> edits;

  DiffResult equal(std::size_t, std::size_t, std::size_t) override { return {}; }
  // A change's insertion comes first, at the place its removal then starts.
  DiffResult remove(std::size_t old_index, std::size_t old_len, std::size_t) override {
    const std::size_t at = byte_of(old_index);
    if (edits.empty() || edits.back().at != at || edits.back().deleted > 0) edits.push_back({.at = at, .deleted = 0, .inserted = {}});
    for (std::size_t i = old_index; i < old_index + old_len; ++i) edits.back().deleted += old_[i].size();
    return {};
  }
  DiffResult insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override {
    edits.push_back({.at = byte_of(old_index), .deleted = 0, .inserted = {}});
    for (std::size_t i = new_index; i < new_index + new_len; ++i) edits.back().inserted += new_[i];
    return {};
  }

 private:
  std::size_t byte_of(std::size_t old_index) const {
    return old_index < old_.size() ? static_cast<std::size_t>(old_[old_index].data() - old_text_.data()) : part_end_;
  }

  std::string_view old_text_;
  const Units& old_;
  const Units& new_;
  std::size_t part_end_;
};

// The width, in a cluster-counting document, that each old unit takes there. The document counts
// elements, each by the clusters of its own text, and typing can make one cluster of several
// elements (a letter and an accent typed after it, CR and LF typed apart): such a cluster takes
// the width of all of them. Each cluster of an element's own text counts for the unit it begins
// in. Halves of flags pair from the start of their run, so a lone half before an element holding
// a pair moves the text's cluster edge into that pair, where no splice can cut: a unit that does
// not begin where one of the document's clusters does is joined to the unit before it.
std::vector<std::size_t> element_widths(const Plait& doc, const ExId& obj, const Clock* clock,
                                        std::string_view old_text, Units& units) {
  auto meta = doc.exid_to_obj(obj);
  if (!meta || units.empty()) return {};
  // Where each of the document's clusters begins in the old text, in order.
  std::vector<std::size_t> cuts;
  const auto& ops = doc.op_set();
  iter::ListRange elements(ops, ops.scope_to_obj(meta->id), clock ? std::optional<Clock>(*clock) : std::nullopt,
                           true);
  std::size_t byte = 0;
  while (auto item = elements.next()) {
    // As the text shows it: its string, or U+FFFC for any other element.
    const std::string_view shown = item->value.to_str().value_or("\xEF\xBF\xBC");
    for (const auto cluster : grapheme_cluster_slices(shown))
      cuts.push_back(byte + static_cast<std::size_t>(cluster.data() - shown.data()));
    byte += shown.size();
  }
  Units joined;
  std::vector<std::size_t> widths;
  std::size_t cut = 0;
  for (const std::string_view unit : units) {
    const std::size_t begins = static_cast<std::size_t>(unit.data() - old_text.data());
    const bool cuttable = cut < cuts.size() && cuts[cut] == begins;
    std::size_t n = 0;
    for (; cut < cuts.size() && cuts[cut] < begins + unit.size(); ++cut) ++n;
    if (cuttable || joined.empty()) {
      joined.push_back(unit);
      widths.push_back(n);
    } else {
      joined.back() = std::string_view(joined.back().data(), unit.data() + unit.size() - joined.back().data());
      widths.back() += n;
    }
  }
  units = std::move(joined);
  return widths;
}

}  // namespace

strata::expected<void, PlaitError> update_text_diff(Plait& doc, transaction::TransactionInner& tx,
                                                   patches::PatchLog& log, const ExId& obj,
                                                   std::string_view new_text) {
  // A delete may come before the first insert, so the splices' own check would come too late.
  if (utf8_fault(std::span(reinterpret_cast<const std::uint8_t*>(new_text.data()), new_text.size())))
    return strata::unexpected(PlaitError::invalid_string());
  const std::optional<Clock> scope = tx.scope();
  auto current = doc.text_for(obj, scope ? &*scope : nullptr);
  if (!current) return strata::unexpected(current.error());
  const std::string_view old_text(*current);
  // Nothing to change: the cut into clusters, whole texts in a cluster-counting document, is
  // the dearest part of the update.
  if (old_text == new_text) return {};
  // Cutting both whole texts into clusters costs more than the rest of a small edit: a shared
  // start and end are left out first. In a cluster-counting document their width would need
  // the cut after all, so there both texts are cut whole.
  const auto [start, end] = doc.text_encoding() == TextEncoding::GraphemeCluster
                                ? std::pair<std::size_t, std::size_t>{0, 0}
                                : shared_ends(old_text, new_text);
  Units old_units = grapheme_cluster_slices(old_text.substr(start, old_text.size() - start - end));
  const Units new_units = grapheme_cluster_slices(new_text.substr(start, new_text.size() - start - end));
  // Clusters of several elements make the document count more units than the text has
  // clusters; only halves of flags can pair differently from their elements with the count
  // unchanged. Otherwise each cluster is one element and counts one, and the walk is spared.
  const Clock* clock = scope ? &*scope : nullptr;
  const bool walk = doc.text_encoding() == TextEncoding::GraphemeCluster &&
                    (doc.length_for(obj, clock) != old_units.size() ||
                     holds_regional_indicator(old_text));
  std::vector<std::size_t> old_widths;
  if (walk) old_widths = element_widths(doc, obj, clock, old_text, old_units);
  TxHook hook(doc, tx, log, obj, old_units, new_units, doc.text_encoding(),
              width(doc.text_encoding(), old_text.substr(0, start)), std::move(old_widths));
  if (auto done = diff_whole_words(hook, old_units, new_units, edges_of(old_text, start, end)); !done) return done;
  return hook.finish();
}

std::vector<TextEdit> text_edits(std::string_view old_text, std::string_view new_text) {
  if (old_text == new_text) return {};
  const auto [start, end] = shared_ends(old_text, new_text);
  const Units old_units = grapheme_cluster_slices(old_text.substr(start, old_text.size() - start - end));
  const Units new_units = grapheme_cluster_slices(new_text.substr(start, new_text.size() - start - end));
  EditCollector collector(old_text, old_units, new_units, old_text.size() - end);
  (void)diff_whole_words(collector, old_units, new_units, edges_of(old_text, start, end));
  return std::move(collector.edits);
}

}  // namespace plait::text_diff
