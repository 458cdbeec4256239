#include "app/editor/NoteTextView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QThread>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUndoCommand>

#include "app/editor/BlockStyler.h"
#include "app/editor/FindBar.h"
#include "app/editor/LinkDetector.h"
#include "app/editor/NoteViewportAccessible.h"
#include "app/editor/FormatAttributes.h"
#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/editor/ImageResizer.h"
#include "app/editor/EditingKeys.h"
#include "app/editor/FormatCommands.h"
#include "app/editor/MarkdownTypingRules.h"
#include "app/editor/PlacesAcrossDocuments.h"
#include "app/editor/Pasteboard.h"
#include "app/theme/Theme.h"
#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/markdown/ParagraphChange.h"
#include "core/search/FoldedText.h"
#include "platform/Check.h"

namespace inkslate {
namespace {

// An undo step of the view, which can be copied as it stands: its copy's first redo is the
// step itself, already done, as for the step when it was pushed.
class ViewUndoStep : public QUndoCommand {
public:
    virtual ViewUndoStep* copy() const = 0;

protected:
    template <typename Step>
    static Step* named(Step* step, const QUndoCommand& from) {
        step->setText(from.text());
        return step;
    }
};

// One undo step of the view: the document's undo steps of one edit, mirrored so that they can
// carry a name. The fix-ups that the view makes after an edit are further document steps that
// join the edit's own. The first redo is the edit itself, which has already happened.
//
// The block of the empty last paragraph is the view's, not the document's, so the step keeps
// it as the edit found it and as undo left it, and brings it back with the text.
class DocumentUndoStep : public ViewUndoStep {
public:
    struct TrailingBlock {
        std::function<Attributes()> read;
        std::function<void(const Attributes&)> restore;
    };
    DocumentUndoStep(QTextDocument* document, bool* replaying, TrailingBlock trailing, Attributes trailingBefore)
        : document_(document), replaying_(replaying), trailing_(std::move(trailing)),
          trailingBefore_(std::move(trailingBefore)) {}
    void undo() override {
        trailingAfter_ = trailing_.read();
        replay([this] {
            for (int i = 0; i < documentSteps_; ++i) document_->undo();
        });
        trailing_.restore(trailingBefore_);
    }
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        replay([this] {
            for (int i = 0; i < documentSteps_; ++i) document_->redo();
        });
        trailing_.restore(trailingAfter_);
    }
    void joinNextDocumentStep() { ++documentSteps_; }
    ViewUndoStep* copy() const override {
        auto* step = new DocumentUndoStep(document_, replaying_, trailing_, trailingBefore_);
        step->trailingAfter_ = trailingAfter_;
        step->documentSteps_ = documentSteps_;
        return named(step, *this);
    }

private:
    template <typename F>
    void replay(F step) {
        *replaying_ = true;
        step();
        *replaying_ = false;
    }
    QTextDocument* document_;
    bool* replaying_;
    TrailingBlock trailing_;
    Attributes trailingBefore_;
    Attributes trailingAfter_;
    bool first_ = true;
    int documentSteps_ = 1;
};

// One undo step that exchanges the document shown for the one it keeps. A reload that reads
// most of the text afresh into a document of its own, or a paste over the whole of a long
// text, keeps the document it replaced here, with the text, the place in it and the undo
// steps before, which work on that document. The first redo is the change itself, which has
// already happened.
class DocumentExchangeStep : public ViewUndoStep {
public:
    explicit DocumentExchangeStep(std::function<void()> exchange) : exchange_(std::move(exchange)) {}
    void undo() override { exchange_(); }
    void redo() override {
        if (!std::exchange(first_, false)) exchange_();
    }
    ViewUndoStep* copy() const override { return named(new DocumentExchangeStep(exchange_), *this); }

private:
    std::function<void()> exchange_;
    bool first_ = true;
};

const ImageAttachment* imageOf(const Attributes& attributes) {
    const auto value = attributes.find(std::string_view(attachmentAttributeKey));
    const auto* holder = value == attributes.end() ? nullptr : std::get_if<Attachment>(&value->second);
    return holder ? dynamic_cast<const ImageAttachment*>(holder->object.get()) : nullptr;
}

// The view and its document belong to the main thread; a call from elsewhere is a programming
// error that would corrupt the document.
void requireMainThread() {
    INKSLATE_CHECK(QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "NoteTextView used off the main thread");
}

bool isTrailing(const QTextBlock& block) { return !block.next().isValid() && block.length() == 1; }

Attributes blockAttributes(const QTextBlock& block) {
    return formatattributes::attributes(block.blockFormat());
}

Attributes onlyBlockKeys(const Attributes& attributes) {
    Attributes result;
    for (const auto& [key, value] : attributes) {
        if (TextStorage::isBlockKey(key)) result.emplace(key, value);
    }
    return result;
}

constexpr std::array<const char*, 4> imageKeys = {attachmentAttributeKey, ikImageSource, ikImageAlt, ikImageWidth};

// What typing may take of a format: never a link, an image or the mark of a stand-in.
QTextCharFormat typingFormat(QTextCharFormat format) {
    for (const char* key : imageKeys) format.clearProperty(formatattributes::propertyId(key));
    format.clearProperty(formatattributes::propertyId(linkAttributeKey));
    if (format.objectType() == formatattributes::imageObjectType) format.clearProperty(QTextFormat::ObjectType);
    TextStorage::clearStandIn(format);
    return format;
}

// Whether two characters' attributes say the same; the attachment of an image aside, which
// each reading makes anew from the image's other keys.
bool sameContent(const Attributes& mine, const Attributes& theirs) {
    if (mine.size() != theirs.size()) return false;
    for (const auto& [key, value] : mine) {
        const auto found = theirs.find(key);
        if (found == theirs.end()) return false;
        if (key != attachmentAttributeKey && !(found->second == value)) return false;
    }
    return true;
}

// The units at the start of two texts that are the same characters with the same attributes.
std::size_t commonPrefix(const AttributedString& mine, const AttributedString& theirs) {
    const std::u16string& a = mine.string();
    const std::u16string& b = theirs.string();
    const std::size_t shorter = std::min(a.size(), b.size());
    const auto chars = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shorter), b.begin()).first - a.begin());
    for (std::size_t at = 0; at < chars;) {
        TextRange myRun, theirRun;
        if (!sameContent(mine.attributes(at, &myRun), theirs.attributes(at, &theirRun))) return at;
        at = std::min(myRun.end(), theirRun.end());
    }
    return chars;
}

// The same at their ends.
std::size_t commonSuffix(const AttributedString& mine, const AttributedString& theirs) {
    const std::u16string& a = mine.string();
    const std::u16string& b = theirs.string();
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t chars = 0;
    while (chars < shorter && a[a.size() - 1 - chars] == b[b.size() - 1 - chars]) ++chars;
    for (std::size_t back = 0; back < chars;) {
        TextRange myRun, theirRun;
        if (!sameContent(mine.attributes(a.size() - 1 - back, &myRun), theirs.attributes(b.size() - 1 - back, &theirRun)))
            return back;
        back = std::min(a.size() - myRun.location, b.size() - theirRun.location);
    }
    return chars;
}

// Hands text on run by run.
void forEachRun(const AttributedString& text, const TextStorage::PieceSink& sink) {
    text.enumerateRuns({0, text.length()}, [&](const Attributes& attributes, TextRange run) {
        sink(std::u16string_view(text.string()).substr(run.location, run.length), attributes);
    });
}

}  // namespace

const std::array<const char*, 4> NoteTextView::imageAttributeKeys = imageKeys;

NoteTextView::NoteTextView(std::filesystem::path notesDirectory, QWidget* parent)
    : QTextEdit(parent), notesDirectory_(std::move(notesDirectory)), storage_(*document()) {
    layout_ = prepareDocument(*document());
    setObjectName(QStringLiteral("editor"));
    setAutoFormatting(QTextEdit::AutoNone);
    // Qt's HTML import would bring fonts, colours and lists into the document, which holds only
    // the block model; pasted text arrives plain.
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    // Images are drawn, not widgets: assistive technology learns of them through the viewport.
    NoteViewportAccessible::install();
    findBar_ = new FindBar(this);
    resizer_ = new ImageResizer(*this);
    connect(findBar_, &FindBar::shownChanged, this, &NoteTextView::placeFindBar);
    // The bar leaves room for the scroll bar, which comes and goes with the length of the text.
    verticalScrollBar()->installEventFilter(this);
    // A place the layout holds (see reload) is where the view is scrolled to. A range that
    // shrank below the place (the estimates above it were taller than their text) only clamps
    // the scroll bar: the place stays on its text, and a range that grows again shows it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const std::optional<double> held = layout_->heldPosition();
        if (followingHeldPosition_ || !held) return;
        if (value == verticalScrollBar()->maximum() && std::lround(*held) > value) return;
        layout_->holdPosition(value);
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        const std::optional<double> held = layout_->heldPosition();
        if (followingHeldPosition_ || !held || verticalScrollBar()->isSliderDown()) return;
        followingHeldPosition_ = true;
        verticalScrollBar()->setValue(static_cast<int>(std::lround(*held)));
        followingHeldPosition_ = false;
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, &NoteTextView::onCursorPositionChanged);

    // Pictures decode after the text shows: draw them when they are ready, and size again
    // those that turned out unreadable.
    connect(&ImageCache::shared(), &ImageCache::picturesChanged, this, [this](bool sizesChanged) {
        if (sizesChanged) {
            for (const auto& [position, image] : images()) document()->markContentsDirty(position, 1);
        }
        viewport()->update();
    });

    applyTheme();
    applyTypingAttributes(BlockStyler::typingAttributes(BlockInfo(), {}));
}

