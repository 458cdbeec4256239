/*
 * Follows a place in one list of paragraphs into a changed list. The constructor pairs paragraphs
 * of equal text, first through a line diff, then those that moved, and records both directions in
 * to_ and from_. For a paragraph left unpaired, find goes from the surest answer to the weakest:
 * an edit nearby, an edit moved elsewhere, and last a position by rank. What it works out is not
 * written back to the tables, so one query does not change the answer to the next; only the word
 * lists are kept.
 */
#include "app/editor/ParagraphAlignment.h"

#include <algorithm>
#include <span>

#include <QHash>

#include "app/editor/LineLikeness.h"
#include "app/editor/OffsetAcrossChange.h"
#include "sync/merge/LineDiff.h"

namespace inkslate {

namespace {

// Paragraphs on each side of a place compared by words in a long stretch: a stretch edited all
// over is edited near the place too.
constexpr int wordsReach = 24;
// Paragraphs of the other text, nearest first, looked at for a paragraph moved and edited.
constexpr int movedReach = 1024;

}  // namespace

// The sizes are taken from before_ and after_, not from the arguments, which are moved from by
// then; this relies on the order in which the members are declared.
ParagraphAlignment::ParagraphAlignment(std::vector<QStringView> before, std::vector<QStringView> after)
    : before_(std::move(before)),
      after_(std::move(after)),
      to_(before_.size(), -1),
      from_(after_.size(), -1),
      moved_(before_.size(), false),
      likeness_(std::make_unique<LineLikeness>()),
      beforeWords_(before_.size(), nullptr),
      afterWords_(after_.size(), nullptr) {
    // One id for each text a paragraph has, and how often each text holds it.
    QHash<QStringView, std::uint32_t> ids;
    struct Held {
        int before = 0, after = 0, lastAfter = -1;
    };
    std::vector<Held> held;
    const auto idsOf = [&](const std::vector<QStringView>& texts, bool isAfter) {
        std::vector<std::uint32_t> values;
        values.reserve(texts.size());
        for (std::size_t at = 0; at < texts.size(); ++at) {
            auto found = ids.constFind(texts[at]);
            if (found == ids.constEnd()) {
                found = ids.insert(texts[at], static_cast<std::uint32_t>(held.size()));
                held.emplace_back();
            }
            // Looked up after emplace_back, which may move the whole vector and would leave an
            // earlier reference dangling.
            Held& count = held[*found];
            if (isAfter) {
                ++count.after;
                count.lastAfter = static_cast<int>(at);
            } else {
                ++count.before;
            }
            values.push_back(*found);
        }
        return values;
    };
    const std::vector<std::uint32_t> a = idsOf(before_, false), b = idsOf(after_, true);
    const std::vector<std::int32_t> kept = LineDiff::keptAs(a, b);
    for (std::size_t at = 0; at < kept.size(); ++at) {
        if (kept[at] < 0) continue;
        to_[at] = kept[at];
        from_[static_cast<std::size_t>(kept[at])] = static_cast<std::int32_t>(at);
    }
    // A paragraph both texts hold once stands where the other text has it, moved there.
    for (std::size_t at = 0; at < a.size(); ++at) {
        const Held& count = held[a[at]];
        // Text held twice on either side is left out, as nothing tells which copy moved where.
        // With A B C changed to C A B and the diff keeping A and B, C has one copy on each side
        // and place 0 is free, so to_[2] becomes 0.
        if (to_[at] >= 0 || count.before != 1 || count.after != 1 || from_[count.lastAfter] >= 0) continue;
        to_[at] = count.lastAfter;
        from_[count.lastAfter] = static_cast<std::int32_t>(at);
        moved_[at] = true;
    }
}

// Defined here because unique_ptr needs the whole LineLikeness to destroy it, and the header only
// declares it.
ParagraphAlignment::~ParagraphAlignment() = default;

// Walks out from at to the nearest pairs kept in order. A moved pair is passed over, as its place
// in the other text could lie anywhere and turn the range round. With to_ as 0, -1, 3 and at 1,
// the stretch is paragraph 1 of before and paragraphs 1 to 2 of after.
ParagraphAlignment::Stretch ParagraphAlignment::stretchAround(int at) const {
    const int count = static_cast<int>(before_.size());
    const auto bound = [&](int i) { return to_[i] >= 0 && !moved_[i]; };
    int low = at - 1, high = at + 1;
    while (low >= 0 && !bound(low)) --low;
    while (high < count && !bound(high)) ++high;
    return {low + 1, high, low >= 0 ? to_[low] + 1 : 0, high < count ? to_[high] : static_cast<int>(after_.size())};
}

ParagraphAlignment::Stretch ParagraphAlignment::stretchAroundNew(int at) const {
    const int count = static_cast<int>(after_.size());
    // moved_ is indexed by paragraphs of before, so the test goes through from_[j], which has to
    // be checked for -1 first.
    const auto bound = [&](int j) { return from_[j] >= 0 && !moved_[from_[j]]; };
    int low = at - 1, high = at + 1;
    while (low >= 0 && !bound(low)) --low;
    while (high < count && !bound(high)) ++high;
    return {low >= 0 ? from_[low] + 1 : 0, high < count ? from_[high] : static_cast<int>(before_.size()), low + 1, high};
}

double ParagraphAlignment::likeness(int before, int after) {
    const auto words = [&](const std::vector<QStringView>& texts, auto& cache, int at) {
        // The address of what idsOf returns is kept, so those lists have to stay in place as
        // further paragraphs are added.
        if (!cache[at]) cache[at] = &likeness_->idsOf(texts[at].toUtf8().toStdString());
        return std::span<const std::uint32_t>(*cache[at]);
    };
    return likeness_->of(words(before_, beforeWords_, before), words(after_, afterWords_, after));
}

std::vector<std::pair<int, int>> ParagraphAlignment::editsIn(const Stretch& stretch, int at) {
    std::vector<int> mine, theirs;
    for (int i = stretch.fromBefore; i < stretch.toBefore; ++i)
        if (to_[i] < 0) mine.push_back(i);
    for (int j = stretch.fromAfter; j < stretch.toAfter; ++j)
        if (from_[j] < 0) theirs.push_back(j);
    if (mine.empty() || theirs.empty()) return {};
    // Near the place, at the same share of each side.
    const auto rank = static_cast<std::ptrdiff_t>(std::ranges::lower_bound(mine, at) - mine.begin());
    // With 100 unpaired paragraphs against 40 and the place at rank 50, the centre is 50 * 40 /
    // 100 = 20; ranks 26 to 74 are kept of the one side and all 40 of the other.
    const auto centre = static_cast<std::ptrdiff_t>(static_cast<long long>(rank) * static_cast<long long>(theirs.size()) /
                                                    static_cast<long long>(mine.size()));
    const auto near = [](std::vector<int>& side, std::ptrdiff_t middle) {
        const auto last = std::min<std::ptrdiff_t>(middle + wordsReach + 1, static_cast<std::ptrdiff_t>(side.size()));
        // The tail goes first: cutting the front would shift the index that last was worked out
        // for.
        side.erase(side.begin() + last, side.end());
        side.erase(side.begin(), side.begin() + std::max<std::ptrdiff_t>(middle - wordsReach, 0));
    };
    near(mine, rank);
    near(theirs, centre);

    // The pairs, in order, of the most likeness in all.
    const std::size_t rows = mine.size() + 1, columns = theirs.size() + 1;
    std::vector<double> alike(mine.size() * theirs.size());
    // Row and column 0 stand for no paragraphs and stay 0; the entry at i, j is the highest total
    // for the first i and the first j.
    std::vector<double> best(rows * columns, 0.0);
    for (std::size_t i = 1; i < rows; ++i) {
        for (std::size_t j = 1; j < columns; ++j) {
            const double pair = alike[(i - 1) * theirs.size() + j - 1] = likeness(mine[i - 1], theirs[j - 1]);
            double here = std::max(best[(i - 1) * columns + j], best[i * columns + j - 1]);
            if (pair > 0) here = std::max(here, best[(i - 1) * columns + j - 1] + pair);
            best[i * columns + j] = here;
        }
    }
    std::vector<std::pair<int, int>> edits;
    for (std::size_t i = rows - 1, j = columns - 1; i > 0 && j > 0;) {
        const double pair = alike[(i - 1) * theirs.size() + j - 1];
        // Comparing doubles with == works here because the same stored numbers are added again in
        // the same way as when best was filled.
        if (pair > 0 && best[i * columns + j] == best[(i - 1) * columns + j - 1] + pair) {
            edits.emplace_back(mine[i - 1], theirs[j - 1]);
            --i;
            --j;
        } else if (best[i * columns + j] == best[(i - 1) * columns + j]) {
            --i;
        } else {
            --j;
        }
    }
    std::ranges::reverse(edits);
    return edits;
}

int ParagraphAlignment::movedEditOf(int at, const Stretch& stretch) {
    int best = -1;
    double bestLikeness = 0, rival = 0;
    const int count = static_cast<int>(after_.size());
    int below = stretch.fromAfter - 1, above = stretch.toAfter, looked = 0;
    while ((below >= 0 || above < count) && looked < movedReach) {
        for (int* side : {&below, &above}) {
            const int j = *side;
            if (j < 0 || j >= count) continue;
            *side += side == &below ? -1 : 1;
            if (from_[j] >= 0) continue;
            ++looked;
            const double alike = likeness(at, j);
            if (alike > bestLikeness) {
                // The old best becomes the rival: likenesses 3, 5, 4 in turn end with 5 as best
                // and 4 as rival.
                rival = bestLikeness;
                bestLikeness = alike;
                best = j;
            } else {
                rival = std::max(rival, alike);
            }
        }
    }
    // Two paragraphs as alike make it a guess.
    if (best < 0 || rival >= bestLikeness * LineLikeness::clearMargin) return -1;
    // Nor is it the edit of a paragraph where it stands that is more like it.
    const Stretch theirs = stretchAroundNew(best);
    for (int i = theirs.fromBefore; i < theirs.toBefore && i - theirs.fromBefore < movedReach; ++i)
        if (to_[i] < 0 && i != at && likeness(i, best) >= bestLikeness) return -1;
    return best;
}

ParagraphAlignment::Found ParagraphAlignment::inParagraph(Place place, int paragraph) const {
    return {{paragraph, offsetAcrossChange(before_[place.paragraph], place.offset, after_[paragraph])}, true};
}

ParagraphAlignment::Found ParagraphAlignment::find(Place place) {
    if (before_.empty() || after_.empty()) return {};
    place.paragraph = std::clamp(place.paragraph, 0, static_cast<int>(before_.size()) - 1);
    const int at = place.paragraph;
    if (to_[at] >= 0) return inParagraph(place, to_[at]);
    const Stretch stretch = stretchAround(at);
    const std::vector<std::pair<int, int>> edits = editsIn(stretch, at);
    for (const auto& [mine, theirs] : edits)
        if (mine == at) return inParagraph(place, theirs);
    if (const int moved = movedEditOf(at, stretch); moved >= 0) return inParagraph(place, moved);

    // Between the edits around it, the paragraphs put in place of those removed.
    Stretch between = stretch;
    // The edits ascend, so the last pair before at sets the start and the first one after it the
    // end; at itself is in no pair here.
    for (const auto& [mine, theirs] : edits) {
        if (mine < at) {
            between.fromBefore = mine + 1;
            between.fromAfter = theirs + 1;
        } else {
            between.toBefore = mine;
            between.toAfter = theirs;
            break;
        }
    }
    // The paragraph at is unpaired and inside the range, so removed is at least 1 and rank stays
    // below it; the division and the index put[rank] depend on that.
    int rank = 0, removed = 0;
    for (int i = between.fromBefore; i < between.toBefore; ++i) {
        if (to_[i] >= 0) continue;
        rank += i < at;
        ++removed;
    }
    std::vector<int> put;
    for (int j = between.fromAfter; j < between.toAfter; ++j)
        if (from_[j] < 0) put.push_back(j);
    // As many as there were: each rewritten in place, words and all.
    if (static_cast<int>(put.size()) == removed) return inParagraph(place, put[rank]);
    // Of 4 removed paragraphs with 2 put in their place, the one at rank 2 goes to 2 * 2 / 4 = 1,
    // the second new one.
    if (!put.empty()) return {{put[static_cast<std::size_t>(rank) * put.size() / static_cast<std::size_t>(removed)], 0}, false};
    if (between.toAfter < static_cast<int>(after_.size())) return {{between.toAfter, 0}, false};
    // Nothing stands after it: the end of the text.
    return {{static_cast<int>(after_.size()) - 1, static_cast<int>(after_.back().size())}, false};
}

}  // namespace inkslate
