#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QTextEdit>
#include <QTextLine>
#include <QUndoStack>

#include "app/editor/BlockLayout.h"
#include "app/editor/PreparedDocument.h"
#include "app/editor/TextStorage.h"
#include "core/markdown/BlockInfo.h"
#include "core/markdown/InlineStyle.h"
#include "platform/AttributedString.h"

namespace inkslate {

// The editor's text view, one per open note: a QTextEdit over a QTextDocument laid out by
// BlockLayout. It keeps the block model's invariants after every edit (block attributes uniform
// per paragraph, a rule paragraph without text, image attributes only on U+FFFC), keeps the
// typing attributes free of image keys and links, loads and reloads Markdown, and changes the
// block of whole paragraphs as one named undo step.
class NoteTextView : public QTextEdit {
    Q_OBJECT
public:
    // The four keys that belong to an image and nowhere else.
    static const std::array<const char*, 4> imageAttributeKeys;
    // The private clipboard type for Markdown.
    static constexpr char markdownPasteboardType[] = "org.corvendal.inkslate.markdown";

    explicit NoteTextView(std::filesystem::path notesDirectory, QWidget* parent = nullptr);
    ~NoteTextView() override;

    const std::filesystem::path& notesDirectory() const { return notesDirectory_; }
    TextStorage& textStorage() { return storage_; }
    const TextStorage& textStorage() const { return storage_; }
    BlockLayout& blockLayout() { return *layout_; }
    // The note's undo steps, named where a command gave a name.
    QUndoStack& undoStack() { return undoStack_; }

    // Re-applies the palette's colours (caret, links, inverted selection) and restyles the text.
    void applyTheme();

    // Replaces the whole text with the note's Markdown; caret at the start, no undo step, no
    // change notification.
    void load(std::string_view markdown);
    // The same for text already in the block model.
    void load(const AttributedString& text);
    // Brings the text to the reading of the Markdown by replacing only the characters that
    // differ, as one undo step (its undo brings back the text it replaced), keeping the
    // selection (mapped over the change), the scroll position and the undo steps before it. No
    // change notification; the text counts as unmodified afterwards. Work grows with the size
    // of the change, besides a scan of the Markdown's lines; a change that readsAfresh reads
    // the text into a new document as opening does, keeping the old one for the undo step, or
    // shows prepared in its place when that was read from the same Markdown. Paragraphs above
    // the view that the change touched are laid out in idle time, the view staying on its text
    // meanwhile.
    void reload(std::string_view markdown, std::unique_ptr<PreparedDocument> prepared = nullptr);
    // Whether reloading from before to after reads the text afresh: the bytes between what the
    // two share at their start and at their end are many, and most of the longer one.
    static bool readsAfresh(std::string_view before, std::string_view after);
    // The Markdown the text reads as, when known without writing it out: the text is unmodified
    // since it was read or written.
    std::shared_ptr<const std::string> readMarkdown() const;
    // The text as Markdown for the caller to keep: from here on the text counts as unmodified,
    // and the next reload starts from that Markdown instead of writing the text out again.
    std::string takeMarkdown();
    // Puts the caret after the first match of the query's first word in the paragraph with that
    // index (the last one when there are fewer), ignoring case and accents, and highlights it;
    // without a match, at the paragraph's end.
    void revealMatch(std::size_t paragraphIndex, std::u16string_view query);

    // The block of the paragraph at the caret; in the empty last paragraph, the typing block.
    BlockInfo currentBlockInfo() const;
    // Typed text continues with these attributes; image keys and links are dropped first.
    void applyTypingAttributes(Attributes attributes);
    Attributes typingAttributes() const;
    // Gives every character of an image run its own ImageAttachment, shown at the width that
    // character carries.
    void attachImages(AttributedString& text) const;
    // The same for a piece of text under one set of attributes, handed on to sink.
    void attachImages(std::u16string_view text, const Attributes& attributes, const TextStorage::PieceSink& sink) const;
    // The images in text order: each image character's position and its attachment.
    std::vector<std::pair<int, const class ImageAttachment*>> images() const;
    // Where the image at position is drawn, in viewport coordinates (empty when there is none).
    QRect imageRect(int position) const;
    // The find bar, shown with Ctrl+F.
    class FindBar& findBar() { return *findBar_; }

