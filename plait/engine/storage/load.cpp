/*
 * Turns a run of chunks into change records, one chunk at a time. Each pass parses a chunk, checks
 * its checksum and then expands it by kind: single changes go through a shared check, while
 * documents and bundles are rebuilt into many changes. The row budget is shared by the whole run,
 * and bytes are credited before the rows they pay for are read. The input moves on only after a
 * chunk has succeeded, so a failure reports where its chunk starts and keeps the changes gathered
 * before it.
 */
#include "plait/engine/storage/load.h"

#include "plait/engine/storage/bundle/bundle_builder.h"
#include "plait/engine/storage/reconstruct.h"
#include "plait/engine/storage/trace_span.h"

namespace plait::storage {

LoadResult load_changes(parse::Input in, TextEncoding encoding, const ChangeGraph& graph, RowBudget& budget) {
  const TraceSpan span("load_changes");
  LoadResult result;
  // Captures the input by reference, and so records the start of the current chunk as what
  // remains.
  auto fail = [&](LoadError e) {
    result.partial = LoadResult::Failure{in, std::move(e)};
    return result;
  };
  while (!in.empty()) {
    auto chunk = parse_chunk(in);
    if (!chunk) {
      if (chunk.error().is_incomplete()) return fail(LoadError::parse("not enough data"));
      return fail(LoadError::parse(chunk.error().err().to_string()));
    }
    // Answers false only after fail has filled in the result, so the caller just returns it. A
    // change left out as already held counts as success.
    auto verify = [&](Change c, std::optional<std::vector<std::uint8_t>> compressed) -> bool {
      budget.credit(c.bytes().size());
      if (!c.header().checksum_valid()) {
        fail(LoadError::bad_checksum());
        return false;
      }
      // A change held already (a pull bringing back what this computer sent) is left out
      // before its ops are read: its hash names the bytes checked when it came first, and
      // the intake would pass over it.
      if (graph.has_change(c.hash())) return true;
      std::uint64_t counter = 0;
      auto verified = std::move(c).into_owned().verify_ops(counter, budget.left());
      if (!verified) {
        fail(LoadError::invalid_change_columns(verified.error().to_string()));
        return false;
      }
      budget.take(verified->num_ops());
      trace("loaded change");
      result.changes.push_back(compressed ? change::Change::from_compressed(std::move(*verified), std::move(*compressed))
                                          : change::Change::from_verified(std::move(*verified)));
      return true;
    };
    if (auto* doc = std::get_if<StoredDocument>(&chunk->value)) {
      trace("loading document chunk");
      if (!doc->header().checksum_valid()) return fail(LoadError::bad_checksum());
      bool all_known = true;
      // A single unknown head is enough to rebuild the whole document, which may bring back
      // changes the graph already holds.
      for (const auto& h : doc->heads()) all_known = all_known && graph.has_change(h);
      if (!all_known) {
        budget.credit(doc->bytes().size());
        auto rebuilt = reconstruct_op_set(*doc, HeadsVerification::DontCheck, encoding, &budget);
        if (!rebuilt) return fail(LoadError::inflate_document(rebuilt.error().to_string()));
        for (auto& c : rebuilt->changes) result.changes.push_back(std::move(c));
      }
    } else if (auto* change = std::get_if<Change>(&chunk->value)) {
      trace("loading change chunk");
      if (!verify(std::move(*change), std::nullopt)) return result;
    } else if (auto* packed = std::get_if<CompressedChange>(&chunk->value)) {
      trace("loading compressed change chunk");
      // The chunk's original bytes, header included, measured from the two positions: a chunk
      // starting at 100 whose rest starts at 160 gives the first 60 bytes.
      const auto compressed = in.bytes().first(chunk->rest.position() - in.position());
      if (!verify(std::move(packed->change),
                  std::vector<std::uint8_t>(compressed.begin(), compressed.end())))
        return result;
    } else {
      trace("loading bundle chunk");
      auto& bundle = std::get<BundleStorage>(chunk->value);
      if (!bundle.header().checksum_valid()) return fail(LoadError::bad_checksum());
      budget.credit(bundle.bytes().size());
      auto verified = std::move(bundle).into_owned().verify(budget);
      if (!verified) return fail(LoadError::invalid_bundle_column());
      // The bundle is converted in full before any of its changes is appended, so a bad one adds
      // none.
      auto changes = bundle_to_changes(*verified);
      if (!changes) return fail(LoadError::invalid_bundle_change());
      for (auto& c : *changes) result.changes.push_back(std::move(c));
    }
    in = chunk->rest;
  }
  return result;
}

LoadResult load_changes(parse::Input in, TextEncoding encoding, const ChangeGraph& graph) {
  // Starts from zero; the loop credits each chunk's own bytes as it goes.
  RowBudget budget(0);
  return load_changes(in, encoding, graph, budget);
}

}  // namespace plait::storage