NoteTextView::~NoteTextView() = default;

BlockLayout* NoteTextView::prepareDocument(QTextDocument& document, const BlockLayout* like,
                                           std::optional<double> heldPosition) {
    BlockLayout* layout = layOut(document, like, heldPosition);
    // Only the document shown speaks to the view; one kept for undo (see reloadWhole) is quiet.
    connect(&document, &QTextDocument::contentsChange, this, [this, &document](int position, int removed, int added) {
        if (&document == this->document()) onContentsChange(position, removed, added);
    });
    connect(&document, &QTextDocument::contentsChanged, this, [this, &document] {
        if (&document == this->document()) onContentsChanged();
    });
    connect(&document, &QTextDocument::undoCommandAdded, this, [this, &document] {
        if (replaying_ || &document != this->document()) return;
        // A fix-up after an edit belongs to the step of the edit it completes.
        if (isNormalizing_ && undoStack_.index() > 0) {
            if (auto* current = dynamic_cast<DocumentUndoStep*>(
                    const_cast<QUndoCommand*>(undoStack_.command(undoStack_.index() - 1)))) {
                current->joinNextDocumentStep();
                return;
            }
        }
        auto* step = new DocumentUndoStep(
            &document, &replaying_,
            {[this] { return trailingBlock_; },
             [this](const Attributes& block) {
                 setTrailingBlock(block);
                 restingTrailingBlock_ = block;
             }},
            restingTrailingBlock_);
        undoStack_.push(step);
        lastStep_ = step;
        ++stepsAdded_;
    });
    return layout;
}

BlockLayout* NoteTextView::layOut(QTextDocument& document, const BlockLayout* like, std::optional<double> heldPosition) {
    auto* layout = like ? new BlockLayout(&document, *like, heldPosition) : new BlockLayout(&document);
    document.setDocumentLayout(layout);
    document.setDocumentMargin(0);
    connect(layout, &BlockLayout::heldPositionMoved, this, [this, layout](double y) {
        // A thumb being dragged stays under the pointer; its next move holds a new place.
        if (layout != layout_ || verticalScrollBar()->isSliderDown()) return;
        followingHeldPosition_ = true;
        verticalScrollBar()->setValue(static_cast<int>(std::lround(y)));
        followingHeldPosition_ = false;
    });
    return layout;
}

void NoteTextView::applyTheme() {
    requireMainThread();
    applyingTheme_ = true;
    QPalette colours = palette();
    const QColor foreground = Theme::foreground().resolved(colours);
    const QColor background = Theme::background().resolved(colours);
    colours.setColor(QPalette::Text, foreground);  // the caret
    colours.setColor(QPalette::Base, background);
    // The selection shows inverted.
    colours.setColor(QPalette::Highlight, foreground);
    colours.setColor(QPalette::HighlightedText, background);
    setPalette(colours);
    layout_->setPalette(colours);
    applyingTheme_ = false;
}

void NoteTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // The desktop switched between light and dark: the theme's colours resolve anew.
    if (event->type() == QEvent::PaletteChange && !applyingTheme_) applyTheme();
}

void NoteTextView::contextMenuEvent(QContextMenuEvent* event) {
    // Undo and redo go through the named undo stack, which mirrors the document's own.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    for (QAction* action : menu->actions()) {
        const bool undo = action->objectName() == QStringLiteral("edit-undo");
        if (!undo && action->objectName() != QStringLiteral("edit-redo")) continue;
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        action->setEnabled(!isReadOnly() && (undo ? undoStack_.canUndo() : undoStack_.canRedo()));
        connect(action, &QAction::triggered, this, [this, undo] { undo ? undoStack_.undo() : undoStack_.redo(); });
    }
    menu->exec(event->globalPos());
}

void NoteTextView::insertFromMimeData(const QMimeData* source) {
    if (source) Pasteboard::insert(*this, *source);
}

bool NoteTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source && Pasteboard::canInsert(*source);
}

QMimeData* NoteTextView::createMimeDataFromSelection() const { return Pasteboard::createMimeData(*this); }

void NoteTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A centred column at most 884 wide, with at least 8 on every side. The margins are
    // measured on the whole view, so a scroll bar that shows does not narrow them.
    const int scrollBar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    const double inset = std::max((viewport()->width() + scrollBar - 900) * 0.5, 0.0) + 8;
    layout_->setInsets(inset, 8);
    placeFindBar();
}

void NoteTextView::placeFindBar() {
    // The bar sits above the text, which scrolls below it, and beside the scroll bar, which runs
    // the whole height of the view.
    const int height = findBar_->isHidden() ? 0 : findBar_->sizeHint().height();
    setViewportMargins(0, height, 0, 0);
    const QRect area = contentsRect();
    const int scrollBar = verticalScrollBar()->isVisibleTo(this) ? verticalScrollBar()->width() : 0;
    findBar_->setGeometry(area.left(), area.top(), area.width() - scrollBar, height);
}

bool NoteTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeFindBar();
    return QTextEdit::eventFilter(watched, event);
}

// --- Loading -------------------------------------------------------------------------------

void NoteTextView::replaceAll(const std::function<void()>& edit, bool keepHistory) {
    loading_ = true;
    // Turning the document's own history off empties it: the view's steps go with it, unless
    // they work on other documents (see reloadWhole).
    document()->setUndoRedoEnabled(false);
    edit();
    document()->setUndoRedoEnabled(true);
    // The text now is the note's: modified again only by an edit, an undo or a redo.
    document()->setModified(false);
    if (!keepHistory) {
        undoStack_.clear();
        lastStep_ = nullptr;
    }
    loading_ = false;
    userChangePending_ = false;
}

// What the codec reads is normal already: its block keys come from a BlockInfo and its image
// keys stand only on image characters. The pass that would check it walked the whole note.
// The note goes into the document as it is read, never held whole as formatted text.
void NoteTextView::load(std::string_view markdown) {
    layout_->holdPosition(std::nullopt);
    loadPieces([&](const TextStorage::PieceSink& sink) { MarkdownCodec::forEachPiece(markdown, sink); }, true, false);
    readMarkdown_ = std::make_shared<const std::string>(markdown);
}

std::string NoteTextView::takeMarkdown() {
    requireMainThread();
    auto markdown = std::make_shared<const std::string>(MarkdownCodec::markdown(storage_.attributedString()));
    readMarkdown_ = markdown;
    document()->setModified(false);
    return *markdown;
}

std::shared_ptr<const std::string> NoteTextView::readMarkdown() const {
    return document()->isModified() ? nullptr : readMarkdown_;
}

// Whether the bytes between what two texts share at their start and at their end are most of
// the longer one, and many.
bool NoteTextView::readsAfresh(std::string_view before, std::string_view after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    const std::size_t longer = std::max(before.size(), after.size());
    const auto prefix = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shorter), after.begin()).first - before.begin());
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    const std::size_t differing = longer - prefix - suffix;
    // Below this the edit takes a few milliseconds anyway, and the document stays the same.
    constexpr std::size_t many = 64 * 1024;
    return differing >= many && differing * 2 > longer;
}

void NoteTextView::load(const AttributedString& text) {
    readMarkdown_.reset();
    layout_->holdPosition(std::nullopt);
    loadPieces([&](const TextStorage::PieceSink& sink) { forEachRun(text, sink); }, false, false);
}

void NoteTextView::loadPieces(const std::function<void(const TextStorage::PieceSink&)>& produce, bool normal,
                              bool keepHistory) {
    requireMainThread();
    // The images are found in the text as it goes in rather than in the document once it is
    // built.
    images_.reset();
    std::vector<std::pair<int, const ImageAttachment*>> found;
    std::size_t position = 0;
    textIsNormal_ = normal;
    replaceAll([&] {
        storage_.replaceCharacters({0, storage_.length()}, [&](const TextStorage::PieceSink& sink) {
            produce([&](std::u16string_view text, const Attributes& attributes) {
                attachImages(text, attributes, [&](std::u16string_view piece, const Attributes& attached) {
                    const ImageAttachment* image = imageOf(attached);
                    for (std::size_t i = 0; image && i < piece.size(); ++i) {
                        if (piece[i] == u'\uFFFC') found.emplace_back(static_cast<int>(position + i), image);
                    }
                    position += piece.size();
                    sink(piece, attached);
                });
            });
        });
    }, keepHistory);
    textIsNormal_ = false;
    finishLoad(std::move(found));
}