    // Renumbers the list run around the caret.
    void invalidateListLayout();

    TextRange selectedRange() const;
    void setSelectedRange(TextRange range);

    // Whether editor code may change the text (not for a read-only view).
    bool shouldChangeText() const { return !isReadOnly(); }
    // Announces an edit made by editor code and renumbers the list run around the caret.
    void didChangeText();
    // Names the last undo step.
    void setUndoActionName(const QString& name);

    // Rewrites the block of every paragraph that range (or the selection) touches with
    // transform, as one undo step; in the empty last paragraph only the typing attributes change.
    void updateBlocks(TextRange range, bool useSelection, const std::optional<QString>& actionName,
                      const std::function<BlockInfo(BlockInfo)>& transform);
    void setBlockInfo(const BlockInfo& block, const std::optional<QString>& actionName);
    // Toggles: wanted == current gives plain paragraphs; list depth survives between list types.
    void setBlockType(BlockType wanted, BlockType current, const std::optional<QString>& actionName);
    void clearBlocks(const std::optional<QString>& actionName);
    void indentListItems(const std::optional<QString>& actionName);
    void outdentListItems(const std::optional<QString>& actionName);
    void toggleChecked(std::size_t position, const std::optional<QString>& actionName);
    // After a rule was set on the caret's paragraph: the caret goes to a plain paragraph after it.
    void completeHorizontalRule(const BlockInfo& rule);

    // Runs body as one undo step of editor code, named when it changed anything, and announces
    // it once. A read-only view refuses: nothing runs and the answer is false.
    bool performEdit(const std::optional<QString>& actionName, const std::function<void()>& body);
    // Replaces the whole text with text as one undo step named actionName, the caret after it,
    // announced like any edit. The text is read into a document of its own and the one it
    // replaces stays with the undo step, as for a whole-text reload; only the end is laid out
    // at once. For long texts, which an edit in place would leave in the document for good.
    // A read-only view refuses, as performEdit does.
    bool replaceWholeText(const AttributedString& text, const QString& actionName);
    // Ordinary text editing, without the block-aware meaning of the keys.
    void insertPlatformNewline();
    void platformDeleteBackward();

