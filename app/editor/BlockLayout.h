#pragma once

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QPalette>
#include <QTextBlock>

#include "app/editor/BlockLayoutFragment.h"
#include "core/markdown/BlockInfo.h"
#include "platform/TextRange.h"

namespace inkslate {

class ImageObjectHandler;

// Lays out and draws a note's QTextDocument paragraph by paragraph, each by its block type:
// display formats derived by the block styler, fixed line boxes with the glyphs centred,
// additive paragraph spacing, block decorations and list markers. Keeps the top of every
// paragraph so that an edit re-lays out only the paragraphs it touched and their neighbours.
//
// A change of many paragraphs (loading a long note, a new width) lays out at once only the
// first screenfuls; the paragraphs below get an estimated height and are laid out in the
// event loop's idle time, or at once when anything asks where they are (drawing, hit tests,
// a paragraph's rectangle), so every answer about a paragraph is exact.
class BlockLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit BlockLayout(QTextDocument* document);
    // A layout with like's insets and palette, holding heldPosition (see holdPosition) from
    // the start: for a document that already has its text, which it then lays out once.
    BlockLayout(QTextDocument* document, const BlockLayout& like, std::optional<double> heldPosition);
    ~BlockLayout() override;

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    // Lays the block out first when an edit left it stale.
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Space between the view's edges and the text column.
    void setInsets(double horizontal, double vertical);
    double horizontalInset() const { return insetX_; }
    double verticalInset() const { return insetY_; }
    // The width of the text column.
    double textWidth() const;
    // The block of the empty last paragraph, which has no characters of its own.
    void setTrailingBlock(const BlockInfo& block);
    // The palette whose appearance (light or dark) decides the theme colours.
    void setPalette(const QPalette& palette);
    QColor foreground() const;
    QColor background() const;

    // The fragment of a block as last laid out (laid out now when stale).
    const BlockLayoutFragment& fragment(const QTextBlock& block) const;
    // The width of the line fragments of the paragraph holding position.
    double lineFragmentWidth(int position) const;
    // Renumbers the ordered items of the list runs that range touches and repaints them.
    void refreshOrdinals(TextRange range);
    // Whether paragraphs still wait for their layout (their heights are estimates).
    bool hasPendingLayout() const { return firstPending_ < entries_.size(); }
    // Lays out every paragraph still waiting. Not to be called inside an edit.
    void completeLayout();
    // Runs work with paragraph rectangles answered from estimates where the layout waits:
    // for questions whose answer only decides what to repaint.
    void withEstimates(const std::function<void()>& work);
    // Holds the view's place, a height in the document such as the scroll position, after most
    // of the text above it was replaced: until every paragraph is laid out, a question about a
    // paragraph, a hit test or a drawing lays out only the paragraphs it is about, those above
    // keeping their estimated heights, and idle time lays those out from the held place
    // upwards. As their heights become exact the held place moves with the text on it
    // (heldPositionMoved), so a view that follows it keeps showing that text. Without a
    // place, lets go of the one held.
    void holdPosition(std::optional<double> y);
    std::optional<double> heldPosition() const { return heldPosition_; }
    // The paragraph at height y of the document (insets included) and y's distance below its
    // top, as the paragraphs stand now, estimates included: nothing is laid out, so the answer
    // agrees with the place held.
    std::pair<int, double> paragraphAt(double y) const;
    // The top of the paragraph with that index in the document (insets included), the same way.
    double paragraphTop(int index) const;
    // How many paragraphs were laid out since the last reset (for tests of incremental work).
    int layoutCount() const { return layoutCount_; }
    void resetLayoutCount() { layoutCount_ = 0; }

    // The number of the ordered item at offset: 1 plus the ordered items of the same depth
    // before it in its list run, skipping deeper items; any other paragraph or a shallower
    // item ends the run.
    static int ordinal(const QTextDocument& document, int offset, std::int64_t depth);

signals:
    // The held place moved to y with its text, once paragraphs above it were laid out; and where
    // it stands when it is let go of.
    void heldPositionMoved(double y);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Entry {
        double top = 0;
        bool dirty = true;       // lines not broken for the present text and width
        bool formatted = false;  // display formats set for the present text
        BlockLayoutFragment fragment;
    };

