#pragma once
// TxHook: turns a diff of grapheme clusters into text splices of the open transaction. The
// script arrives left to right, so one running position, counted in the document's text
// encoding over the text as already edited, places every splice.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plait/engine/ex_id.h"
#include "plait/engine/op_id.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_encoding.h"
#include "plait/engine/transaction/text_script.h"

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

class TxHook : public DiffHook {
 public:
  // Everything is borrowed for one update; the units are the old and new text cut in order,
  // each slice next to the one before.
  // start: the position of the first unit in the text (a common start left out of the units).
  // old_widths, when not empty, holds each old unit's width in the document (one per unit);
  // otherwise the old units are measured by their text.
  TxHook(Plait& doc, transaction::TransactionInner& tx, patches::PatchLog& log, const ExId& obj,
         const Units& old_units, const Units& new_units, TextEncoding encoding, std::size_t start = 0,
         std::vector<std::size_t> old_widths = {});

  DiffResult equal(std::size_t old_index, std::size_t new_index, std::size_t len) override;
  DiffResult remove(std::size_t old_index, std::size_t old_len, std::size_t new_index) override;
  DiffResult insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override;

  std::size_t position() const { return pos_; }
  // Makes the splices of a script gathered whole (a text of one-unit elements, whose every
  // splice lands where the diff names it): after the diff's last step.
  DiffResult finish();

 private:
  // The summed widths of units [from, from + len), as the text they span measures.
  std::size_t width_of(const Units& units, std::size_t from, std::size_t len) const;
  // The same for old units, as the document counts them.
  std::size_t old_width(std::size_t from, std::size_t len) const;
  // The element holding unit p of the text, as the transaction reads it; none past the end.
  struct Element {
    std::size_t start = 0;
    std::size_t width = 0;
    std::string text;
  };
  std::optional<Element> element_at(std::size_t p) const;
  // Whether an element begins at unit p (or the text ends there).
  bool boundary(std::size_t p) const;
  // Writes the pieces, in order, in place of del units at unit at.
  DiffResult splice(std::size_t at, std::size_t del, std::span<const std::string_view> pieces);

  Plait& doc_;
  transaction::TransactionInner& tx_;
  patches::PatchLog& log_;
  const ExId& obj_;
  // The text's object, resolved once for the element reads; none when obj_ names no object.
  std::optional<ObjId> obj_id_;
  const Units& old_;
  const Units& new_;
  TextEncoding encoding_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> old_widths_;
  // Where the last insertion ended: an element begins there, as each character of a splice's
  // run is an element of its own (a cluster may join what follows in a cluster-counting
  // document, so there it is not kept).
  std::optional<std::size_t> inserted_end_;
  // Whether every element of the text is at most one unit wide (and read now): an element then
  // begins at every unit the diff names, and none is sought.
  bool narrow_ = false;
  // A narrow text's script, gathered for one application at the end rather than splice by
  // splice.
  std::optional<transaction::TextScript> script_;
};

}  // namespace plait::text_diff
