#include "sync/merge/WordsOfLines.h"

#include <algorithm>
#include <unordered_map>

#include "sync/merge/LineDiff.h"
#include "sync/merge/TokenMerge.h"

namespace inkslate {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The bytes of a list item's marker at the line's start, 0 where none: a number or a tick every
// item of a list shares or renumbers, no word of the item.
std::size_t markerLength(std::string_view line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return 0;
    if (line[at] == '-' || line[at] == '*' || line[at] == '+') {
        ++at;
    } else if (digit(line[at])) {
        while (at < line.size() && digit(line[at])) ++at;
        if (at == line.size() || (line[at] != '.' && line[at] != ')')) return 0;
        ++at;
    } else {
        return 0;
    }
    if (at < line.size() && line[at] != ' ' && line[at] != '\t') return 0;
    const std::size_t afterMark = line.find_first_not_of(" \t", at);
    if (afterMark == std::string_view::npos) return line.size();
    const std::string_view rest = line.substr(afterMark);
    if (rest.size() >= 3 && rest[0] == '[' && rest[2] == ']' && (rest[1] == ' ' || rest[1] == 'x' || rest[1] == 'X'))
        return afterMark + 3;
    return afterMark;
}

// How many ids two sorted lists hold alike, each as often as both hold it.
std::size_t heldAlike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t shared = 0;
    for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
        if (*x == *y) {
            ++shared;
            ++x;
            ++y;
        } else if (*x < *y) {
            ++x;
        } else {
            ++y;
        }
    }
    return shared;
}

}  // namespace

std::uint32_t WordsOfLines::read(std::string_view line) {
    const std::uint32_t id = lines_.idOf(line);
    if (id < reads_.size()) return id;
    Read lineRead;
    const std::size_t marker = markerLength(line);
    for (const std::string_view token : TokenMerge::tokensOf(line)) {
        lineRead.tokens.push_back(tokens_.idOf(token));
        const bool inMarker = static_cast<std::size_t>(token.data() - line.data()) < marker;
        lineRead.isWord.push_back(TokenMerge::isWord(token) && !inMarker ? 1 : 0);
        if (lineRead.isWord.back()) lineRead.words.push_back(lineRead.tokens.back());
        if (token.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) lineRead.blank = false;
    }
    lineRead.sorted = lineRead.words;
    std::ranges::sort(lineRead.sorted);
    reads_.push_back(std::move(lineRead));
    return id;
}

std::size_t WordsOfLines::mostKept(const Read& was, const Read& now) {
    const std::size_t shared = heldAlike(was.sorted, now.sorted);
    constexpr std::size_t mostSteps = 1 << 20;
    const std::size_t blocks = (was.words.size() + 63) / 64;
    if (2 * shared < was.words.size() || blocks * now.words.size() > mostSteps) return shared;
    // The longest common subsequence, 64 words of `was` a step (Hyyro's bit-parallel rule): a
    // 0 bit in `row` for each word of `was` the run so far takes.
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> where;
    for (std::size_t at = 0; at < was.words.size(); ++at) {
        auto& bits = where.try_emplace(was.words[at], blocks, 0).first->second;
        bits[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    std::vector<std::uint64_t> row(blocks, ~std::uint64_t{0});
    for (const std::uint32_t word : now.words) {
        const auto found = where.find(word);
        if (found == where.end()) continue;
        std::uint64_t carry = 0;
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::uint64_t matched = row[block] & found->second[block];
            const std::uint64_t sum = row[block] + matched;
            const std::uint64_t total = sum + carry;
            carry = (sum < row[block] || total < sum) ? 1 : 0;
            row[block] = total | (row[block] & ~matched);
        }
    }
    std::size_t taken = 0;
    for (std::size_t at = 0; at < was.words.size(); ++at) taken += (row[at / 64] >> (at % 64) & 1) == 0 ? 1 : 0;
    return taken;
}

std::size_t WordsOfLines::kept(std::string_view was, std::string_view now, bool blankToo) {
    const std::uint32_t wasId = read(was);
    const std::uint32_t nowId = read(now);
    const Read& from = reads_[wasId];
    const Read& to = reads_[nowId];
    if (!from.words.empty() && 2 * mostKept(from, to) < from.words.size()) return 0;
    if (from.words.empty() && from.blank && !blankToo) return 0;
    // The diff takes ids counted from 0 in the order the two lines show them, as a diff of these
    // two lines alone would: its script is the same whatever else the merge read.
    local_.resize(tokens_.size(), 0);
    std::uint32_t next = 0;
    auto localOf = [&](const std::vector<std::uint32_t>& tokens) {
        std::vector<std::uint32_t> ids;
        ids.reserve(tokens.size());
        for (const std::uint32_t token : tokens) {
            if (local_[token] == 0) local_[token] = ++next;
            ids.push_back(local_[token] - 1);
        }
        return ids;
    };
    const std::vector<std::uint32_t> wasIds = localOf(from.tokens);
    const std::vector<std::uint32_t> nowIds = localOf(to.tokens);
    for (const std::uint32_t token : from.tokens) local_[token] = 0;
    for (const std::uint32_t token : to.tokens) local_[token] = 0;
    const std::vector<std::int32_t> keptAs = LineDiff::keptAs(wasIds, nowIds);
    if (from.words.empty()) return std::ranges::none_of(keptAs, [](std::int32_t at) { return at == LineDiff::none; }) ? 1 : 0;
    std::size_t keptWords = 0;
    for (std::size_t at = 0; at < keptAs.size(); ++at) keptWords += from.isWord[at] && keptAs[at] != LineDiff::none ? 1 : 0;
    return 2 * keptWords >= from.words.size() ? keptWords : 0;
}

}  // namespace inkslate