void NoteTextView::finishLoad(std::vector<std::pair<int, const ImageAttachment*>> images) {
    images_ = std::move(images);
    const BlockInfo block = storage_.empty() ? BlockInfo() : storage_.blockInfo(0);
    // Moving the caret repaints where the old selection was, which is all the new text: that
    // needs no layout of a long note's end, which waits for idle time.
    layout_->withEstimates([&] { setSelectedRange({0, 0}); });
    // The note ends in a plain line: the Markdown cannot say that a list goes on there.
    setTrailingBlock(BlockInfo().attributes());
    restingTrailingBlock_ = trailingBlock_;
    applyTypingAttributes(BlockStyler::typingAttributes(block, {}));
}

namespace {

// A place in a document as its paragraph's index and the offset within it.
ParagraphAlignment::Place paragraphPlace(const QTextDocument& document, int position) {
    const QTextBlock block = document.findBlock(std::clamp(position, 0, document.characterCount() - 1));
    return {block.blockNumber(), position - block.position()};
}

}  // namespace

void NoteTextView::reload(std::string_view markdown, std::unique_ptr<PreparedDocument> prepared) {
    requireMainThread();
    // The Markdown the text was read from or last written as holds while the document is
    // unmodified since; otherwise the text is written out now (it had edits not yet committed).
    if (!readMarkdown_ || document()->isModified())
        readMarkdown_ = std::make_shared<const std::string>(MarkdownCodec::markdown(storage_.attributedString()));
    if (*readMarkdown_ == markdown) return;
    if (readsAfresh(*readMarkdown_, markdown)) {
        if (prepared && (!prepared->document() || prepared->markdown() != markdown)) prepared.reset();
        reloadWhole(markdown, std::move(prepared));
        return;
    }
    ParagraphChange change = MarkdownCodec::paragraphChange(*readMarkdown_, markdown);
    // Text written out may read back as more paragraphs than it has (a code line holding a
    // carriage return becomes two): then the paragraphs cannot be matched, and all is read.
    if (change.paragraphsBefore != static_cast<std::size_t>(document()->blockCount())) {
        change.first = 0;
        change.reachesEnd = true;
        change.inserted = MarkdownCodec::attributedString(markdown);
    }
    attachImages(change.inserted);
    const AttributedString& inserted = change.inserted;

    // The paragraphs that change, then only the characters that differ in them.
    const std::size_t from = static_cast<std::size_t>(document()->findBlockByNumber(static_cast<int>(change.first)).position());
    const std::size_t to =
        change.reachesEnd
            ? storage_.length()
            : static_cast<std::size_t>(
                  document()->findBlockByNumber(static_cast<int>(change.first + change.removed)).position());
    const auto [same, tail] = commonEnds({from, to - from}, inserted);
    const TextRange replaced{from + same, to - from - same - tail};
    const TextRange added{same, inserted.length() - same - tail};
    if (replaced.length == 0 && added.length == 0) {
        if (!document()->isModified()) readMarkdown_ = std::make_shared<const std::string>(markdown);
        return;
    }

    // Positions, not a cursor: a copy of the view's cursor would follow the edit.
    const int anchorBefore = textCursor().anchor(), positionBefore = textCursor().position();
    const int scrollX = horizontalScrollBar()->value();
    const int scrollY = verticalScrollBar()->value();
    // Within the change, places are kept by paragraph (see reloadWhole): the paragraph at the
    // top of the view, and the selection's ends, each before the same word of its paragraph.
    const auto [topParagraph, intoTop] = layout_->paragraphAt(scrollY);
    const ParagraphAlignment::Place anchorPlace = paragraphPlace(*document(), anchorBefore);
    const ParagraphAlignment::Place caretPlace = paragraphPlace(*document(), positionBefore);
    const int firstChanged = document()->findBlock(static_cast<int>(replaced.location)).blockNumber();
    const int lastChangedBefore =
        document()->findBlock(std::min(static_cast<int>(replaced.end()), document()->characterCount() - 1)).blockNumber();
    const auto inChange = [&](int paragraph) { return paragraph >= firstChanged && paragraph <= lastChangedBefore; };
    // The changed paragraphs as they were, where a place lies among them.
    std::optional<ParagraphTexts> changedBefore;
    if (inChange(anchorPlace.paragraph) || inChange(caretPlace.paragraph) || inChange(topParagraph))
        changedBefore.emplace(*document(), firstChanged, lastChangedBefore);
    // The paragraphs above the view wait for idle time to be laid out, the text at the top of
    // the view staying there meanwhile: a change covering them all would otherwise lay out half
    // a long note at once to show its middle.
    layout_->holdPosition(scrollY);
    // One undo step that posts no change notification: undoing it brings back the text the
    // pass replaced, as a change of this computer's own.
    loading_ = true;
    textIsNormal_ = true;
    storage_.beginEditing();
    storage_.replaceCharacters(replaced, inserted.substring(added));
    storage_.endEditing();
    textIsNormal_ = false;
    loading_ = false;
    userChangePending_ = false;
    document()->setModified(false);
    readMarkdown_ = std::make_shared<const std::string>(markdown);

    // The paragraphs the change replaced, now; those around it are the same.
    const int lastChanged =
        document()->findBlock(std::min(static_cast<int>(replaced.location + added.length), document()->characterCount() - 1))
            .blockNumber();
    std::optional<ParagraphTexts> changedAfter;
    std::optional<ParagraphAlignment> alignment;
    if (changedBefore) {
        changedAfter.emplace(*document(), firstChanged, lastChanged);
        alignment.emplace(changedBefore->paragraphs, changedAfter->paragraphs);
    }
    // A place among the changed paragraphs, found in the new ones.
    const auto found = [&](ParagraphAlignment::Place place) {
        ParagraphAlignment::Found now = alignment->find({place.paragraph - firstChanged, place.offset});
        now.place.paragraph += firstChanged;
        return now;
    };
    // The selection keeps its place in the text around the change, and its paragraph within it.
    const auto delta = static_cast<std::ptrdiff_t>(added.length) - static_cast<std::ptrdiff_t>(replaced.length);
    auto map = [&](int position, ParagraphAlignment::Place place) {
        if (place.paragraph < firstChanged) return position;
        if (place.paragraph > lastChangedBefore) return static_cast<int>(position + delta);
        const ParagraphAlignment::Place now = found(place).place;
        return document()->findBlockByNumber(now.paragraph).position() + now.offset;
    };
    const int anchor = map(anchorBefore, anchorPlace), position = map(positionBefore, caretPlace);
    const QTextCursor now = textCursor();
    if (now.anchor() != anchor || now.position() != position) {
        QTextCursor cursor(document());
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    refreshListRun({replaced.location, added.length});
    // Above the change the heights stand, and with them the place; below it, or in it, the
    // paragraph at the top is found again.
    if (topParagraph < firstChanged) {
        horizontalScrollBar()->setValue(scrollX);
        verticalScrollBar()->setValue(scrollY);
    } else if (topParagraph > lastChangedBefore) {
        showParagraphAtTop(topParagraph + lastChanged - lastChangedBefore, intoTop, scrollX);
    } else {
        // A paragraph removed: the one now standing where it stood, from its top.
        const ParagraphAlignment::Found top = found({topParagraph, 0});
        showParagraphAtTop(top.place.paragraph, top.stands ? intoTop : 0.0, scrollX);
    }
}

// What a document kept aside holds besides its text: the view's place in it and what the view
// knows of it.
struct NoteTextView::ShelvedDocument {
    std::unique_ptr<QTextDocument> document;
    int anchor = 0;
    int position = 0;
    int scrollX = 0;
    int scrollY = 0;
    Attributes trailingBlock;
    std::optional<std::vector<std::pair<int, const ImageAttachment*>>> images;
};

NoteTextView::ShelvedDocument NoteTextView::shelveDocument() {
    ShelvedDocument shelf;
    const QTextCursor cursor = textCursor();
    shelf.anchor = cursor.anchor();
    shelf.position = cursor.position();
    shelf.scrollX = horizontalScrollBar()->value();
    shelf.scrollY = verticalScrollBar()->value();
    shelf.trailingBlock = trailingBlock_;
    shelf.images = images_;
    layout_->holdPosition(std::nullopt);
    // The text control deletes a document it owns when another takes its place.
    document()->setParent(nullptr);
    shelf.document.reset(document());
    return shelf;
}

void NoteTextView::setUpLike(QTextDocument& document, const QTextDocument& model, std::optional<double> heldPosition) {
    if (document.parent() != this) document.setParent(this);
    document.setDefaultFont(model.defaultFont());
    document.setDefaultTextOption(model.defaultTextOption());
    document.setUseDesignMetrics(model.useDesignMetrics());
    document.setDefaultCursorMoveStyle(model.defaultCursorMoveStyle());
    document.setPageSize(model.pageSize());
    prepareDocument(document, static_cast<const BlockLayout*>(model.documentLayout()), heldPosition);
}

void NoteTextView::showDocument(QTextDocument* shown) {
    if (shown->parent() != this) shown->setParent(this);
    layout_ = static_cast<BlockLayout*>(shown->documentLayout());
    layout_->setPaintDevice(viewport());
    storage_.setDocument(*shown);
    images_.reset();
    setHoveredImage(nullptr);
    setExtraSelections({});
    setDocument(shown);
}

void NoteTextView::showParagraphAtTop(int paragraph, double into, int scrollX) {
    // Only that paragraph is laid out, which moves nothing above it.
    const bool pending = layout_->hasPendingLayout();
    if (pending) layout_->holdPosition(layout_->paragraphTop(paragraph));
    const double height = layout_->blockBoundingRect(document()->findBlockByNumber(paragraph)).height();
    // Whole pixels, as the scroll bar counts, rounded into the paragraph rather than above it.
    const double y = std::ceil(layout_->paragraphTop(paragraph) + std::clamp(into, 0.0, std::max(height - 1, 0.0)));
    if (pending) layout_->holdPosition(y);
    horizontalScrollBar()->setValue(scrollX);
    verticalScrollBar()->setValue(static_cast<int>(y));
}

void NoteTextView::scrollContentsBy(int dx, int dy) {
    // While a place is held, paragraphs laid out as they come into view move the ones below
    // them, and following the held place scrolls by the height of paragraphs the view does not
    // show: the pixels already shown are no longer where the text is, so the whole view is
    // drawn anew rather than shifted.
    if (layout_->heldPosition() || followingHeldPosition_) {
        viewport()->update();
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
        return;
    }
    QTextEdit::scrollContentsBy(dx, dy);
}

void NoteTextView::placeIn(int anchor, int position, int scrollX, int scrollY) {
    const int length = static_cast<int>(storage_.length());
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp(anchor, 0, length));
    cursor.setPosition(std::clamp(position, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    horizontalScrollBar()->setValue(scrollX);
    verticalScrollBar()->setValue(scrollY);
}


// Reading the new text into a document of its own costs what opening the note does (unless it
// was read ahead); replacing the text in place would first take the old text apart and record
// both in the document's history. The old document, kept by the undo step, is what undo shows
// again.
void NoteTextView::reloadWhole(std::string_view markdown, std::unique_ptr<PreparedDocument> prepared) {
    auto shelf = std::make_shared<ShelvedDocument>(shelveDocument());
    const QTextDocument& old = *shelf->document;
    // The view's place by paragraph, not by height or offset: the new text's paragraphs have
    // other heights, and above the view only estimated ones for a while.
    const auto [topParagraph, intoTop] =
        static_cast<const BlockLayout*>(old.documentLayout())->paragraphAt(shelf->scrollY);
    const ParagraphAlignment::Place anchorPlace = paragraphPlace(old, shelf->anchor);
    const ParagraphAlignment::Place caretPlace = paragraphPlace(old, shelf->position);
    if (prepared) {
        showPrepared(*prepared, *shelf->document, shelf->scrollY);
    } else {
        auto* fresh = new QTextDocument(this);
        // Held from the start: the new text is laid out from the view's place, not its top.
        setUpLike(*fresh, *shelf->document, shelf->scrollY);
        showDocument(fresh);
        loadPieces([&](const TextStorage::PieceSink& sink) { MarkdownCodec::forEachPiece(markdown, sink); }, true, true);
    }
    readMarkdown_ = std::make_shared<const std::string>(markdown);
    // The paragraph at the top of the view stays where it was, as far into it as it goes, and
    // the selection's ends before the same words of their paragraphs; the paragraphs above
    // wait for idle time to be laid out (see reload).
    // A place is held before the caret is placed, which asks where its paragraph lies: only
    // what is asked about is laid out (an empty document held none).
    PlacesAcrossDocuments places(old, *document());
    const ParagraphAlignment::Found top = places.find({topParagraph, 0});
    layout_->holdPosition(layout_->paragraphTop(top.place.paragraph));
    const auto positionOf = [&](ParagraphAlignment::Place place) {
        const ParagraphAlignment::Place now = places.find(place).place;
        return document()->findBlockByNumber(now.paragraph).position() + now.offset;
    };
    QTextCursor cursor(document());
    cursor.setPosition(positionOf(anchorPlace));
    cursor.setPosition(positionOf(caretPlace), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    showParagraphAtTop(top.place.paragraph, top.stands ? intoTop : 0.0, shelf->scrollX);
    recordExchange(std::move(shelf));
}

namespace {

// Whether text goes into a document as normalize would leave it, told by its runs rather than
// by walking the document's paragraphs after it went in (a pasted megabyte is one or a few
// runs): every run's block keys are a block's own, a rule holds no text, and image keys stand
// only on U+FFFC.
bool isNormal(const AttributedString& text) {
    bool normal = true;
    const std::u16string_view chars = text.string();
    text.enumerateRuns({0, chars.size()}, [&](const Attributes& attributes, TextRange run) {
        if (!normal) return;
        const Attributes block = onlyBlockKeys(attributes);
        const BlockInfo info(block);
        const std::u16string_view runText = chars.substr(run.location, run.length);
        const auto only = [&](char16_t kept) {
            return std::all_of(runText.begin(), runText.end(), [kept](char16_t c) { return c == kept; });
        };
        if (info.attributes() != block || (info.type == BlockType::horizontalRule && !only(u'\n')) ||
            (attributes.find(std::string_view(ikImageSource)) != attributes.end() && !only(u'\uFFFC')))
            normal = false;
    });
    return normal;
}

}  // namespace

bool NoteTextView::replaceWholeText(const AttributedString& text, const QString& actionName) {
    requireMainThread();
    if (!shouldChangeText()) return false;
    // Text ending in a line break leaves an empty last paragraph, which keeps the block of the
    // paragraph the replaced text ended in, as an insertion leaves the paragraph after it its own.
    const QTextBlock oldLast = document()->lastBlock();
    const bool endsEmpty = text.empty() || text.string().back() == u'\n';
    const Attributes trailing = endsEmpty && !isTrailing(oldLast) ? blockAttributes(oldLast) : trailingBlock_;
    auto shelf = std::make_shared<ShelvedDocument>(shelveDocument());
    auto* fresh = new QTextDocument(this);
    setUpLike(*fresh, *shelf->document, std::nullopt);
    showDocument(fresh);
    // Held once shown (showing lays out the empty document's one paragraph, which lets go of
    // a place) and before the text goes in: the caret goes to the end, and only what shows it
    // is laid out now.
    layout_->holdPosition(shelf->scrollY);
    loadPieces([&](const TextStorage::PieceSink& sink) { forEachRun(text, sink); }, isNormal(text), true);
    setTrailingBlock(trailing);
    restingTrailingBlock_ = trailingBlock_;
    setSelectedRange({storage_.length(), 0});
    ensureCursorVisible();
    recordExchange(std::move(shelf));
    setUndoActionName(actionName);
    // An edit like any other: written out and committed.
    readMarkdown_.reset();
    fresh->setModified(true);
    userChangePending_ = true;
    onContentsChanged();
    return true;
}

void NoteTextView::recordExchange(std::shared_ptr<ShelvedDocument> shelf) {
    forgetLayout(*shelf->document);
    auto* step = new DocumentExchangeStep([this, shelf = std::move(shelf)] { exchangeDocument(*shelf); });
    undoStack_.push(step);
    lastStep_ = step;
    ++stepsAdded_;
    forgetDocumentsBeforeLastExchange();
}

// A document kept for undo costs about what the note's text does many times over, and the
// other computer may replace the whole text every pass (the user too, pasting over it): the
// history keeps the document the last whole-text change replaced, and with it the steps made
// in that document since the change before, which alone work on it. The steps before go, with
// the documents they worked on.
void NoteTextView::forgetDocumentsBeforeLastExchange() {
    int kept = undoStack_.index();
    bool last = true;
    while (kept > 0) {
        if (dynamic_cast<const DocumentExchangeStep*>(undoStack_.command(kept - 1)) && !std::exchange(last, false)) break;
        --kept;
    }
    if (kept == 0) return;
    // The stack cannot drop its first steps: it is filled again with copies of those that stay.
    std::vector<ViewUndoStep*> steps;
    for (int i = kept; i < undoStack_.count(); ++i)
        steps.push_back(static_cast<const ViewUndoStep*>(undoStack_.command(i))->copy());
    undoStack_.clear();
    for (ViewUndoStep* step : steps) undoStack_.push(step);
    lastStep_ = steps.empty() ? nullptr : steps.back();
}

// The document was read on another thread; its images get their attachments here, where the
// cache of their pictures lives, before it has a layout that each of them would disturb.
void NoteTextView::showPrepared(PreparedDocument& prepared, const QTextDocument& model, int scrollY) {
    QTextDocument* fresh = prepared.takeDocument().release();
    TextStorage storage(*fresh);
    std::vector<std::pair<int, const ImageAttachment*>> found;
    fresh->setUndoRedoEnabled(false);
    for (const auto& [position, attributes] : prepared.images()) {
        const char16_t character = storage.character(static_cast<std::size_t>(position));
        attachImages(std::u16string_view(&character, 1), attributes, [&](std::u16string_view, const Attributes& attached) {
            const auto attachment = attached.find(std::string_view(attachmentAttributeKey));
            storage.addAttributes({*attachment}, {static_cast<std::size_t>(position), 1});
            if (character == u'\uFFFC') found.emplace_back(position, imageOf(attached));
        });
    }
    fresh->setUndoRedoEnabled(true);
    setUpLike(*fresh, model, scrollY);
    fresh->setModified(false);
    showDocument(fresh);
    lastParagraphEmpty_ = isTrailing(fresh->lastBlock());
    finishLoad(std::move(found));
    userChangePending_ = false;
    onContentsChanged();
}

// A document kept for undo is not shown: its layout, several times the size of the text for
// a long note, and laid out further in idle time, goes until undo shows the document again.
// Freeing a long note's layout takes a while, so it goes once the change that shelved the
// document has returned, unless undo has shown the document again by then.
void NoteTextView::forgetLayout(QTextDocument& document) {
    QTimer::singleShot(0, &document, [this, kept = &document] {
        if (kept != this->document()) kept->setDocumentLayout(nullptr);
    });
}

void NoteTextView::exchangeDocument(ShelvedDocument& shelf) {
    QTextDocument* shown = shelf.document.release();
    // Laid out from the view's place in it, as a text read afresh is.
    layOut(*shown, layout_, shelf.scrollY);
    ShelvedDocument leaving = shelveDocument();
    showDocument(shown);
    images_ = std::move(shelf.images);
    setTrailingBlock(shelf.trailingBlock);
    restingTrailingBlock_ = trailingBlock_;
    lastParagraphEmpty_ = isTrailing(shown->lastBlock());
    layout_->holdPosition(shelf.scrollY);
    placeIn(shelf.anchor, shelf.position, shelf.scrollX, shelf.scrollY);
    forgetLayout(*leaving.document);
    shelf = std::move(leaving);
    // A change of this computer's own, like any undo or redo: written out and committed.
    readMarkdown_.reset();
    shown->setModified(true);
    userChangePending_ = true;
    onContentsChanged();
}

std::pair<std::size_t, std::size_t> NoteTextView::commonEnds(TextRange range, const AttributedString& text) const {
    // Paragraph by paragraph, so that only the paragraphs that differ are ever read out.
    std::size_t same = 0;
    while (same < range.length && same < text.length()) {
        const std::size_t at = range.location + same;
        const TextRange mine{at, std::min(storage_.paragraphRange(at).end(), range.end()) - at};
        const TextRange theirs{same, text.paragraphRange(same).end() - same};
        const AttributedString old = storage_.attributedSubstring(mine);
        const AttributedString next = text.substring(theirs);
        const std::size_t common = commonPrefix(old, next);
        same += common;
        if (common < old.length() || common < next.length()) break;
    }
    const std::size_t limit = std::min(range.length, text.length()) - same;
    std::size_t tail = 0;
    while (tail < limit) {
        const std::size_t myEnd = range.end() - tail, theirEnd = text.length() - tail;
        const std::size_t myStart = std::max(storage_.paragraphRange(myEnd - 1).location, range.location + same);
        const std::size_t theirStart = std::max(text.paragraphRange(theirEnd - 1).location, same);
        const AttributedString old = storage_.attributedSubstring({myStart, myEnd - myStart});
        const AttributedString next = text.substring({theirStart, theirEnd - theirStart});
        const std::size_t common = std::min(commonSuffix(old, next), limit - tail);
        tail += common;
        if (common < old.length() || common < next.length()) break;
    }
    return {same, tail};
}

void NoteTextView::revealMatch(std::size_t paragraphIndex, std::u16string_view query) {
    requireMainThread();
    std::size_t start = 0;
    for (std::size_t i = 0; i < paragraphIndex && start < storage_.length(); ++i)
        start = storage_.paragraphRange(start).end();
    const TextRange paragraph = storage_.paragraphRange(std::min(start, storage_.length()));

    // The search's own folding (full case folding, accents dropped) and its map back to the
    // text, so that the match found is the one the search found.
    const FoldedText text(storage_.string(paragraph));
    const QString whole = QString::fromUtf16(query.data(), static_cast<qsizetype>(query.size()));
    const QStringList words = whole.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QString word = words.isEmpty() ? whole : words.front();
    const std::u16string needle = FoldedText::fold(std::u16string_view(reinterpret_cast<const char16_t*>(word.utf16()),
                                                                        static_cast<std::size_t>(word.size())));
    const std::size_t found = needle.empty() ? std::u16string::npos : text.folded().find(needle);
    TextRange match;
    if (found != std::u16string::npos) {
        const TextRange original = text.originalRange(found, found + needle.size());
        match = {paragraph.location + original.location, original.length};
        setSelectedRange({match.end(), 0});
    } else {
        match = paragraph;
        if (match.length > 0 && storage_.character(match.end() - 1) == u'\n') --match.length;
        setSelectedRange({match.end(), 0});
    }
    // The find indicator: the match highlighted until the caret moves on.
    QTextEdit::ExtraSelection indicator;
    indicator.cursor = QTextCursor(document());
    indicator.cursor.setPosition(static_cast<int>(match.location));
    indicator.cursor.setPosition(static_cast<int>(match.end()), QTextCursor::KeepAnchor);
    indicator.format.setBackground(BlockStyler::markColor());
    indicator.format.setForeground(Qt::black);
    setExtraSelections({indicator});
    ensureCursorVisible();
}

// --- Typing attributes and the caret -----------------------------------------------------

BlockInfo NoteTextView::currentBlockInfo() const {
    const TextRange paragraph = storage_.paragraphRange(selectedRange().location);
    if (paragraph.length > 0) return storage_.blockInfo(paragraph.location);
    return BlockInfo(typingBlock_);
}

Attributes NoteTextView::typingAttributes() const {
    Attributes result = formatattributes::attributes(textCursor().charFormat());
    const QTextBlock block = textCursor().block();
    for (const auto& [key, value] : isTrailing(block) ? typingBlock_ : blockAttributes(block))
        result.insert_or_assign(key, value);
    return result;
}

void NoteTextView::applyTypingAttributes(Attributes attributes) {
    requireMainThread();
    for (const char* key : imageAttributeKeys) attributes.erase(std::string(key));
    attributes.erase(std::string(linkAttributeKey));
    typingBlock_ = onlyBlockKeys(attributes);
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) return;
    if (isTrailing(cursor.block())) {
        setTrailingBlock(typingBlock_);
        // Inside an edit the block chosen here wins over the one the edit would give the new
        // empty paragraph; outside one it is where the next undo step starts from.
        if (commandDepth_ > 0) {
            trailingBlockChosen_ = true;
        } else {
            restingTrailingBlock_ = trailingBlock_;
        }
    }
    cursor.setCharFormat(TextStorage::charFormat(attributes));
    settingCursor_ = true;
    setTextCursor(cursor);
    settingCursor_ = false;
}

void NoteTextView::onCursorPositionChanged() {
    if (settingCursor_) return;
    if (!extraSelections().isEmpty()) setExtraSelections({});
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    // The empty last paragraph keeps its own block while the caret is away: a list the user
    // left there stays left. It is never taken from the paragraph before.
    typingBlock_ = isTrailing(block) ? trailingBlock_ : blockAttributes(block);
    if (cursor.hasSelection()) return;
    const QTextCharFormat format = cursor.charFormat();
    const QTextCharFormat clean = typingFormat(format);
    if (clean == format) return;
    cursor.setCharFormat(clean);
    settingCursor_ = true;
    setTextCursor(cursor);
    settingCursor_ = false;
}

void NoteTextView::setTrailingBlock(const Attributes& block) {
    trailingBlock_ = block;
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && isTrailing(cursor.block())) typingBlock_ = block;
    layout_->setTrailingBlock(BlockInfo(block));
}

void NoteTextView::followTrailingParagraph() {
    const QTextBlock last = document()->lastBlock();
    const bool empty = isTrailing(last);
    // Only an edit that empties the last paragraph, or ends it with a newline, makes a new
    // empty one: it keeps the block of the paragraph it came from, which the document holds
    // while that paragraph has text (a split copies it, a deletion leaves it). A note just read
    // ends in a plain line, since Markdown does not say otherwise. Undo and redo bring back
    // the block the step recorded.
    if (empty && !lastParagraphEmpty_ && !replaying_ && !trailingBlockChosen_)
        setTrailingBlock(loading_ ? BlockInfo().attributes() : blockAttributes(last));
    lastParagraphEmpty_ = empty;
}

TextRange NoteTextView::selectedRange() const {
    const QTextCursor cursor = textCursor();
    return {static_cast<std::size_t>(cursor.selectionStart()),
            static_cast<std::size_t>(cursor.selectionEnd() - cursor.selectionStart())};
}

void NoteTextView::setSelectedRange(TextRange range) {
    const auto length = static_cast<int>(storage_.length());
    QTextCursor cursor(document());
    cursor.setPosition(std::min(static_cast<int>(range.location), length));
    cursor.setPosition(std::min(static_cast<int>(range.end()), length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

// --- Images --------------------------------------------------------------------------------

void NoteTextView::attachImages(AttributedString& text) const {
    std::vector<TextRange> runs;
    text.enumerateAttribute(ikImageSource, {0, text.length()}, [&](const AttributeValue* value, TextRange range) {
        if (value && std::holds_alternative<std::string>(*value)) runs.push_back(range);
    });
    if (runs.empty()) return;
    AttributedString attached;
    std::size_t done = 0;
    for (const TextRange& run : runs) {
        attached.append(text.substring({done, run.location - done}));
        text.enumerateRuns(run, [&](const Attributes& attributes, TextRange range) {
            attachImages(std::u16string_view(text.string()).substr(range.location, range.length), attributes,
                         [&](std::u16string_view piece, const Attributes& withImage) { attached.append(piece, withImage); });
        });
        done = run.end();
    }
    attached.append(text.substring({done, text.length() - done}));
    text = std::move(attached);
}

void NoteTextView::attachImages(std::u16string_view text, const Attributes& attributes,
                                const TextStorage::PieceSink& sink) const {
    const auto source = attributes.find(std::string_view(ikImageSource));
    const std::string* path = source == attributes.end() ? nullptr : std::get_if<std::string>(&source->second);
    if (!path) {
        sink(text, attributes);
        return;
    }
    std::optional<double> width;
    if (auto value = attributes.find(std::string_view(ikImageWidth)); value != attributes.end()) {
        if (const double* number = std::get_if<double>(&value->second)) width = *number;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        Attributes withImage = attributes;
        withImage.insert_or_assign(attachmentAttributeKey,
                                   Attachment{std::make_shared<ImageAttachment>(*path, notesDirectory_, width)});
        sink(text.substr(i, 1), withImage);
    }
}

std::vector<std::pair<int, const ImageAttachment*>> NoteTextView::images() const {
    if (!images_) images_ = imagesIn(0, document()->characterCount());
    return *images_;
}

std::vector<std::pair<int, const ImageAttachment*>> NoteTextView::imagesIn(int from, int to) const {
    std::vector<std::pair<int, const ImageAttachment*>> found;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= from) continue;
            if (fragment.position() >= to) break;
            const ImageAttachment* image = ImageObjectHandler::attachment(fragment.charFormat());
            if (!image) continue;
            const QString text = fragment.text();
            for (int i = std::max(0, from - fragment.position()); i < text.size() && fragment.position() + i < to; ++i) {
                if (text[i] == QChar(0xFFFC)) found.emplace_back(fragment.position() + i, image);
            }
        }
    }
    return found;
}

void NoteTextView::followImages(int position, int charsRemoved, int charsAdded) {
    if (!images_) return;
    auto& held = *images_;
    auto byPosition = [](const std::pair<int, const ImageAttachment*>& image, int at) { return image.first < at; };
    const auto removedBegin = std::lower_bound(held.begin(), held.end(), position, byPosition);
    const auto removedEnd = std::lower_bound(removedBegin, held.end(), position + charsRemoved, byPosition);
    std::vector<std::pair<int, const ImageAttachment*>> after(removedEnd, held.end());
    held.erase(removedBegin, held.end());
    const auto added = imagesIn(position, position + charsAdded);
    held.insert(held.end(), added.begin(), added.end());
    for (auto& [at, image] : after) held.emplace_back(at + charsAdded - charsRemoved, image);
}

QRect NoteTextView::imageRect(int position) const {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) return {};
    QTextCursor at(document());
    at.setPosition(position + 1);
    const ImageAttachment* image = ImageObjectHandler::attachment(at.charFormat());
    if (!image) return {};
    const QPointF origin = layout_->blockBoundingRect(block).topLeft();
    const int offset = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(offset);
    if (!line.isValid()) return {};
    const QSizeF size = image->bounds(layout_->lineFragmentWidth(position));
    const QRectF drawn(origin.x() + line.cursorToX(offset),
                       origin.y() + line.y() + line.height() - size.height() - line.descent(), size.width(),
                       size.height());
    return drawn.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()).toAlignedRect();
}

