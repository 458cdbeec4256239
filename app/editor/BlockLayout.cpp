/*
 * Lays out a text document as one vertical stack of paragraphs and paints it, keeping an entry per
 * block with its line boxes, top and waiting state. An edit enters through documentChanged, which
 * replaces the entries it touched; relayoutDirty then breaks lines near the change and gives the
 * rest estimated heights. A zero-interval timer turns estimates into real lines in short slices,
 * while queries and painting first lay out what they need. These paths share the first waiting
 * index, the total height and an optional held place, so a changed height means restacking the
 * tops below it.
 */
#include "app/editor/BlockLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "app/editor/BlockStyler.h"
#include "app/editor/FormatAttributes.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/theme/Theme.h"
#include "core/markdown/AttributeKeys.h"

namespace inkslate {
namespace {

// Stands in while the page has no positive width. documentSize adds the insets on top of it, so
// the text keeps this width whatever the insets are.
constexpr double defaultTextWidth = 884;
// What a change lays out at once, below its first paragraph (see relayoutDirty).
constexpr double eagerHeight = 2048;
// Either limit is enough to go on: paragraphs 100 high pass eagerHeight after about 21, yet 64 are
// still laid out; paragraphs 24 high go on past 64 until their tops exceed the height limit.
constexpr int eagerParagraphs = 64;

// Reads the stored format alone. For a block that may be the empty last paragraph use infoOf,
// which puts trailingBlock_ in its place.
BlockInfo formatBlock(const QTextBlock& block) {
    return BlockInfo(formatattributes::attributes(block.blockFormat()));
}

}  // namespace

BlockLayout::BlockLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document),
      continuation_(new QTimer(this)),
      palette_(QGuiApplication::palette()),
      images_(new ImageObjectHandler(this)) {
    start();
}

// Insets, palette and held place are set before start() runs the first layout. With a place held,
// relayoutDirty breaks no lines and fills in estimates, so building the layout stays cheap for a
// long document.
BlockLayout::BlockLayout(QTextDocument* document, const BlockLayout& like, std::optional<double> heldPosition)
    : QAbstractTextDocumentLayout(document),
      continuation_(new QTimer(this)),
      insetX_(like.insetX_),
      insetY_(like.insetY_),
      heldPosition_(heldPosition),
      palette_(like.palette_),
      images_(new ImageObjectHandler(this)) {
    start();
}

void BlockLayout::start() {
    // The image handler has to be known before the first layout below, which already measures
    // lines that may hold image objects.
    registerHandler(formatattributes::imageObjectType, images_);
    continuation_->setSingleShot(true);
    continuation_->setInterval(0);
    connect(continuation_, &QTimer::timeout, this, &BlockLayout::continueLayout);
    // Reports the whole text as added. With no entries yet, documentChanged creates one for each
    // block.
    documentChanged(0, 0, document()->characterCount());
}

BlockLayout::~BlockLayout() = default;

double BlockLayout::textWidth() const {
    const double page = document()->pageSize().width();
    // A page 600 wide with insets of 20 leaves 560. The floor of 1 keeps a page narrower than its
    // insets from giving a zero or negative line width.
    return page > 0 ? std::max(page - 2 * insetX_, 1.0) : defaultTextWidth;
}

void BlockLayout::setInsets(double horizontal, double vertical) {
    if (horizontal == insetX_ && vertical == insetY_) return;
    const bool widthChanged = horizontal != insetX_;
    insetX_ = horizontal;
    insetY_ = vertical;
    if (widthChanged) {
        // Text length and block count are unchanged, so a new text width sends this down the
        // width-only path of documentChanged, which keeps the display formats.
        documentChanged(0, 0, document()->characterCount());
    } else {
        // Entry tops are stored without the insets, so a vertical change moves no entry: it alters
        // the total size and where things are painted.
        emit documentSizeChanged(documentSize());
        emit update();
    }
}

void BlockLayout::setTrailingBlock(const BlockInfo& block) {
    if (block == trailingBlock_) return;
    trailingBlock_ = block;
    const QTextBlock last = document()->lastBlock();
    // A zero-length change at the last paragraph is enough for documentChanged to renew its entry.
    // When the last paragraph holds text, the new value just waits until there is an empty one.
    if (isTrailing(last)) document()->markContentsDirty(last.position(), 0);
}

void BlockLayout::setPalette(const QPalette& palette) {
    palette_ = palette;
    // Colours are baked into the display formats, so these must be rebuilt. markContentsDirty
    // reports the length as both removed and added, which keeps documentChanged off its two
    // shortcuts, as they need nothing removed.
    document()->markContentsDirty(0, document()->characterCount());
}

QColor BlockLayout::foreground() const { return Theme::foreground().resolved(palette_); }
QColor BlockLayout::background() const { return Theme::background().resolved(palette_); }

bool BlockLayout::isTrailing(const QTextBlock& block) const {
    // A length of 1 is the block separator alone, so this is an empty last paragraph. The single
    // block of an empty document counts too.
    return block.isValid() && !block.next().isValid() && block.length() == 1;
}

BlockInfo BlockLayout::infoOf(const QTextBlock& block) const {
    return isTrailing(block) ? trailingBlock_ : formatBlock(block);
}

// Walks back from the block at offset, counting ordered items of the same depth and skipping
// deeper ones. A shallower item, a non-list paragraph or an unordered item at this depth ends the
// walk. For ordered items at depths 0, 1, 0, asking for the third with depth 0 skips the second,
// counts the first and gives 2. The block's own type is not looked at.
int BlockLayout::ordinal(const QTextDocument& document, int offset, std::int64_t depth) {
    int n = 1;
    for (QTextBlock b = document.findBlock(offset).previous(); b.isValid(); b = b.previous()) {
        const BlockInfo info = formatBlock(b);
        if (!isListItem(info.type) || info.depth < depth) break;
        if (info.depth > depth) continue;
        if (info.type != BlockType::ordered) break;
        ++n;
    }
    return n;
}

