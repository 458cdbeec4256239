#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkslate {

// The order of lines both sides of a join put in at one point, as the document's own merge of
// characters holds them. That merge orders concurrent insertions alike however computers grouped
// their joins, so a join that writes its order adds no characters there, and every later join
// reads the same order again.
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

private:
    TextOnDemand joinedText_;
    bool read_ = false;
    std::string text_;
    // Each line of the text without its line end: its place and how often the text holds it.
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> lines_;
};

}  // namespace inkslate