void NoteTextView::setHoveredImage(ImageAttachment* image) {
    if (image == hoveredImage_) return;
    if (hoveredImage_) hoveredImage_->handleVisible = false;
    hoveredImage_ = image;
    if (hoveredImage_) hoveredImage_->handleVisible = true;
    viewport()->update();
}

void NoteTextView::mouseMoveEvent(QMouseEvent* event) {
    if (resizer_->mouseMove(event)) return;
    QTextEdit::mouseMoveEvent(event);
    ImageAttachment* image = nullptr;
    Qt::CursorShape shape = Qt::IBeamCursor;
    if (const std::optional<GlyphHit> hit = glyphAt(event->position())) {
        QTextCursor at(document());
        at.setPosition(static_cast<int>(hit->position) + 1);
        const QTextCharFormat format = at.charFormat();
        if (auto* attached = ImageObjectHandler::attachment(format)) {
            image = attached;
            const QSizeF size = attached->bounds(layout_->lineFragmentWidth(static_cast<int>(hit->position)));
            const QRectF drawn(hit->rect.left(), hit->rect.bottom() - size.height() - hit->line.descent(),
                               size.width(), size.height());
            if (ImageObjectHandler::handleRect(drawn).adjusted(-4, -4, 4, 4).contains(hit->point))
                shape = Qt::SizeFDiagCursor;
        } else if (format.hasProperty(formatattributes::propertyId(linkAttributeKey))) {
            shape = Qt::PointingHandCursor;
        }
    }
    setHoveredImage(image);
    viewport()->setCursor(shape);
}