double BlockLayout::lineFragmentWidth(int position) const {
    const QTextBlock block = document()->findBlock(position);
    const ParagraphStyle style = BlockStyler::paragraphStyle(infoOf(block), {});
    // Must stay the same sum as in breakLines and estimate. A negative tail indent narrows the
    // line and a positive one is ignored: width 884 with head indent 24 gives 850 for a tail of
    // -10, and 860 for a tail of 10.
    return std::max(textWidth() - style.headIndent + std::min(style.tailIndent, 0.0), 1.0);
}

// Applies the formats without looking at entry.formatted, because blockBoundingRect passes a
// shared scratch entry whose flag may be left from another block. Setting the flag before
// breakLines keeps ensureFormats from doing the work twice.
void BlockLayout::layoutBlock(const QTextBlock& block, Entry& entry) const {
    applyFormats(block);
    entry.formatted = true;
    breakLines(block, entry);
}

void BlockLayout::ensureFormats(const QTextBlock& block, Entry& entry) const {
    if (entry.formatted) return;
    applyFormats(block);
    entry.formatted = true;
    // Formats applied while documentChanged runs are not noted for a later report; those applied
    // by a query, by painting or by the idle layout are.
    if (inDocumentChange_) return;
    const int from = block.position();
    const int to = from + block.length();
    // One range covers everything unreported, gaps included: 10..20 and 50..60 become 10..60. The
    // timer started below makes sure reportFormats runs even if the caller does not call it.
    unreportedFormats_ = unreportedFormats_
                             ? std::make_pair(std::min(unreportedFormats_->first, from), std::max(unreportedFormats_->second, to))
                             : std::make_pair(from, to);
    continuation_->start();
}

void BlockLayout::reportFormats() const {
    if (!unreportedFormats_) return;
    // Only where the text is as the last change left it: inside an edit the document holds
    // that edit's change, which must reach its listeners.
    const int length = document()->characterCount();
    // The range is kept and tried again from the timer. A length or block count that differs from
    // the last layout means an edit is under way that documentChanged has not seen yet.
    if (inDocumentChange_ || length != laidOutLength_ || document()->blockCount() != static_cast<int>(entries_.size())) {
        continuation_->start();
        return;
    }
    // The noted positions may come from before a deletion, so both ends are cut to the present
    // length.
    const int from = std::min(unreportedFormats_->first, length);
    const int to = std::min(unreportedFormats_->second, length);
    // Cleared before the document is told: formats applied by listeners during that call then
    // start a range of their own instead of being wiped afterwards.
    unreportedFormats_.reset();
    // The document hands its recorded change to documentChanged and forgets it; the formats
    // alone changed nothing there, so that call is ignored when it covers just them.
    reportedFormats_ = std::make_pair(from, to - from);
    // Calls back into documentChanged before returning, so reportedFormats_ has to be set around
    // exactly this call. Left set, it could swallow a later real change with the same numbers.
    document()->markContentsDirty(from, to - from);
    reportedFormats_.reset();
}

// Writes to the block's QTextLayout, not to the document, so the stored formats and the undo
// history stay as they are. Fragment positions count the stored text, while the layout's text also
// holds the pre-edit string, so ranges behind that string are shifted by its length.
void BlockLayout::applyFormats(const QTextBlock& block) const {
    const BlockInfo info = infoOf(block);
    const ParagraphStyle style = BlockStyler::paragraphStyle(info, {});
    const QColor fg = foreground();

    // Display formats are rebuilt on every layout: they do not follow edits. The input method's
    // pre-edit formats, set on the layout by the text control, are kept.
    QTextLayout* layout = block.layout();
    const QString preedit = layout->preeditAreaText();
    const int preeditAt = layout->preeditAreaPosition();
    QList<QTextLayout::FormatRange> ranges;
    QList<QTextLayout::FormatRange> preeditRanges;
    if (!preedit.isEmpty()) {
        for (const auto& range : layout->formats()) {
            if (range.start >= preeditAt && range.start < preeditAt + preedit.size()) preeditRanges << range;
        }
    }
    auto add = [&](int start, int length, const QTextCharFormat& format) {
        // Drops empty ranges, so the split below may hand over a part of length zero when a run
        // ends exactly where the pre-edit text begins.
        if (length > 0) ranges << QTextLayout::FormatRange{start, length, format};
    };
    const int blockStart = block.position();
    // Formats the pre-edit text when the paragraph has no run to borrow from, as in an empty one;
    // otherwise the loop replaces it.
    QTextCharFormat preeditBase = preedit.isEmpty() ? QTextCharFormat() : displayFormat({}, info, style, fg);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = displayFormat(fragment.charFormat(), info, style, fg);
        const int start = fragment.position() - blockStart;
        const int end = start + fragment.length();
        if (preedit.isEmpty() || end < preeditAt) {
            add(start, end - start, format);
        } else if (start >= preeditAt) {
            add(start + static_cast<int>(preedit.size()), end - start, format);
        } else {
            // The pre-edit text stands inside this run, which is split around it. With a run 0..5
            // and two composed characters at 3, the run becomes 0..3 and 5..7, and 3..5 is added
            // after the loop in the run's own format.
            add(start, preeditAt - start, format);
            add(preeditAt + static_cast<int>(preedit.size()), end - preeditAt, format);
        }
        if (start < preeditAt || preeditAt == 0) preeditBase = format;
    }
    if (!preedit.isEmpty()) add(preeditAt, static_cast<int>(preedit.size()), preeditBase);
    layout->setFormats(ranges + preeditRanges);
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Natural alignment: a paragraph whose text runs right to left starts at the right edge.
    const Qt::LayoutDirection direction = block.textDirection();
    option.setTextDirection(direction);
    option.setAlignment(direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout->setTextOption(option);
    layout->setFont(BlockStyler::font(info.type, {}));
}

