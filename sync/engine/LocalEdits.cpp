#include "sync/engine/LocalEdits.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <cstdint>
#include <span>
#include <vector>

namespace inkslate {

namespace {

constexpr std::int32_t none = -1;

bool continues(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// A text cut into characters: each a code point's bytes packed into one value (a byte that
// starts no well-formed sequence stands alone), with where each starts in the text.
struct Characters {
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> starts;  // one more than values: the end
    std::string_view text;

    explicit Characters(std::string_view of) : text(of) {
        for (std::size_t at = 0; at < of.size();) {
            const auto lead = static_cast<unsigned char>(of[at]);
            std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
            if (at + length > of.size()) length = 1;
            for (std::size_t next = 1; next < length; ++next) {
                if (!continues(of, at + next)) length = 1;
            }
            std::uint32_t value = 0;
            for (std::size_t next = 0; next < length; ++next) value = value << 8 | static_cast<unsigned char>(of[at + next]);
            values.push_back(value);
            starts.push_back(static_cast<std::uint32_t>(at));
            at += length;
        }
        starts.push_back(static_cast<std::uint32_t>(of.size()));
    }
    std::size_t size() const { return values.size(); }
    std::string_view bytes(std::size_t from, std::size_t to) const {
        return text.substr(starts[from], starts[to] - starts[from]);
    }
};

// For each character of a, the character of b it stays as (or none), by a shortest script of
// insertions and deletions (Myers); nothing when that needs more than maxEdits of them.
std::optional<std::vector<std::int32_t>> keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                                std::size_t maxEdits) {
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    std::vector<std::int32_t> kept(a.size(), none);
    std::ptrdiff_t start = 0;
    while (start < n && start < m && a[start] == b[start]) {
        kept[start] = static_cast<std::int32_t>(start);
        ++start;
    }
    std::ptrdiff_t endA = n;
    std::ptrdiff_t endB = m;
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) kept[--endA] = static_cast<std::int32_t>(--endB);
    const std::ptrdiff_t width = endA - start;
    const std::ptrdiff_t height = endB - start;
    if (width == 0 || height == 0) return kept;