void NoteTextView::leaveEvent(QEvent* event) {
    QTextEdit::leaveEvent(event);
    setHoveredImage(nullptr);
}

// --- Edits -----------------------------------------------------------------------------------

void NoteTextView::typeInto(const std::function<void()>& insert) {
    // The document joins an insertion to the one before it when they touch, also to the last
    // insertion of an edit block: typing right after a paste would undo with the paste. It may
    // join only typing that is the last step, with no undo or redo since.
    const bool goesOn = typingStepsAdded_ == stepsAdded_ && typingIndex_ == undoStack_.index() &&
                        undoStack_.index() == undoStack_.count();
    const int stepsBefore = stepsAdded_;
    QTextCursor step = textCursor();
    if (!goesOn) step.beginEditBlock();
    typeWithTypingFormat(insert);
    if (!goesOn) step.endEditBlock();
    if (goesOn || stepsAdded_ > stepsBefore) {
        typingStepsAdded_ = stepsAdded_;
        typingIndex_ = undoStack_.index();
    }
}

void NoteTextView::typeWithTypingFormat(const std::function<void()>& insert) {
    QTextCursor cursor = textCursor();
    const QTextCharFormat clean = typingFormat(cursor.charFormat());
    if (clean == cursor.charFormat()) {
        insertInTypingBlock(insert);
        return;
    }
    // Typed text never continues a link or an image. Typing over a selection would take the
    // selection's format: the selection goes first, in the same undo step.
    cursor.beginEditBlock();
    if (cursor.hasSelection()) cursor.removeSelectedText();
    cursor.setCharFormat(clean);
    settingCursor_ = true;
    setTextCursor(cursor);
    settingCursor_ = false;
    insertInTypingBlock(insert);
    cursor.endEditBlock();
}