// Gives the drawn format for a stored one, cached across paragraphs. Because the first result for
// a key is reused, whatever styleRun reads from info, style or the attributes must be covered by
// the key: the style bits, the link bit, the block type and the colour.
QTextCharFormat BlockLayout::displayFormat(const QTextCharFormat& stored, const BlockInfo& info,
                                           const ParagraphStyle& style, const QColor& foreground) const {
    // What the display of a run depends on: its inline styles and whether it is a link.
    static const std::array<const char*, 6> styleKeys = {ikBold, ikItalic, ikUnderline, ikStrikethrough, ikCode, ikMark};
    static const int linkId = formatattributes::propertyId(linkAttributeKey);
    unsigned styles = 0;
    for (std::size_t i = 0; i < styleKeys.size(); ++i) {
        const QVariant value = stored.property(formatattributes::propertyId(styleKeys[i]));
        // Only a stored boolean true switches a style on; an integer or a string under the same
        // key does not count.
        if (value.metaType().id() == QMetaType::Bool && value.toBool()) styles |= 1u << i;
    }
    const bool link = stored.hasProperty(linkId);
    // The link takes the bit after the six styles: bold (bit 0), code (bit 4) and a link give 1 +
    // 16 + 64 = 81.
    const auto key = std::make_tuple(styles | (link ? 1u << styleKeys.size() : 0u), info.type, foreground.rgba());
    // On a miss this puts an empty format in the cache, which is filled in before returning; on a
    // hit the stored one is returned at once.
    auto [cached, added] = displayFormats_.try_emplace(key);
    if (!added) return cached->second;
    Attributes attributes;
    for (std::size_t i = 0; i < styleKeys.size(); ++i) {
        if (styles & (1u << i)) attributes.emplace(styleKeys[i], true);
    }
    QTextCharFormat format = BlockStyler::styleRun(attributes, info, style, foreground);
    if (link) {
        format.setForeground(foreground);
        format.setUnderlineStyle(QTextCharFormat::DotLine);
        format.setUnderlineColor(foreground);
    }
    cached->second = format;
    return format;
}

// Breaks one paragraph into lines and sets its line boxes and height, but not its top. The height
// may differ from the one the entry had, so the caller has to restack the entries below.
void BlockLayout::breakLines(const QTextBlock& block, Entry& entry) const {
    // Lines are measured with the fonts in the display formats, so those must be in place first.
    // After a change of width alone they still are, and this returns at once.
    ensureFormats(block, entry);
    ++layoutCount_;
    const bool trailing = isTrailing(block);
    const BlockInfo info = infoOf(block);
    BlockStyler::Neighbors neighbors;
    // The empty last paragraph is laid out without neighbours, and the paragraph above it does not
    // count it as one, so its presence does not affect the spacing there.
    if (!trailing) {
        if (block.previous().isValid()) neighbors.previous = formatBlock(block.previous());
        if (block.next().isValid() && !isTrailing(block.next())) neighbors.next = formatBlock(block.next());
    }
    const ParagraphStyle style = BlockStyler::paragraphStyle(info, neighbors);
    QTextLayout* layout = block.layout();
    const QString preedit = layout->preeditAreaText();
    const int preeditAt = layout->preeditAreaPosition();

    BlockLayoutFragment& fragment = entry.fragment;
    fragment.block = trailing ? BlockInfo() : info;  // the number is set by numberLists
    fragment.paragraphStyle = style;
    fragment.width = textWidth();
    fragment.lines.clear();

    QString text = block.text();
    // Line offsets from the layout include the pre-edit text. Without it in this copy, the image
    // test below would look at the wrong characters.
    if (!preedit.isEmpty()) text.insert(preeditAt, preedit);
    const double lineWidth = std::max(fragment.width - style.headIndent + std::min(style.tailIndent, 0.0), 1.0);
    double y = style.paragraphSpacingBefore;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(lineWidth);
        const double natural = line.ascent() + line.descent() + std::max(line.leading(), 0.0);
        // A maximumLineHeight of zero or less means no fixed height, and the line then takes its
        // natural one.
        double box = style.maximumLineHeight > 0 ? style.maximumLineHeight : natural;
        // A line holding an image grows to fit it; text lines keep the fixed height.
        if (text.mid(line.textStart(), line.textLength()).contains(QChar(0xFFFC))) box = std::max(box, natural);
        line.setPosition(QPointF(style.headIndent, y + std::floor((box - natural) * 0.5)));
        fragment.lines.push_back({y, box});
        y += box;
    }
    layout->endLayout();
    // Both paragraph spacings are part of the height, so stacking entries is plain addition with
    // no gaps between them.
    fragment.height = y + style.paragraphSpacing;
    entry.dirty = false;
}

