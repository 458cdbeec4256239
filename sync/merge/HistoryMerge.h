#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "plait/heads.h"

namespace inkslate {

// A note's text at heads by one rule, the same at every level of its history: at one head, the
// document's text there; at several, the merge of lines (TextMerge) of each head's text into
// what the ones before it (in the order of their hashes) merged to, from the text where they
// parted, which is itself this text of the heads where they parted. So the text where two joins
// parted is never the engine's merge of characters of parted heads, and every base, side and
// join is a text of the one rule, however the computers grouped their joins.
class HistoryMerge {
public:
    // What the rule reads of a history.
    class History {
    public:
        virtual ~History() = default;
        // The document's own text as of heads (at several, its merge of characters).
        virtual Result<std::string> textAt(const plait::Heads& heads) = 0;
        // The heads of the changes both a and b include with their ancestors.
        virtual Result<plait::Heads> commonHeads(const plait::Heads& a, const plait::Heads& b) = 0;
        // The heads a change was made on.
        virtual Result<plait::Heads> parentsOf(const plait::ChangeHash& change) = 0;
    };

    explicit HistoryMerge(History& history) : history_(history) {}

    Result<std::string> textAt(const plait::Heads& heads);

    // The heads in the order of their bytes, which every computer sees alike.
    static std::vector<plait::ChangeHash> inHashOrder(const plait::Heads& heads);

private:
    // Reads the texts of the changes before the heads where two sides parted, nearest first (the
    // heads' parents, theirs, and on), each once, `mostTextsFurtherBack` new ones at most.
    void readFurtherBack(const plait::Heads& parted, const std::function<bool(const plait::ChangeHash&)>& addTextOf,
                         std::optional<Error>& failed);

    static constexpr std::size_t mostTextsFurtherBack = 16;

    // One head's text, read once for the whole merge.
    Result<std::reference_wrapper<const std::string>> headText(const plait::ChangeHash& head);

    History& history_;
    // Texts read or worked out during this merge, by their heads in hash order.
    std::map<std::vector<std::array<std::uint8_t, 32>>, std::string> known_;
};

}  // namespace inkslate