void NoteTextView::insertInTypingBlock(const std::function<void()>& insert) {
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    std::optional<Attributes> wanted;
    if (!cursor.hasSelection()) {
        if (isTrailing(block)) {
            wanted = typingBlock_;
        } else if (BlockInfo(blockAttributes(block)).type == BlockType::horizontalRule) {
            wanted = BlockInfo().attributes();
        }
    }
    if (!wanted || *wanted == blockAttributes(block)) {
        insert();
        return;
    }
    // One undo step: the paragraph's block and the typed text.
    cursor.beginEditBlock();
    storage_.setBlock({static_cast<std::size_t>(block.position()), 0}, *wanted);
    insert();
    cursor.endEditBlock();
}

void NoteTextView::typeEndingAddress(const std::function<void()>& insert) {
    const QTextCursor cursor = textCursor();
    const QTextBlock block = document()->findBlock(cursor.selectionStart());
    std::optional<LinkDetector::Match> link;
    // Code shows addresses as they are written.
    if (BlockInfo(blockAttributes(block)).type != BlockType::code) {
        // The model's own characters, so that a carriage return inside the paragraph ends a word.
        link = LinkDetector::linkEndingAt(storage_.string(TextRange{static_cast<std::size_t>(block.position()),
                                                                   static_cast<std::size_t>(block.length() - 1)}),
                                          static_cast<std::size_t>(cursor.selectionStart() - block.position()));
    }
    if (link) {
        link->range.location += static_cast<std::size_t>(block.position());
        for (std::size_t i = link->range.location; i < link->range.end() && link; ++i) {
            const Attributes attributes = storage_.attributes(i);
            if (attributes.count(linkAttributeKey) || attributes.count(ikCode)) link.reset();
        }
    }
    if (!link) {
        insert();
        return;
    }
    QTextCursor step = textCursor();
    step.beginEditBlock();
    insert();
    // Typing at or after the address leaves its positions where they were.
    storage_.addAttributes({{linkAttributeKey, link->url}}, link->range);
    step.endEditBlock();
}