// Works out which entries a change replaced, renews them and hands over to relayoutDirty. On
// return there is one entry per block again, and laidOutLength_ and laidOutWidth_ describe the
// state that later calls and reportFormats compare with.
void BlockLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    // This is reportFormats calling back through the document. Going on would throw away the
    // entries that were just laid out.
    if (reportedFormats_ && from == reportedFormats_->first && charsRemoved == reportedFormats_->second &&
        charsAdded == reportedFormats_->second)
        return;
    const QScopedValueRollback inChange(inDocumentChange_, true);
    QTextDocument* doc = document();
    const int count = doc->blockCount();
    // QTextDocument::setPageSize reports the whole text as changed even when the width stayed.
    const bool nothingNew = from == 0 && charsRemoved == 0 && charsAdded == doc->characterCount() &&
                            static_cast<int>(entries_.size()) == count && doc->characterCount() == laidOutLength_ &&
                            textWidth() == laidOutWidth_;
    if (nothingNew) return;
    // The same, with a new width: the text and its formats stand, only lines break anew.
    const bool widthOnly = from == 0 && charsRemoved == 0 && charsAdded == doc->characterCount() &&
                           static_cast<int>(entries_.size()) == count && doc->characterCount() == laidOutLength_;
    if (widthOnly) {
        laidOutWidth_ = textWidth();
        // Dirty is set but formatted stays true, so the lines are broken again without rebuilding
        // the formats.
        for (Entry& entry : entries_) entry.dirty = true;
        relayoutDirty(0);
        return;
    }
    laidOutLength_ = doc->characterCount();
    laidOutWidth_ = textWidth();
    const int delta = count - static_cast<int>(entries_.size());
    // characterCount includes the final separator, so the last position that findBlock can resolve
    // is one less.
    const int lastPosition = doc->characterCount() - 1;
    const QTextBlock firstBlock = doc->findBlock(std::clamp(from, 0, lastPosition));
    const QTextBlock lastBlock = doc->findBlock(std::clamp(from + charsAdded, 0, lastPosition));
    const int first = firstBlock.blockNumber();
    const int lastNew = lastBlock.isValid() ? lastBlock.blockNumber() : count - 1;
    // Pressing Enter in block 4 of 10 gives delta 1, first 4, lastNew 5 and lastOld 4: one old
    // entry gives way to two. Joining blocks 4 and 5 gives delta -1, lastNew 4 and lastOld 5: two
    // give way to one. A lastOld of first - 1 means that whole blocks were inserted and none
    // replaced.
    const int lastOld = lastNew - delta;

    int firstChanged = 0;
    std::optional<std::size_t> pendingBelow;
    if (entries_.empty() || first < 0 || lastOld < first - 1 || lastOld >= static_cast<int>(entries_.size())) {
        // The old entries cannot be matched to the reported range, so all are made anew and the
        // layout starts from the top.
        entries_.assign(static_cast<std::size_t>(count), Entry{});
    } else {
        // Where the first waiting paragraph below the change now stands, when it is below it.
        if (firstPending_ == entries_.size()) {
            // Nothing was waiting before, so nothing waits below the change; the new count stands
            // for none.
            pendingBelow = static_cast<std::size_t>(count);
        } else if (firstPending_ > static_cast<std::size_t>(lastOld)) {
            // With the first waiting entry at 500 and one block added above it, it now stands at
            // 501. If it lay inside the replaced range this stays empty and relayoutDirty searches
            // instead.
            pendingBelow = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(firstPending_) + delta);
        }
        // The blocks first..lastOld were replaced by first..lastNew; their neighbours' spacing
        // depends on them. As many blocks as before (typing in one paragraph) are renewed in
        // place rather than moving every entry below twice.
        if (delta == 0) {
            std::fill(entries_.begin() + first, entries_.begin() + lastOld + 1, Entry{});
        } else {
            entries_.erase(entries_.begin() + first, entries_.begin() + lastOld + 1);
            entries_.insert(entries_.begin() + first, static_cast<std::size_t>(lastNew - first + 1), Entry{});
        }
        if (first > 0) entries_[static_cast<std::size_t>(first - 1)].dirty = true;
        if (lastNew + 1 < count) entries_[static_cast<std::size_t>(lastNew + 1)].dirty = true;
        // Starts one paragraph early, because the one above the change was marked dirty for its
        // spacing.
        firstChanged = std::max(first - 1, 0);
    }
    relayoutDirty(firstChanged, pendingBelow);
}

// Restacks the entries from firstChanged down, breaking lines for the nearest dirty ones and
// estimating the others, then renews height_, firstPending_ and the list numbers. Entries above
// firstChanged are left alone, so their tops and heights have to fit together on entry.
void BlockLayout::relayoutDirty(int firstChanged, std::optional<std::size_t> pendingBelow) {
    const QSizeF oldSize = documentSize();
    double y = 0;
    if (firstChanged > 0) {
        const Entry& previous = entries_[static_cast<std::size_t>(firstChanged - 1)];
        y = previous.top + previous.fragment.height;
    }
    // Laid out at once: the first screenfuls from the change down, and a few paragraphs more
    // so that an edit lays out all it touched; the rest is estimated for now.
    const double eagerBottom = y + eagerHeight;
    int laidOut = 0;
    QTextBlock block = document()->findBlockByNumber(firstChanged);
    int lastChanged = firstChanged;
    // Entries above the change are not visited here, so one still waiting there must be carried
    // over as the first.
    const std::size_t pendingAbove = firstPending_ < static_cast<std::size_t>(firstChanged) ? firstPending_ : entries_.size();
    std::optional<std::size_t> stoppedAt;
    // By block format index: a long note has few.
    std::unordered_map<int, Estimate> estimates;
    for (std::size_t i = static_cast<std::size_t>(firstChanged); i < entries_.size(); ++i, block = block.next()) {
        Entry& entry = entries_[i];
        // Below the change, a paragraph that needs nothing and still starts where it did has
        // every paragraph below it where it was too: an edit costs what it touched, not the
        // length of the note.
        if (static_cast<int>(i) > lastChanged && !entry.dirty && entry.formatted && entry.top == y) {
            stoppedAt = i;
            // Everything from here down stays where it was, so the old total height still holds.
            y = height_;
            break;
        }
        if (entry.dirty) {
            // While a place is held, paragraphs are laid out when drawn or asked about, and the
            // rest in idle time (see holdPosition).
            if (!heldPosition_ && (y <= eagerBottom || laidOut < eagerParagraphs)) {
                // Clears dirty, unlike the estimate in the other branch, whose entry stays dirty
                // and is picked up by the timer or a query.
                breakLines(block, entry);
                ++laidOut;
            } else {
                // The trailing paragraph has no format of its own (key -1: no format's index).
                const bool trailing = isTrailing(block);
                const int key = trailing ? -1 : block.blockFormatIndex();
                auto found = estimates.find(key);
                // Blocks that share a format index share type, indents and spacing, so the style
                // is looked up once for each format rather than once for each paragraph.
                if (found == estimates.end()) found = estimates.emplace(key, estimate(infoOf(block))).first;
                // The block info is set even though no lines are broken yet, since numberLists
                // needs the type and depth of waiting entries as well.
                entry.fragment.block = trailing ? BlockInfo() : found->second.info;
                entry.fragment.height = estimatedHeight(block, found->second);
            }
            // The early stop above applies only beyond this entry, and list numbering is renewed
            // at least this far.
            lastChanged = static_cast<int>(i);
        }
        entry.top = y;
        y += entry.fragment.height;
    }
    height_ = y;
    // The first paragraph still waiting: above the change as before, else among those just
    // visited, else below them where it was (looked for only when the change covered it).
    const auto end = stoppedAt ? entries_.begin() + static_cast<std::ptrdiff_t>(*stoppedAt) : entries_.end();
    auto waiting = std::find_if(entries_.begin() + firstChanged, end, [](const Entry& entry) { return entry.dirty; });
    if (waiting == end && stoppedAt) {
        // The position passed in saves a scan down to the end of a long note. It can be used only
        // if it is not among the entries just visited, which the search above has already covered.
        waiting = pendingBelow && *pendingBelow >= *stoppedAt
                      ? entries_.begin() + static_cast<std::ptrdiff_t>(*pendingBelow)
                      : std::find_if(end, entries_.end(), [](const Entry& entry) { return entry.dirty; });
    }
    firstPending_ = std::min(pendingAbove, static_cast<std::size_t>(waiting - entries_.begin()));
    // An edit leaves the held place where it is: only laying out what waits moves it.
    if (!hasPendingLayout()) heldPosition_.reset();
    // Numbering reads fragment.block, so it has to follow the loop that fills it in.
    numberLists(firstChanged, lastChanged);
    if (documentSize() != oldSize) emit documentSizeChanged(documentSize());
    if (hasPendingLayout()) continuation_->start();
    emit update();
}

