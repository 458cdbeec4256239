#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkslate {

// The order of lines both sides of a join wrote, as the document's own merge of characters holds
// them: lines put in at one point, and the lines of a stretch both sides changed. That merge
// orders concurrent changes alike however computers grouped their joins, so a join that writes
// its order adds no characters there, and every later join reads the same order again.
class InsertionOrder {
public:
    // The document's text at the heads of both sides together; read once, on first need. Empty
    // where it is not known.
    using TextOnDemand = std::function<std::string()>;

    explicit InsertionOrder(TextOnDemand joinedText) : joinedText_(std::move(joinedText)) {}
    InsertionOrder(const InsertionOrder&) = delete;  // holds views into its own text
    InsertionOrder& operator=(const InsertionOrder&) = delete;

    // Appends both sides' lines to `out` in the document's order and answers true; answers false
    // and appends nothing where a side put in nothing, or the document does not hold each side's
    // lines in that side's order (each run of them anchored on a line, not empty, it holds once).
    bool append(std::span<const std::string_view> one, std::span<const std::string_view> other, std::vector<std::string_view>& out);

    // The order in which the document holds the merged lines of a stretch both sides wrote
    // lines of, as positions into them, where it differs from theirs and keeps each side's own
    // order. Lines go in runs, each led by a line (not empty) the text and the merged lines hold
    // once. Nothing where the order stands.
    std::optional<std::vector<std::size_t>> arrangement(std::span<const std::string_view> merged, std::span<const std::string_view> one,
                                                        std::span<const std::string_view> other);

private:
    // Reads the text on first need; false where it is not known.
    bool read();
    // Positions into `lines` (parts of them starting at `parts`) in the text's order, by runs
    // each led by a line it holds once; nothing where a part has none, or where `partsInOrder`
    // and the text holds a part's runs in another order.
    std::vector<std::size_t> inTextOrder(std::span<const std::string_view> lines, std::span<const std::size_t> parts, bool partsInOrder);
    // Where the text holds each of the lines (without line ends) held once among them: the
    // offset of its first byte, as a line of its own or within one that such lines make up whole.
    std::unordered_map<std::string_view, std::size_t> placesOf(std::span<const std::string_view> lines,
                                                               const std::unordered_map<std::string_view, std::size_t>& held);
    // Where the text holds a line's body once, anywhere: the offset of its first byte.
    std::optional<std::size_t> foundWithin(std::string_view body);

    TextOnDemand joinedText_;
    bool read_ = false;
    std::string text_;
    // Each line of the text without its line end: where it begins and how often the text holds it.
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> lines_;
    // Lines looked for within the text's lines, with where it holds each once.
    std::unordered_map<std::string_view, std::optional<std::size_t>> within_;
    // Bytes of the text left to search for lines within its lines, so a long text with many
    // lines put in at one point costs a bounded time.
    std::size_t searchBytesLeft_ = std::size_t{1} << 25;
};

}  // namespace inkslate