    const std::ptrdiff_t most = std::min<std::ptrdiff_t>(width + height, static_cast<std::ptrdiff_t>(maxEdits));
    // Every character one side has more takes an edit.
    if (std::abs(width - height) > most) return std::nullopt;
    constexpr std::ptrdiff_t unreachable = -1;
    // The move into diagonal k in round d, from the reach of round d - 1: down from k + 1 or right
    // from k - 1, the one that gets further without leaving the grid. Its diagonal and reach.
    auto move = [&](std::ptrdiff_t k, std::ptrdiff_t d, const auto& before) {
        std::pair<std::ptrdiff_t, std::ptrdiff_t> best{0, unreachable};
        if (k < d) {
            const std::ptrdiff_t x = before(k + 1);
            if (x != unreachable && x - k <= height) best = {k + 1, x};
        }
        if (k > -d) {
            const std::ptrdiff_t from = before(k - 1);
            if (from != unreachable && from + 1 <= width && from + 1 > best.second) best = {k - 1, from + 1};
        }
        return best;
    };
    // The furthest reach on each diagonal -d..d after each round d, for the way back.
    std::vector<std::vector<std::int32_t>> rounds;
    for (std::ptrdiff_t d = 0; d <= most; ++d) {
        const std::vector<std::int32_t>* last = d > 0 ? &rounds.back() : nullptr;
        auto before = [&](std::ptrdiff_t k) { return static_cast<std::ptrdiff_t>((*last)[static_cast<std::size_t>(k + d - 1)]); };
        std::vector<std::int32_t> reach(static_cast<std::size_t>(2 * d + 1), static_cast<std::int32_t>(unreachable));
        bool done = false;
        for (std::ptrdiff_t k = -d; k <= d && !done; k += 2) {
            std::ptrdiff_t x = d == 0 ? 0 : move(k, d, before).second;
            if (x == unreachable) continue;
            std::ptrdiff_t y = x - k;
            while (x < width && y < height && a[start + x] == b[start + y]) {
                ++x;
                ++y;
            }
            reach[static_cast<std::size_t>(k + d)] = static_cast<std::int32_t>(x);
            done = x == width && y == height;
        }
        rounds.push_back(std::move(reach));
        if (!done) continue;

        std::ptrdiff_t x = width;
        std::ptrdiff_t y = height;
        for (std::ptrdiff_t step = d; step > 0; --step) {
            const std::vector<std::int32_t>& prior = rounds[static_cast<std::size_t>(step - 1)];
            auto at = [&](std::ptrdiff_t k) { return static_cast<std::ptrdiff_t>(prior[static_cast<std::size_t>(k + step - 1)]); };
            const std::ptrdiff_t from = move(x - y, step, at).first;
            const std::ptrdiff_t fromX = at(from);
            const std::ptrdiff_t fromY = fromX - from;
            while (x > fromX && y > fromY) kept[start + --x] = static_cast<std::int32_t>(start + --y);
            x = fromX;
            y = fromY;
        }
        while (x > 0 && y > 0) kept[start + --x] = static_cast<std::int32_t>(start + --y);
        return kept;
    }
    return std::nullopt;
}

// The length of a longest common subsequence of a and b (what a side can have kept of the other).
std::size_t commonLength(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    if (a.size() < b.size()) std::swap(a, b);
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::uint32_t each : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = each == b[j] ? diagonal + 1 : std::max(above, row[j]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Where `whole` holds `part`, when it holds it as `part` with only insertions of its side around
// it: its side can have kept no more characters of the base than `part` holds. Characters kept
// are counted, not taken from one diff, whose choice among equally short scripts may put a
// character of the base in what was inserted around.
std::optional<std::size_t> insideAdditions(std::span<const std::uint32_t> part, std::span<const std::uint32_t> whole,
                                           std::span<const std::uint32_t> base) {
    const auto found = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    if (found == whole.end() && !part.empty()) return std::nullopt;
    if (commonLength(base, whole) != commonLength(base, part)) return std::nullopt;
    return static_cast<std::size_t>(found - whole.begin());
}

}  // namespace

std::optional<LocalEdits> LocalEdits::split(std::string_view base, std::string_view local, std::string_view current,
                                            std::size_t maxEdits) {
    // Characters are counted in 32 bits.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max();
    if (base.size() > largest || local.size() > largest || current.size() > largest) return std::nullopt;
    // What all three share at the start and the end is kept by both sides.
    const std::array<std::string_view, 3> texts{base, local, current};
    std::size_t head = 0;
    const std::size_t shortest = std::min({base.size(), local.size(), current.size()});
    while (head < shortest && base[head] == local[head] && base[head] == current[head]) ++head;
    while (head > 0 && std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return continues(t, head); })) --head;
    std::size_t tail = 0;
    auto fromEnd = [&](std::string_view t) { return t[t.size() - 1 - tail]; };
    while (tail < shortest - head && fromEnd(base) == fromEnd(local) && fromEnd(base) == fromEnd(current)) ++tail;
    while (tail > 0 && std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return continues(t, t.size() - tail); }))
        --tail;
    auto middle = [&](std::string_view t) { return t.substr(head, t.size() - head - tail); };

    const Characters b(middle(base));
    const Characters l(middle(local));
    const Characters c(middle(current));
    auto toLocal = keptAs(b.values, l.values, maxEdits);
    if (!toLocal) return std::nullopt;
    auto toCurrent = keptAs(b.values, c.values, maxEdits);
    if (!toCurrent) return std::nullopt;

    LocalEdits out;
    out.atBase.append(base.substr(0, head));
    out.atCurrent.append(current.substr(0, head));
    std::size_t currentCopied = 0;  // characters of c already in atCurrent
    // Between two characters that both sides kept (or the ends), each side's text there.
    std::size_t bFrom = 0;
    std::size_t lFrom = 0;
    std::size_t cFrom = 0;
    for (std::size_t i = 0; i <= b.size(); ++i) {
        const bool end = i == b.size();
        if (!end && ((*toLocal)[i] == none || (*toCurrent)[i] == none)) continue;
        const std::size_t lTo = end ? l.size() : static_cast<std::size_t>((*toLocal)[i]);
        const std::size_t cTo = end ? c.size() : static_cast<std::size_t>((*toCurrent)[i]);
        const std::span<const std::uint32_t> bHere(b.values.data() + bFrom, i - bFrom);
        const std::span<const std::uint32_t> lHere(l.values.data() + lFrom, lTo - lFrom);
        const std::span<const std::uint32_t> cHere(c.values.data() + cFrom, cTo - cFrom);
        auto same = [](std::span<const std::uint32_t> x, std::span<const std::uint32_t> y) {
            return std::equal(x.begin(), x.end(), y.begin(), y.end());
        };
        bool writeAtBase = false;
        if (same(lHere, bHere)) {
            // Not changed here.
        } else if (insideAdditions(lHere, cHere, bHere)) {
            out.held = true;
        } else if (same(cHere, bHere)) {
            writeAtBase = true;
        } else if (auto at = cHere.empty() ? std::nullopt : insideAdditions(cHere, lHere, bHere)) {
            // The document made part of this change: the rest goes on either side of it.
            out.held = true;
            out.atCurrent.append(c.bytes(currentCopied, cFrom));
            out.atCurrent.append(l.bytes(lFrom, lFrom + *at));
            out.atCurrent.append(c.bytes(cFrom, cTo));
            out.atCurrent.append(l.bytes(lFrom + *at + cHere.size(), lTo));
            currentCopied = cTo;
        } else {
            // Different changes: merged as edits made at the base.
            writeAtBase = true;
        }
        out.atBase.append(writeAtBase ? l.bytes(lFrom, lTo) : b.bytes(bFrom, i));
        if (!end) out.atBase.append(b.bytes(i, i + 1));
        bFrom = i + 1;
        lFrom = lTo + 1;
        cFrom = cTo + 1;
    }
    out.atCurrent.append(c.bytes(currentCopied, c.size()));
    out.atBase.append(base.substr(base.size() - tail));
    out.atCurrent.append(current.substr(current.size() - tail));
    return out;
}

}  // namespace inkslate