// Gathers what estimatedHeight needs for one kind of paragraph. The average character width is
// measured once for each block type and kept from then on. Neighbours are left out, so the spacing
// can differ from what breakLines later finds.
BlockLayout::Estimate BlockLayout::estimate(const BlockInfo& info) const {
    static std::map<BlockType, double> characterWidths;
    auto [width, added] = characterWidths.try_emplace(info.type);
    if (added) width->second = std::max(QFontMetricsF(BlockStyler::font(info.type, {})).averageCharWidth(), 1.0);
    const ParagraphStyle style = BlockStyler::paragraphStyle(info, {});
    return {info, width->second, std::max(textWidth() - style.headIndent + std::min(style.tailIndent, 0.0), 1.0),
            style.maximumLineHeight > 0 ? style.maximumLineHeight : 18, style.paragraphSpacingBefore, style.paragraphSpacing};
}

double BlockLayout::estimatedHeight(const QTextBlock& block, const Estimate& estimate) {
    const double lines = std::max(std::ceil((block.length() - 1) * estimate.characterWidth / estimate.lineWidth), 1.0);
    return estimate.spacingBefore + lines * estimate.lineHeight + estimate.spacingAfter;
}

// Lays out waiting paragraphs from the first one down, as far as index last or position y,
// whichever reaches further. Tops start at 0, so -1 for y leaves the index in charge, and -1 for
// last leaves the position in charge. y is measured without the top inset.
void BlockLayout::layoutPending(std::ptrdiff_t last, double y) const {
    if (!hasPendingLayout()) return;
    std::size_t i = firstPending_;
    double top = entries_[i].top;  // exact: every paragraph above is laid out
    QTextBlock block = document()->findBlockByNumber(static_cast<int>(i));
    for (; i < entries_.size() && (static_cast<std::ptrdiff_t>(i) <= last || top <= y); ++i, block = block.next()) {
        Entry& entry = entries_[i];
        entry.top = top;
        if (entry.dirty) breakLines(block, entry);
        top += entry.fragment.height;
    }
    std::size_t nextPending = entries_.size();
    // The heights above may have changed, so all the rest is restacked. The first entry still
    // dirty is found in the same pass.
    for (; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        entry.top = top;
        top += entry.fragment.height;
        if (entry.dirty && nextPending == entries_.size()) nextPending = i;
    }
    firstPending_ = nextPending;
    height_ = top;
}

// Runs from the timer: lays out in slices of about 8 ms so that input and painting get their turn,
// reports what changed, and starts the timer again while paragraphs wait.
void BlockLayout::continueLayout() {
    QElapsedTimer clock;
    clock.start();
    while (hasPendingLayout() && clock.elapsed() < 8) {
        // The clock is read between batches, not inside them, so the batch sizes bound how far a
        // slice can overrun. Each batch carries the held place along with the paragraphs it moves.
        keepingHeldPosition([&] {
            // Above a held place first, nearest first: what scrolling up reaches next.
            if (!layOutAboveHeldPosition(32)) layoutPending(static_cast<std::ptrdiff_t>(firstPending_) + 256, -1);
        });
    }
    // Also reports what layouts asked for in between changed.
    if (height_ != reportedHeight_) emit documentSizeChanged(documentSize());
    reportFormats();
    // Comes last, as it may let go of the held place once nothing waits.
    settleHeldPosition();
    if (hasPendingLayout()) continuation_->start();
}

void BlockLayout::completeLayout() {
    // A last index beyond the final entry leaves nothing waiting.
    keepingHeldPosition([&] { layoutPending(static_cast<std::ptrdiff_t>(entries_.size()), -1); });
    reportFormats();
    if (height_ != reportedHeight_) emit documentSizeChanged(documentSize());
    settleHeldPosition();
}

// Sets the place to keep steady, or lets go of it with an empty value. A move of the earlier place
// that was not yet reported is dropped, as it no longer applies.
void BlockLayout::holdPosition(std::optional<double> y) {
    heldPosition_ = y;
    heldPositionMoved_ = false;
}

// Recomputes the tops from index down and the total height, trusting the entry just above. An
// index equal to the number of entries is fine: no top changes and the height becomes the bottom
// of the last entry.
void BlockLayout::stackFrom(std::size_t index) const {
    double top = 0;
    if (index > 0) top = entries_[index - 1].top + entries_[index - 1].fragment.height;
    for (std::size_t i = index; i < entries_.size(); ++i) {
        entries_[i].top = top;
        top += entries_[i].fragment.height;
    }
    height_ = top;
}