    bool isStyleActive(InlineStyle style) const;
    void toggleInlineStyle(InlineStyle style);
    // The typing rule for the prefix before the caret, on a typed space or on Return.
    bool applyMarkdownShortcut(bool onReturn);
    std::optional<TextRange> rangeOfAttachment(const class ImageAttachment& attachment) const;
    void commitImageResize(const class ImageAttachment& attachment);
    // An input method is composing text (a non-empty preedit).
    bool hasMarkedText() const { return hasMarkedText_; }

public slots:
    // The Format menu.
    void toggleBoldStyle() { toggleInlineStyle(InlineStyle::bold); }
    void toggleItalicStyle() { toggleInlineStyle(InlineStyle::italic); }
    void toggleUnderlineStyle() { toggleInlineStyle(InlineStyle::underline); }
    // The desktop's standard underline command sets the same style.
    void underline() { toggleInlineStyle(InlineStyle::underline); }
    void toggleStrikethroughStyle() { toggleInlineStyle(InlineStyle::strikethrough); }
    void toggleCodeStyle() { toggleInlineStyle(InlineStyle::code); }
    void toggleHighlightStyle() { toggleInlineStyle(InlineStyle::mark); }
    // Levels 1..6 from the Heading items' tags; any other level gives heading 6.
    void setHeading(int level);
    void setPlainText();
    void toggleBulletList() { toggleBlock(BlockType::bullet); }
    void toggleOrderedList() { toggleBlock(BlockType::ordered); }
    void toggleChecklist() { toggleBlock(BlockType::checklist); }
    void toggleQuote() { toggleBlock(BlockType::quote); }
    void toggleCodeBlock() { toggleBlock(BlockType::code); }
    void insertHorizontalRule();
    void pasteAsPlainText();
    // Selects the whole text without laying out a long note's paragraphs still waiting for idle
    // time: only where the caret goes (the end) is asked about, and only to repaint.
    void selectAll();

signals:
    // A change made by the user or by editor code (never by loading or reloading).
    void textDidChange();
    // A click (press and release without a drag) on a link: its address as stored, the
    // character's position and the modifiers held.
    void linkClicked(const QString& link, std::size_t position, Qt::KeyboardModifiers modifiers);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void toggleBlock(BlockType type);
    bool handleEditingKey(QKeyEvent* event);
    void platformKeyPress(QKeyEvent* event);
    // A character drawn under a point: its position, its glyph's box and its line, all in
    // document coordinates.
    struct GlyphHit {
        std::size_t position;
        QRectF rect;
        QTextLine line;
        QPointF point;
    };
    std::optional<GlyphHit> glyphAt(QPointF viewportPoint) const;
    // The character drawn under point (viewport coordinates), if any.
    std::optional<std::size_t> characterAt(QPointF point) const;
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    // The units at the start and at the end of range that text has too, characters and
    // attributes alike; the two never overlap.
    std::pair<std::size_t, std::size_t> commonEnds(TextRange range, const AttributedString& text) const;
    // Renumbers the list runs that range touches.
    void refreshListRun(TextRange range);
    // The images whose character lies in [from, to), in text order.
    std::vector<std::pair<int, const class ImageAttachment*>> imagesIn(int from, int to) const;
    // Keeps the found images in step with a change of the document: those in the removed text
    // go, those after it move, and the added text is searched, so that no change walks the
    // whole note.
    void followImages(int position, int charsRemoved, int charsAdded);
    void onContentsChanged();
    void onCursorPositionChanged();
    // The block of the empty last paragraph; the typing block too while the caret is there.
    void setTrailingBlock(const Attributes& block);
    // After a change of the document: a new empty last paragraph takes its block.
    void followTrailingParagraph();
    // Closes a command of editor code (see commandDepth_).
    void endCommand();
    void normalize(TextRange edited);
    // Loads the text that produce hands on piece by piece; normal when it needs no fix-up
    // (see normalize).
    // keepHistory: the undo steps stay (they work on another document).
    void loadPieces(const std::function<void(const TextStorage::PieceSink&)>& produce, bool normal, bool keepHistory);
    // What follows loading a text with these images: the caret at its start, the typing and
    // trailing blocks of a note just read.
    void finishLoad(std::vector<std::pair<int, const class ImageAttachment*>> images);
    // Runs a user insertion so that it lands in the right block (the typing block in the empty
    // last paragraph, a plain paragraph in place of a rule) and never continues a link or an
    // image; one undo step with the insertion. Typing goes on in the step of the typing just
    // before it, and after anything else starts a step of its own.
    void typeInto(const std::function<void()>& insert);
    void typeWithTypingFormat(const std::function<void()>& insert);
    void insertInTypingBlock(const std::function<void()>& insert);
    void replaceAll(const std::function<void()>& edit, bool keepHistory);
    // A document of the view's: its layout, and the view listening to it while it is shown.
    // like: a layout whose insets and palette it takes, and it holds heldPosition from the start.
    BlockLayout* prepareDocument(QTextDocument& document, const BlockLayout* like = nullptr,
                                 std::optional<double> heldPosition = std::nullopt);
    // A new layout of document, as prepareDocument makes it, without the view's listening.
    BlockLayout* layOut(QTextDocument& document, const BlockLayout* like, std::optional<double> heldPosition);
    // Lets go of the layout of a document kept for undo, soon (exchangeDocument lays it out
    // again).
    void forgetLayout(QTextDocument& document);
    // Sets document up for the view as model is: its settings, and a layout of its own holding
    // heldPosition.
    void setUpLike(QTextDocument& document, const QTextDocument& model, std::optional<double> heldPosition);
    struct ShelvedDocument;
    // Takes the document shown out of the view, with the view's place in it.
    ShelvedDocument shelveDocument();
    void showDocument(QTextDocument* shown);
    // Scrolls so that the paragraph is at the top of the view, into it by as much as it goes
    // (less than its height), and holds that place (see BlockLayout::holdPosition).
    void showParagraphAtTop(int paragraph, double into, int scrollX);
    // The selection from anchor to position (within the text) and the scroll position.
    void placeIn(int anchor, int position, int scrollX, int scrollY);
    // The reload of a change covering most of the text: the new text read into a document of
    // its own, the old one kept for undo.
    void reloadWhole(std::string_view markdown, std::unique_ptr<PreparedDocument> prepared);
    // Records the exchange of the document shown for the one shelf keeps as one undo step, and
    // bounds the history as forgetDocumentsBeforeLastExchange does.
    void recordExchange(std::shared_ptr<ShelvedDocument> shelf);
    // Bounds the undo history to the steps since the whole-text change before the last one.
    void forgetDocumentsBeforeLastExchange();
    // Shows a document read ahead, set up as model is and held at scrollY.
    void showPrepared(PreparedDocument& prepared, const QTextDocument& model, int scrollY);
    // Shows the document shelf keeps, where the view was in it, and keeps the one shown there.
    void exchangeDocument(ShelvedDocument& shelf);
    void setHoveredImage(class ImageAttachment* image);
    // Makes the address that ends at the caret a link, in the same undo step as the typing
    // that ends it (a space, tab or new line).
    void typeEndingAddress(const std::function<void()>& insert);
    void placeFindBar();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::filesystem::path notesDirectory_;
    TextStorage storage_;
    BlockLayout* layout_;
    QUndoStack undoStack_;
    class QUndoCommand* lastStep_ = nullptr;
    int stepsAdded_ = 0;
    // The steps added and the undo index as typing left them: while both stand, the next
    // typing goes on in its step.
    int typingStepsAdded_ = -1;
    int typingIndex_ = -1;
    // The block keys typed text takes at the caret.
    Attributes typingBlock_;
    // The block of the empty last paragraph, which has no characters to hold it. It stays
    // while the caret is elsewhere and changes only through an edit or a block command there.
    Attributes trailingBlock_;
    // trailingBlock_ as it stood before the edit under way: where its undo step starts from.
    Attributes restingTrailingBlock_;
    // An edit under way set the block of the empty last paragraph itself.
    bool trailingBlockChosen_ = false;
    // Whether the last paragraph was empty after the last change of the document.
    bool lastParagraphEmpty_ = true;
    bool isNormalizing_ = false;
    bool loading_ = false;
    // Set while loading text known to need no fix-up.
    bool textIsNormal_ = false;
    int commandDepth_ = 0;
    bool userChangePending_ = false;
    bool settingCursor_ = false;
    bool replaying_ = false;
    bool applyingTheme_ = false;
    // The view scrolls to where the layout moved the place it holds.
    bool followingHeldPosition_ = false;
    class ImageAttachment* hoveredImage_ = nullptr;
    class FindBar* findBar_;
    class ImageResizer* resizer_;
    bool hasMarkedText_ = false;
    // A press that may become a click on a link; a drag cancels it.
    std::optional<QPointF> clickStart_;
    // The images as last found, kept in step with every change of the document.
    mutable std::optional<std::vector<std::pair<int, const class ImageAttachment*>>> images_;
    // The Markdown the text was read from or last written as: what it reads as while the
    // document is unmodified.
    // Shared with a reading ahead on another thread (see readMarkdown).
    std::shared_ptr<const std::string> readMarkdown_;
};

}  // namespace inkslate