void NoteTextView::selectAll() {
    layout_->withEstimates([&] { QTextEdit::selectAll(); });
}

void NoteTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        findBar_->open();
        return;
    }
    if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious)) {
        if (findBar_->field()->text().isEmpty()) {
            findBar_->open();
        } else {
            event->matches(QKeySequence::FindNext) ? findBar_->findNext() : findBar_->findPrevious();
        }
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        if (!isReadOnly()) undoStack_.undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        if (!isReadOnly()) undoStack_.redo();
        return;
    }
    if (!isReadOnly() && handleEditingKey(event)) return;
    platformKeyPress(event);
}

void NoteTextView::platformKeyPress(QKeyEvent* event) {
    const QString text = event->text();
    // A line break with a modifier is typed text as well: it too lands in the typing block.
    const bool lineBreak = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool types = !isReadOnly() && (lineBreak || (!text.isEmpty() && text.front().isPrint() &&
                                                       !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))));
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
    const bool endsWord = !isReadOnly() && plain &&
                          (text == QStringLiteral(" ") || event->key() == Qt::Key_Tab ||
                           event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
    auto type = [&] {
        if (types) {
            typeInto([&] { QTextEdit::keyPressEvent(event); });
        } else {
            QTextEdit::keyPressEvent(event);
        }
    };
    if (endsWord) {
        typeEndingAddress(type);
    } else {
        type();
    }
}

void NoteTextView::inputMethodEvent(QInputMethodEvent* event) {
    hasMarkedText_ = !event->preeditString().isEmpty();
    const QString commit = event->commitString();
    // An input method's committed space triggers the typing rules like a typed one.
    if (!isReadOnly() && commit == QStringLiteral(" ") && event->replacementLength() == 0 && !hasMarkedText_ &&
        applyMarkdownShortcut(false))
        return;
    if (!isReadOnly() && !commit.isEmpty()) {
        auto insert = [&] { typeInto([&] { QTextEdit::inputMethodEvent(event); }); };
        // An input method that commits the space itself ends an address like a typed one.
        const bool endsWord = commit.size() == 1 && commit.front().isSpace() && event->replacementLength() == 0 &&
                              event->preeditString().isEmpty();
        endsWord ? typeEndingAddress(insert) : insert();
    } else {
        QTextEdit::inputMethodEvent(event);
    }
}

void NoteTextView::onContentsChange(int position, int charsRemoved, int charsAdded) {
    followImages(position, charsRemoved, charsAdded);
    followTrailingParagraph();
    // Undo and redo change the note like any edit, so they are announced (and committed) too.
    if (!loading_ && commandDepth_ == 0) userChangePending_ = true;
    if (isNormalizing_) return;
    isNormalizing_ = true;
    const TextRange edited{static_cast<std::size_t>(position), static_cast<std::size_t>(charsAdded)};
    // Undo and redo bring back text that was normalised when it was made.
    if (!replaying_ && !textIsNormal_) normalize(edited);
    BlockStyler::restyle(storage_, edited);
    isNormalizing_ = false;
}

void NoteTextView::onContentsChanged() {
    if (QAccessible::isActive()) {
        if (auto* images = dynamic_cast<NoteViewportAccessible*>(QAccessible::queryAccessibleInterface(viewport())))
            images->imagesChanged();
    }
    // The edit is done: the next one starts from the block the empty last paragraph has now.
    restingTrailingBlock_ = trailingBlock_;
    if (!userChangePending_) return;
    userChangePending_ = false;
    didChangeText();
}

void NoteTextView::normalize(TextRange edited) {
    const std::size_t length = storage_.length();
    if (length == 0) return;
    const std::size_t start = std::min(edited.location, length);
    const TextRange paragraphs = storage_.paragraphRange(TextRange{start, std::min(edited.length, length - start)});
    const int sourceId = formatattributes::propertyId(ikImageSource);
    std::vector<TextRange> strays;
    QTextBlock block = document()->findBlock(static_cast<int>(paragraphs.location));
    for (; block.isValid(); block = block.next()) {
        const auto position = static_cast<std::size_t>(block.position());
        if (position >= paragraphs.end() && position > paragraphs.location) break;
        if (isTrailing(block) && block.previous().isValid()) break;
        BlockInfo info(blockAttributes(block));
        // A rule is a paragraph without text: one that gains text becomes a plain paragraph.
        if (info.type == BlockType::horizontalRule && !block.text().isEmpty()) info = BlockInfo();
        const Attributes wanted = info.attributes();
        if (wanted != blockAttributes(block)) storage_.setBlock({position, 0}, wanted);
        // Image attributes stand only on U+FFFC.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().hasProperty(sourceId)) continue;
            const QString text = fragment.text();
            for (int i = 0; i < text.size(); ++i) {
                if (text[i] != QChar(0xFFFC))
                    strays.push_back({static_cast<std::size_t>(fragment.position() + i), 1});
            }
        }
        const QTextBlock next = block.next();
        if (next.isValid() && next.charFormat().hasProperty(sourceId))
            strays.push_back({static_cast<std::size_t>(block.position() + block.length() - 1), 1});
    }
    for (const TextRange& stray : strays) {
        for (const char* key : imageAttributeKeys) storage_.removeAttribute(key, stray);
    }
}

void NoteTextView::didChangeText() {
    emit textDidChange();
    invalidateListLayout();
}

void NoteTextView::invalidateListLayout() {
    requireMainThread();
    refreshListRun({selectedRange().location, 0});
}

void NoteTextView::refreshListRun(TextRange range) {
    const std::size_t length = storage_.length();
    if (length == 0) return;
    const std::size_t start = std::min(range.location, length - 1);
    TextRange run = storage_.paragraphRange(TextRange{start, std::min(range.length, length - start)});
    while (run.location > 0) {
        const TextRange before = storage_.paragraphRange(run.location - 1);
        if (!isListItem(storage_.blockInfo(before.location).type)) break;
        run = {before.location, run.end() - before.location};
    }
    while (run.end() < length) {
        const TextRange after = storage_.paragraphRange(run.end());
        if (!isListItem(storage_.blockInfo(after.location).type)) break;
        run.length = after.end() - run.location;
    }
    layout_->refreshOrdinals(run);
}

void NoteTextView::endCommand() {
    if (--commandDepth_ == 0) trailingBlockChosen_ = false;
}

void NoteTextView::setUndoActionName(const QString& name) {
    if (lastStep_) lastStep_->setText(name);
}

// --- The block-update routine -------------------------------------------------------------

void NoteTextView::updateBlocks(TextRange range, bool useSelection, const std::optional<QString>& actionName,
                                const std::function<BlockInfo(BlockInfo)>& transform) {
    requireMainThread();
    if (useSelection) range = selectedRange();
    const TextRange paragraphs = storage_.paragraphRange(range);
    const Attributes base = typingAttributes();
    if (paragraphs.length == 0) {
        applyTypingAttributes(BlockStyler::typingAttributes(transform(BlockInfo(base)), base));
        return;
    }
    if (!shouldChangeText()) return;
    const int stepsBefore = stepsAdded_;
    ++commandDepth_;
    storage_.beginEditing();
    for (std::size_t p = paragraphs.location; p < paragraphs.end();) {
        const TextRange paragraph = storage_.paragraphRange(p);
        storage_.setBlock(paragraph, transform(storage_.blockInfo(paragraph.location)).attributes());
        if (paragraph.length == 0) break;
        p = paragraph.end();
    }
    storage_.endEditing();
    endCommand();
    didChangeText();
    // Only a step this edit added takes the name.
    if (actionName && stepsAdded_ > stepsBefore) setUndoActionName(*actionName);
    applyTypingAttributes(BlockStyler::typingAttributes(currentBlockInfo(), base));
}