// Keeps the rule that firstPending_ is the first dirty entry, or the number of entries when none
// waits. It moves forward only, so it must follow layouts and not the marking of entries as dirty.
void BlockLayout::advanceFirstPending() const {
    while (firstPending_ < entries_.size() && !entries_[firstPending_].dirty) ++firstPending_;
}

// Breaks a single paragraph and leaves those above waiting, so its top may still rest on
// estimates. This keeps a query far down a long document from laying out everything before it.
void BlockLayout::layOutAlone(std::size_t index) const {
    Entry& entry = entries_[index];
    if (!entry.dirty) return;
    const double before = entry.fragment.height;
    breakLines(document()->findBlockByNumber(static_cast<int>(index)), entry);
    // A correct estimate moves nothing, which saves a pass over all entries below.
    if (entry.fragment.height != before) stackFrom(index + 1);
    advanceFirstPending();
}

// Lays out up to count waiting paragraphs from the held one upwards. Returns false when none waits
// above it, which tells continueLayout to work from the first waiting one down instead.
bool BlockLayout::layOutAboveHeldPosition(std::size_t count) const {
    if (!heldPosition_ || !hasPendingLayout()) return false;
    const auto held = static_cast<std::size_t>(entryAt(*heldPosition_ - insetY_));
    if (firstPending_ >= held) return false;
    std::size_t highest = held;
    QTextBlock block = document()->findBlockByNumber(static_cast<int>(held));
    // The test sees i before it is lowered. With held at 10 and the first waiting at 7, the body
    // visits 9, 8 and 7, and block steps back in time with it.
    for (std::size_t i = held; i-- > firstPending_ && count > 0;) {
        block = block.previous();
        Entry& entry = entries_[i];
        if (!entry.dirty) continue;
        breakLines(block, entry);
        highest = i;
        --count;
    }
    // One pass from the topmost paragraph laid out covers the whole batch, instead of one pass for
    // each.
    stackFrom(highest);
    advanceFirstPending();
    return true;
}

// Runs work and then shifts the held place by as much as its paragraph moved. The paragraph's
// index is used again afterwards, so work may lay out entries but must not add or remove them.
void BlockLayout::keepingHeldPosition(const std::function<void()>& work) const {
    if (!heldPosition_ || entries_.empty()) {
        work();
        return;
    }
    // The paragraph the place lies in keeps the place's distance from its top: only the
    // paragraphs above it change its top.
    const auto held = static_cast<std::size_t>(entryAt(*heldPosition_ - insetY_));
    // With a place at 1000 and a top of 950 the offset is 50; if layouts above push the top to
    // 1010, the place becomes 1060. The inset is part of the offset and cancels out.
    const double offset = *heldPosition_ - entries_[held].top;
    work();
    const double moved = entries_[held].top + offset;
    if (moved == *heldPosition_) return;
    heldPosition_ = moved;
    heldPositionMoved_ = true;
}

// Reports a moved place to listeners, and lets go of it once no paragraph waits. It is const
// because queries end with it, hence the cast for emitting signals.
void BlockLayout::settleHeldPosition() const {
    if (!heldPosition_) return;
    const double held = *heldPosition_;
    // Let go of, the place is reported once more: a view whose range could not reach it while
    // the estimates stood goes there now.
    const bool released = !hasPendingLayout();
    if (released) heldPosition_.reset();
    // The exchange comes first in the condition, so the flag is cleared whether or not the place
    // is released, and one move is reported once.
    if (!std::exchange(heldPositionMoved_, false) && !released) return;
    auto* self = const_cast<BlockLayout*>(this);
    // The new size first, so that the place fits in the scroll range.
    if (height_ != reportedHeight_) emit self->documentSizeChanged(documentSize());
    emit self->heldPositionMoved(held);
}

QSizeF BlockLayout::documentSize() const {
    // Remembers the height last handed out. The idle layout and the held place compare it with
    // height_ to tell whether a new size still has to be announced.
    reportedHeight_ = height_;
    const double page = document()->pageSize().width();
    return {page > 0 ? page : defaultTextWidth + 2 * insetX_, height_ + 2 * insetY_};
}

QRectF BlockLayout::frameBoundingRect(QTextFrame*) const { return QRectF(QPointF(0, 0), documentSize()); }

QRectF BlockLayout::rectOf(const Entry& entry) const {
    return QRectF(insetX_, insetY_ + entry.top, entry.fragment.width, entry.fragment.height);
}

// Returns the rectangle of a block, laying it out first if it waits. Without a held place
// everything above is laid out too, so the top is exact; with one, just this block is, and its top
// may rest on estimates.
QRectF BlockLayout::blockBoundingRect(const QTextBlock& block) const {
    const int index = block.blockNumber();
    // An invalid block has the number -1 and gets an empty rectangle.
    if (index < 0) return {};
    if (index >= static_cast<int>(entries_.size())) {
        // Asked mid-edit, before the change reached documentChanged: lay it out where it will
        // most likely go.
        static Entry scratch;
        layoutBlock(block, scratch);
        scratch.top = height_;
        return rectOf(scratch);
    }
    Entry& entry = entries_[static_cast<std::size_t>(index)];
    // Inside withEstimates a waiting paragraph answers with its estimated height, and no layout or
    // signal is set off.
    if (answeringWithEstimates_ && entry.dirty) return rectOf(entry);
    if (heldPosition_) {
        keepingHeldPosition([&] { layOutAlone(static_cast<std::size_t>(index)); });
    } else {
        layoutPending(index, -1);
    }
    // The block's QTextLayout can be without lines although the entry is not dirty, and callers go
    // on to read lines from it.
    if (entry.dirty || block.layout()->lineCount() == 0) breakLines(block, entry);
    reportFormats();
    settleHeldPosition();
    return rectOf(entry);
}