    bool isTrailing(const QTextBlock& block) const;
    BlockInfo infoOf(const QTextBlock& block) const;
    void layoutBlock(const QTextBlock& block, Entry& entry) const;
    // The display formats of a paragraph. QTextDocument records setting them as a change of
    // the paragraph, reported with the next edit.
    void applyFormats(const QTextBlock& block) const;
    // Sets the paragraph's display formats when it has none yet. Outside documentChanged the
    // change they record is reported by reportFormats, so that the next edit's range stays its
    // own: at the end of what set them, unless an edit is under way; then the idle timer
    // tries again.
    void ensureFormats(const QTextBlock& block, Entry& entry) const;
    void reportFormats() const;
    // The display format of a run stored with format (cached: few combinations occur).
    QTextCharFormat displayFormat(const QTextCharFormat& stored, const BlockInfo& info, const ParagraphStyle& style,
                                  const QColor& foreground) const;
    // Breaks the paragraph into line boxes and measures it.
    void breakLines(const QTextBlock& block, Entry& entry) const;
    // Lays out the dirty paragraphs from firstChanged down and moves the tops below them.
    // pendingBelow: the first waiting paragraph, when known to lie below the change.
    void relayoutDirty(int firstChanged, std::optional<std::size_t> pendingBelow = std::nullopt);
    // What a height for a paragraph not laid out yet takes from its block: the same for every
    // paragraph of one block format.
    struct Estimate {
        BlockInfo info;
        double characterWidth;
        double lineWidth;
        double lineHeight;
        double spacingBefore;
        double spacingAfter;
    };
    Estimate estimate(const BlockInfo& info) const;
    // That height, from the paragraph's length.
    static double estimatedHeight(const QTextBlock& block, const Estimate& estimate);
    // Lays out the waiting paragraphs up to index last and those whose top is at or above y,
    // then moves the tops below.
    void layoutPending(std::ptrdiff_t last, double y) const;
    // One slice of the idle-time layout.
    void continueLayout();
    // Lays out the waiting paragraph at index on its own; the paragraphs below move by the
    // change of its height.
    void layOutAlone(std::size_t index) const;
    // Lays out up to count waiting paragraphs above the held place, nearest first; false when
    // none is left there.
    bool layOutAboveHeldPosition(std::size_t count) const;
    // Runs work, which lays out waiting paragraphs (neither adding nor removing any), with the
    // held place staying on its text.
    void keepingHeldPosition(const std::function<void()>& work) const;
    // Reports a move of the held place, and lets go of it once nothing waits for its layout.
    void settleHeldPosition() const;
    // Sets the tops of the paragraphs from index on, each below the one before.
    void stackFrom(std::size_t index) const;
    // The first waiting paragraph from firstPending_ on.
    void advanceFirstPending() const;

    // What every constructor ends with: the image handler, the idle-time timer, and a first
    // look at the text.
    void start();
    void numberLists(int first, int last);
    int entryAt(double y) const;
    QRectF rectOf(const Entry& entry) const;
    void drawBlock(QPainter& painter, const PaintContext& context, const QTextBlock& block, const Entry& entry) const;

    mutable std::vector<Entry> entries_;
    // Entries before this one are laid out; from it on some are estimates.
    mutable std::size_t firstPending_ = 0;
    class QTimer* continuation_;
    double insetX_ = 8;
    double insetY_ = 8;
    bool answeringWithEstimates_ = false;
    // See holdPosition; in document coordinates, insets included.
    mutable std::optional<double> heldPosition_;
    mutable bool heldPositionMoved_ = false;
    mutable bool inDocumentChange_ = false;
    // The change reportFormats hands to the document (start, length), while it does.
    mutable std::optional<std::pair<int, int>> reportedFormats_;
    // The text whose display formats were set outside a change and not reported yet.
    mutable std::optional<std::pair<int, int>> unreportedFormats_;
    mutable std::map<std::tuple<unsigned, BlockType, QRgb>, QTextCharFormat> displayFormats_;
    mutable double height_ = 0;
    mutable double reportedHeight_ = 0;  // as documentSize last answered
    int laidOutLength_ = -1;
    double laidOutWidth_ = -1;
    BlockInfo trailingBlock_;
    QPalette palette_;
    ImageObjectHandler* images_;
    mutable int layoutCount_ = 0;
};

}  // namespace inkslate