void NoteTextView::setBlockInfo(const BlockInfo& block, const std::optional<QString>& actionName) {
    updateBlocks({}, true, actionName, [&](BlockInfo) { return block; });
}

void NoteTextView::setBlockType(BlockType wanted, BlockType current, const std::optional<QString>& actionName) {
    updateBlocks({}, true, actionName, [&](BlockInfo info) {
        if (current == wanted) return BlockInfo();
        const bool keepDepth = isListItem(wanted) && isListItem(info.type);
        return BlockInfo(wanted, keepDepth ? info.depth : 0);
    });
}

void NoteTextView::clearBlocks(const std::optional<QString>& actionName) {
    updateBlocks({}, true, actionName, [](BlockInfo) { return BlockInfo(); });
}

void NoteTextView::indentListItems(const std::optional<QString>& actionName) {
    updateBlocks({}, true, actionName, [](BlockInfo info) {
        if (isListItem(info.type)) info.depth = std::min(info.depth + 1, BlockKeys::maxDepth);
        return info;
    });
}

void NoteTextView::outdentListItems(const std::optional<QString>& actionName) {
    updateBlocks({}, true, actionName, [](BlockInfo info) {
        if (isListItem(info.type)) info.depth = std::max<std::int64_t>(info.depth - 1, 0);
        return info;
    });
}

void NoteTextView::toggleChecked(std::size_t position, const std::optional<QString>& actionName) {
    updateBlocks({position, 0}, false, actionName, [](BlockInfo info) {
        info.checked = !info.checked;
        return info;
    });
}

void NoteTextView::completeHorizontalRule(const BlockInfo& rule) {
    requireMainThread();
    const TextRange paragraph = storage_.paragraphRange(selectedRange().location);
    const std::size_t end = paragraph.length > 0 && storage_.character(paragraph.end() - 1) == u'\n'
                                ? paragraph.end() - 1
                                : paragraph.end();
    const Attributes plain = BlockStyler::typingAttributes(BlockInfo(), {});
    if (shouldChangeText()) {
        ++commandDepth_;
        storage_.replaceCharacters({end, 0}, AttributedString(u"\n", rule.attributes()));
        endCommand();
        didChangeText();
    }
    setSelectedRange({end + 1, 0});
    applyTypingAttributes(plain);
    if (storage_.paragraphRange(selectedRange().location).length == 0) return;
    clearBlocks(std::nullopt);
}

// --- Commands, keys and mouse ---------------------------------------------------------------

bool NoteTextView::performEdit(const std::optional<QString>& actionName, const std::function<void()>& body) {
    requireMainThread();
    if (!shouldChangeText()) return false;
    const int stepsBefore = stepsAdded_;
    ++commandDepth_;
    storage_.beginEditing();
    body();
    // The caret's move is announced when the edit closes and resets the typing attributes from
    // the text; those the edit left at the caret in the empty last paragraph must stay.
    std::optional<Attributes> typing;
    if (storage_.paragraphRange(selectedRange().location).length == 0) typing = typingAttributes();
    storage_.endEditing();
    endCommand();
    if (typing) applyTypingAttributes(*typing);
    didChangeText();
    if (actionName && stepsAdded_ > stepsBefore) setUndoActionName(*actionName);
    return true;
}

void NoteTextView::insertPlatformNewline() {
    auto insert = [this] {
        QTextCursor cursor = textCursor();
        cursor.insertText(QStringLiteral("\n"));
        setTextCursor(cursor);
    };
    // A newline after a rule keeps the rule; typed text would replace it by a plain paragraph.
    const bool onRule = !textCursor().hasSelection() &&
                        BlockInfo(blockAttributes(textCursor().block())).type == BlockType::horizontalRule;
    typeEndingAddress([&] { onRule ? insert() : typeInto(insert); });
}

void NoteTextView::platformDeleteBackward() {
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    platformKeyPress(&backspace);
}

bool NoteTextView::handleEditingKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (modifiers != Qt::NoModifier) return false;
            EditingKeys::insertNewline(*this);
            return true;
        case Qt::Key_Backspace:
            if (modifiers != Qt::NoModifier) return false;
            EditingKeys::deleteBackward(*this);
            return true;
        case Qt::Key_Tab: return modifiers == Qt::NoModifier && EditingKeys::insertTab(*this);
        case Qt::Key_Backtab: return EditingKeys::insertBacktab(*this);
        default: break;
    }
    return event->text() == QStringLiteral(" ") &&
           !(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) && applyMarkdownShortcut(false);
}

bool NoteTextView::isStyleActive(InlineStyle style) const { return FormatCommands::isStyleActive(*this, style); }

void NoteTextView::toggleInlineStyle(InlineStyle style) {
    requireMainThread();
    FormatCommands::toggleInlineStyle(*this, style);
}

void NoteTextView::setHeading(int level) {
    requireMainThread();
    FormatCommands::setHeading(*this, level);
}

void NoteTextView::setPlainText() {
    requireMainThread();
    FormatCommands::setPlainText(*this);
}

void NoteTextView::toggleBlock(BlockType type) {
    requireMainThread();
    FormatCommands::toggleBlock(*this, type);
}

void NoteTextView::insertHorizontalRule() {
    requireMainThread();
    FormatCommands::insertHorizontalRule(*this);
}

void NoteTextView::pasteAsPlainText() {
    requireMainThread();
    Pasteboard::pasteAsPlainText(*this);
}

bool NoteTextView::applyMarkdownShortcut(bool onReturn) {
    requireMainThread();
    return MarkdownTypingRules::applyMarkdownShortcut(
        *this, onReturn ? MarkdownTypingRules::Trigger::returnKey : MarkdownTypingRules::Trigger::space);
}

std::optional<TextRange> NoteTextView::rangeOfAttachment(const ImageAttachment& attachment) const {
    return ImageResizer::rangeOfAttachment(storage_, attachment);
}

void NoteTextView::commitImageResize(const ImageAttachment& attachment) {
    requireMainThread();
    ImageResizer::commitImageResize(*this, attachment);
}

std::optional<NoteTextView::GlyphHit> NoteTextView::glyphAt(QPointF viewportPoint) const {
    const QPointF at = viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = layout_->hitTest(at, Qt::FuzzyHit);
    if (position < 0) return std::nullopt;
    const QTextBlock block = document()->findBlock(position);
    const QPointF origin = layout_->blockBoundingRect(block).topLeft();
    for (int candidate : {position, position - 1}) {
        if (candidate < block.position() || candidate >= block.position() + block.length() - 1) continue;
        const int offset = candidate - block.position();
        const QTextLine line = block.layout()->lineForTextPosition(offset);
        if (!line.isValid()) continue;
        // A right-to-left glyph's box runs backwards (negative width); contains() allows for it.
        const QRectF rect(origin.x() + line.cursorToX(offset), origin.y() + line.y(),
                          line.cursorToX(offset + 1) - line.cursorToX(offset), line.height());
        if (rect.contains(at)) return GlyphHit{static_cast<std::size_t>(candidate), rect, line, at};
    }
    return std::nullopt;
}

std::optional<std::size_t> NoteTextView::characterAt(QPointF point) const {
    if (const std::optional<GlyphHit> hit = glyphAt(point)) return hit->position;
    return std::nullopt;
}

void NoteTextView::mousePressEvent(QMouseEvent* event) {
    clickStart_.reset();
    if (event->button() == Qt::LeftButton) {
        if (resizer_->mousePress(event)) return;
        // A hit on a check box toggles it and leaves the caret where it was.
        if (const std::optional<std::size_t> box = EditingKeys::checkboxAt(*this, event->position())) {
            toggleChecked(*box, QStringLiteral("Toggle Checkbox"));
            return;
        }
        clickStart_ = event->position();
    }
    QTextEdit::mousePressEvent(event);
}

void NoteTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (resizer_->mouseRelease(event)) return;
    QTextEdit::mouseReleaseEvent(event);
    const std::optional<QPointF> start = std::exchange(clickStart_, std::nullopt);
    if (!start || event->button() != Qt::LeftButton ||
        (event->position() - *start).manhattanLength() >= QApplication::startDragDistance())
        return;
    const std::optional<std::size_t> position = characterAt(event->position());
    if (!position) return;
    const Attributes attributes = storage_.attributes(*position);
    if (const Url* link = attributeAs<Url>(attributes, linkAttributeKey)) {
        emit linkClicked(QString::fromStdString(link->text), *position, event->modifiers());
    } else if (const std::string* text = attributeAs<std::string>(attributes, linkAttributeKey)) {
        emit linkClicked(QString::fromStdString(*text), *position, event->modifiers());
    }
}

}  // namespace inkslate