// Runs work at once with block rectangles answered from estimates. Useful for asking about many
// blocks without laying out the document.
void BlockLayout::withEstimates(const std::function<void()>& work) {
    answeringWithEstimates_ = true;
    work();
    answeringWithEstimates_ = false;
}

const BlockLayoutFragment& BlockLayout::fragment(const QTextBlock& block) const {
    // Called for its effect of laying the block out; the rectangle is not needed.
    blockBoundingRect(block);
    const auto index = static_cast<std::size_t>(block.blockNumber());
    // The -1 of an invalid block becomes a huge unsigned number, so this check covers it along
    // with blocks that have no entry yet. The reference returned below is into entries_ and lasts
    // until the next change to the document.
    if (index >= entries_.size()) {
        static const BlockLayoutFragment none;
        return none;
    }
    return entries_[index].fragment;
}

// Gives the paragraph at a height and the distance below its top, from the tops as they stand and
// without laying out anything. With an inset of 20 and a paragraph top of 100, a y of 150 gives
// that paragraph and 30. A y above the first paragraph gives 0 for the distance.
std::pair<int, double> BlockLayout::paragraphAt(double y) const {
    if (entries_.empty()) return {0, 0};
    const int index = entryAt(y - insetY_);
    return {index, std::max(y - paragraphTop(index), 0.0)};
}

double BlockLayout::paragraphTop(int index) const {
    if (entries_.empty()) return insetY_;
    // An index outside the entries is moved to the nearest end, so a number from before a deletion
    // still gives a place.
    return insetY_ + entries_[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(entries_.size()) - 1))].top;
}

// Finds the last entry whose top is not below y, by a binary search that relies on ascending tops.
// With tops 0, 30 and 70, a y of 30 gives 1, 500 gives 2 and -5 gives 0. No entries also gives 0,
// so callers check for that.
int BlockLayout::entryAt(double y) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), y,
                               [](double value, const Entry& entry) { return value < entry.top; });
    return std::max(static_cast<int>(it - entries_.begin()) - 1, 0);
}

int BlockLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    if (entries_.empty()) return -1;
    if (heldPosition_) {
        keepingHeldPosition([&] {
            // Laying out this paragraph can move the tops, so the one under the point is looked up
            // again. Each round leaves one dirty entry fewer, so the loop ends.
            for (auto at = static_cast<std::size_t>(entryAt(point.y() - insetY_)); entries_[at].dirty;
                 at = static_cast<std::size_t>(entryAt(point.y() - insetY_)))
                layOutAlone(at);
        });
        settleHeldPosition();
    } else {
        layoutPending(-1, point.y() - insetY_);
    }
    const int index = entryAt(point.y() - insetY_);
    const QTextBlock block = document()->findBlockByNumber(index);
    if (!block.isValid()) return -1;
    const QRectF rect = blockBoundingRect(block);
    const BlockLayoutFragment& fragment = entries_[static_cast<std::size_t>(index)].fragment;
    const QPointF local = point - rect.topLeft();
    // An exact hit must lie in the paragraph's rectangle, spacing included; other searches take
    // the nearest text position.
    if (accuracy == Qt::ExactHit && !rect.contains(point)) return -1;
    QTextLayout* layout = block.layout();
    if (fragment.lines.empty() || layout->lineCount() == 0) return block.position();
    int lineIndex = 0;
    // Lines are chosen by their boxes, not by the glyphs' height, so no gap lies between them. A
    // point below the last box stays on the last line.
    while (lineIndex + 1 < static_cast<int>(fragment.lines.size()) &&
           local.y() >= fragment.lines[static_cast<std::size_t>(lineIndex + 1)].top)
        ++lineIndex;
    const QTextLine line = layout->lineAt(lineIndex);
    // The limit keeps the cursor before the paragraph's separator, also when pre-edit text makes
    // the layout longer than the block.
    return block.position() + std::min(line.xToCursor(local.x()), block.length() - 1);
}

void BlockLayout::draw(QPainter* painter, const PaintContext& context) {
    // A null clip asks for the whole document, so everything is then laid out before painting.
    const bool everything = context.clip.isNull();
    // A move of the held place waits for the idle layout to report it: no scrolling while
    // drawing. Only the paragraphs in the clip are laid out, which lie below the place anyway.
    keepingHeldPosition([&] {
        if (everything) {
            layoutPending(static_cast<std::ptrdiff_t>(entries_.size()), -1);
        } else if (heldPosition_) {
            // Tops are read anew in each round, since laying out one paragraph moves the next. The
            // loop ends at the first top below the clip.
            for (auto i = static_cast<std::size_t>(entryAt(context.clip.top() - insetY_));
                 i < entries_.size() && entries_[i].top <= context.clip.bottom() - insetY_; ++i)
                layOutAlone(i);
        } else {
            layoutPending(-1, context.clip.bottom() - insetY_);
        }
    });
    if (heldPositionMoved_) continuation_->start();
    const int start = everything ? 0 : entryAt(context.clip.top() - insetY_);
    QTextBlock block = document()->findBlockByNumber(start);
    for (std::size_t i = static_cast<std::size_t>(start); block.isValid() && i < entries_.size();
         ++i, block = block.next()) {
        Entry& entry = entries_[i];
        if (entry.dirty || block.layout()->lineCount() == 0) breakLines(block, entry);
        if (!everything && rectOf(entry).top() > context.clip.bottom()) break;
        drawBlock(*painter, context, block, entry);
    }
    // Painting may have applied formats to paragraphs shown for the first time; they are reported
    // once the painter is done with them.
    reportFormats();
}

// Paints from back to front: background, selection boxes, text, caret, marker. Selection positions
// are taken relative to the block, and context positions cover the whole document.
void BlockLayout::drawBlock(QPainter& painter, const PaintContext& context, const QTextBlock& block,
                            const Entry& entry) const {
    const BlockLayoutFragment& fragment = entry.fragment;
    const QPointF origin = rectOf(entry).topLeft();
    const QColor fg = foreground();
    fragment.drawBackground(painter, origin, fg);

    QTextLayout* layout = block.layout();
    const int blockStart = block.position();
    const int blockEnd = blockStart + block.length();  // the separator included
    QList<QTextLayout::FormatRange> selectionText;
    for (const Selection& selection : context.selections) {
        const int from = std::max(selection.cursor.selectionStart(), blockStart) - blockStart;
        // The end may include the separator, which is how a selection running on into the next
        // paragraph is told from one that stops at the end of the text.
        const int to = std::min(selection.cursor.selectionEnd(), blockEnd) - blockStart;
        if (!selection.cursor.hasSelection() || to <= from) continue;
        // The selection fills whole line boxes, not only the glyphs' height.
        for (int i = 0; i < layout->lineCount() && i < static_cast<int>(fragment.lines.size()); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const int a = std::max(from, lineStart);
            const int z = std::min(to, lineEnd);
            const bool beyond = to > lineEnd;
            // An empty overlap is skipped unless the selection runs on past the line. An empty
            // paragraph inside a selection has from 0, to 1 and a line end of 0, so it still shows
            // a band across the line.
            if (a > z || (a == z && !beyond)) continue;
            const double x1 = line.cursorToX(a);
            const double x2 = beyond ? std::max(line.cursorToX(z), line.x() + line.width()) : line.cursorToX(z);
            const auto& box = fragment.lines[static_cast<std::size_t>(i)];
            painter.fillRect(QRectF(origin.x() + x1, origin.y() + box.top, x2 - x1, box.height),
                             selection.format.background());
        }
        // Selected text shows as selected whatever its own colours (a marked run's yellow too).
        QTextCharFormat textFormat;
        // Only brushes the selection really sets are passed on; an unset one would otherwise
        // replace the text's own colour with an empty brush.
        if (selection.format.hasProperty(QTextFormat::ForegroundBrush))
            textFormat.setForeground(selection.format.foreground());
        if (selection.format.hasProperty(QTextFormat::BackgroundBrush))
            textFormat.setBackground(selection.format.background());
        selectionText << QTextLayout::FormatRange{from, to - from, textFormat};
    }
    layout->draw(&painter, origin, selectionText);

    // The caret spans the line box.
    int caret = -1;
    const QString preedit = layout->preeditAreaText();
    if (context.cursorPosition < -1 && !preedit.isEmpty()) {
        // Positions below -1 mean a caret inside the pre-edit text, counted from -2: -2 is its
        // start and -5 is three characters in.
        caret = layout->preeditAreaPosition() - (context.cursorPosition + 2);
    } else if (context.cursorPosition >= blockStart && context.cursorPosition < blockEnd) {
        caret = context.cursorPosition - blockStart;
        // The layout counts the pre-edit text and the document does not. With two composed
        // characters at 3, document position 4 is layout position 6.
        if (!preedit.isEmpty() && caret >= layout->preeditAreaPosition()) caret += static_cast<int>(preedit.size());
    }
    if (caret >= 0) {
        const QTextLine line = layout->lineForTextPosition(caret);
        if (line.isValid() && line.lineNumber() < static_cast<int>(fragment.lines.size())) {
            const auto& box = fragment.lines[static_cast<std::size_t>(line.lineNumber())];
            painter.fillRect(QRectF(origin.x() + line.cursorToX(caret), origin.y() + box.top, 1, box.height),
                             context.palette.color(QPalette::Text));
        }
    }
    fragment.drawMarker(painter, origin, fg, QGuiApplication::palette().color(QPalette::Highlight));
}

// Renumbers the lists that touch a range and repaints, without breaking any lines.
void BlockLayout::refreshOrdinals(TextRange range) {
    const QTextDocument& doc = *document();
    const int first = doc.findBlock(static_cast<int>(range.location)).blockNumber();
    QTextBlock lastBlock = doc.findBlock(static_cast<int>(range.end()));
    const int last = lastBlock.isValid() ? lastBlock.blockNumber() : doc.blockCount() - 1;
    // While blocks and entries differ in number, an edit has yet to reach documentChanged, and
    // block numbers would point at the wrong entries.
    if (first < 0 || static_cast<std::size_t>(doc.blockCount()) != entries_.size()) return;
    numberLists(first, last);
    emit update();
}

void BlockLayout::numberLists(int first, int last) {
    // One pass over the list runs that hold first..last, with a count per depth: a shallower
    // item ends the deeper counts, a bullet or check item ends the count at its depth and any
    // other paragraph ends the run. Gives the same numbers as ordinal() in linear time.
    const int count = static_cast<int>(entries_.size());
    if (count == 0) return;
    int start = std::clamp(first, 0, count - 1);
    while (start > 0 && isListItem(entries_[static_cast<std::size_t>(start - 1)].fragment.block.type)) --start;
    std::vector<int> counts;
    for (int i = start; i < count; ++i) {
        BlockLayoutFragment& fragment = entries_[static_cast<std::size_t>(i)].fragment;
        if (!isListItem(fragment.block.type)) {
            // Past last, the first paragraph that is no list item ends the work. List items past
            // last are still numbered, because their numbers follow from those above.
            if (i > last) break;
            counts.clear();
            continue;
        }
        const auto depth = static_cast<std::size_t>(std::clamp<std::int64_t>(fragment.block.depth, 0, 64));
        // Cuts off the counts of deeper levels and adds zeros for new ones. Ordered items at
        // depths 0, 1, 1, 0, 1 get 1, 1, 2, 2, 1: the second item at depth 0 drops the deeper
        // count, so the last starts afresh. The depth limit of 64 bounds the size of this list.
        counts.resize(depth + 1, 0);
        if (fragment.block.type == BlockType::ordered) {
            fragment.ordinal = ++counts[depth];
        } else {
            counts[depth] = 0;
            fragment.ordinal = 1;
        }
    }
}

}  // namespace inkslate
