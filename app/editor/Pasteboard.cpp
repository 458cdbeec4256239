/*
 * Turns a selection into mime data and puts mime data into a note text view. insert picks one
 * format in a fixed order and hands it to a paste helper; the helpers build attributed text that
 * goes through insertPasted, which replaces the selection and places the caret. Two cases do more
 * or less than this: a link pasted over selected words only marks those words, and images are
 * first written as PNG files that the inserted characters then refer to. createMimeData is the
 * opposite direction, and its Markdown is the format insert looks for first.
 */
#include "app/editor/Pasteboard.h"
#include "app/editor/MainThread.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include "app/editor/ImageAttachment.h"
#include "app/editor/NoteTextView.h"
#include "core/markdown/AttributeKeys.h"
#include "core/import/RichTextImporter.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Utf.h"
#include "platform/Uuid.h"

namespace inkslate::Pasteboard {
namespace {

const QString htmlType = QStringLiteral("text/html");
const QStringList rtfTypes = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")};
const QString uriListType = QStringLiteral("text/uri-list");
const QString pngType = QStringLiteral("image/png");
const QString tiffType = QStringLiteral("image/tiff");
const QString plainType = QStringLiteral("text/plain");

// Image files are recognised by their extension, as the desktop's file type table would.
constexpr std::array<const char*, 10> imageExtensions = {"png", "jpg", "jpeg", "gif", "bmp",
                                                          "tif", "tiff", "webp", "heic", "heif"};

bool isImageFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* extension : imageExtensions) {
        if (suffix == QLatin1String(extension)) return true;
    }
    return false;
}

std::u16string u16(const QString& text) { return text.toStdU16String(); }

// An empty list does not count as files, or data without URLs would take the file branch in
// insert.
bool allFileUrls(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return false;
    }
    return true;
}

std::optional<QByteArray> pngData(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return std::nullopt;
    return bytes;
}

// Empty text is blank too. pasteRichText uses this to pass over an import of nothing but spaces
// and try the images or the plain text.
bool isBlank(const std::u16string& text) {
    for (char16_t c : text) {
        if (!QChar(c).isSpace()) return false;
    }
    return true;
}

bool pasteRichText(NoteTextView& view, const QMimeData& source, bool html) {
    const std::optional<QString> plain = source.hasText() ? std::optional(source.text()) : std::nullopt;
    // Goes before the import: a link copied as rich text is put on the selected words, whereas
    // inserting the import would replace them.
    if (view.selectedRange().length > 0 && plain && looksLikeLink(*plain)) return pasteText(view, *plain);
    std::optional<AttributedString> imported;
    if (html) {
        imported = RichTextImporter::semanticStringFromHTML(source.html().toStdString());
    } else {
        for (const QString& type : rtfTypes) {
            if (!source.hasFormat(type)) continue;
            const QByteArray bytes = source.data(type);
            imported = RichTextImporter::semanticStringFromRTF(std::string_view(bytes.constData(), bytes.size()));
            break;
        }
    }
    if (imported && !isBlank(imported->string())) return insertPasted(view, *imported, QStringLiteral("Paste"));
    if (auto found = images(source); found && !found->empty()) return insertImages(view, *found);
    return plain ? pasteText(view, *plain) : false;
}

bool pasteMarkdown(NoteTextView& view, const QMimeData& source) {
    const std::string markdown = source.data(QString::fromLatin1(markdownType)).toStdString();
    AttributedString text = MarkdownCodec::attributedString(markdown);
    const bool endsWithLineEnd = !text.empty() && text.string().back() == u'\n';
    // A copy that ended with a paragraph's line end is written with the empty paragraph after
    // it as an empty last line: that line end is part of what was copied, so whole lines
    // move and duplicate as lines. Any other line end the reading ends with comes from the
    // line end every Markdown text closes with, and would add an empty paragraph.
    const bool wholeParagraphs = endsWithLineEnd && markdown.ends_with("\n\n");
    if (endsWithLineEnd && !wholeParagraphs && markdown.ends_with('\n'))
        text.deleteCharacters({text.length() - 1, 1});
    view.attachImages(text);
    // Whole paragraphs put in at a paragraph's start go in before it, each with its own block;
    // the paragraph at the caret keeps its own after them.
    const std::size_t start = view.selectedRange().location;
    const bool beforeParagraph = view.textStorage().paragraphRange(start).location == start;
    return insertPasted(view, std::move(text), QStringLiteral("Paste"),
                        wholeParagraphs && beforeParagraph ? FirstParagraph::keepsItsBlock
                                                           : FirstParagraph::takesTheBlockItLandsIn);
}

// Reached when no file in the list gave an image; each path becomes a line of its own, with the
// attributes typing would have.
bool pasteFilePaths(NoteTextView& view, const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    return insertPasted(view, AttributedString(u16(paths.join(u'\n')), view.typingAttributes()),
                        QStringLiteral("Paste"));
}

}  // namespace

const QStringList& readableTypes() {
    static const QStringList types = {QString::fromLatin1(markdownType), htmlType, rtfTypes[0], rtfTypes[1],
                                      uriListType, pngType, tiffType, plainType};
    return types;
}

// Returns a reference, so the sound can be replaced by assigning to it; beep()() fetches the
// function and then calls it, and an empty function would throw.
std::function<void()>& beep() {
    static std::function<void()> sound = [] { QApplication::beep(); };
    return sound;
}

// Returns null when nothing is selected; otherwise the object is new and belongs to the caller.
QMimeData* createMimeData(const NoteTextView& view) {
    requireEditorMainThread();
    const TextRange selection = view.selectedRange();
    if (selection.length == 0) return nullptr;
    const AttributedString selected = view.textStorage().attributedSubstring(selection);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(markdownType), QByteArray::fromStdString(MarkdownCodec::markdown(selected)));
    std::u16string plain;
    const std::vector<std::u16string> paragraphs =
        MarkdownCodec::plainParagraphs(AttributedString(selected.string()));
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) plain += u'\n';
        plain += paragraphs[i];
    }
    data->setText(QString::fromStdU16String(plain));
    return data;
}

// Looks at the types on offer, not at the data: insert can still return false, as for a PNG that
// does not decode.
bool canInsert(const QMimeData& source) {
    for (const QString& type : readableTypes()) {
        if (source.hasFormat(type)) return true;
    }
    return false;
}

// The order decides what wins when several formats are on offer. Data with both HTML and PNG goes
// in as rich text, and the picture is used only if the import yields no text.
bool insert(NoteTextView& view, const QMimeData& source) {
    requireEditorMainThread();
    if (source.hasFormat(QString::fromLatin1(markdownType))) return pasteMarkdown(view, source);
    if (source.hasHtml()) return pasteRichText(view, source, true);
    if (source.hasFormat(rtfTypes[0]) || source.hasFormat(rtfTypes[1])) return pasteRichText(view, source, false);
    const QList<QUrl> urls = source.urls();
    if (allFileUrls(urls)) {
        if (auto found = images(source); found && !found->empty()) return insertImages(view, *found);
        return pasteFilePaths(view, urls);
    }
    if (source.hasFormat(pngType) || source.hasFormat(tiffType)) {
        if (auto found = images(source); found && !found->empty()) return insertImages(view, *found);
        return false;
    }
    if (source.hasText()) return pasteText(view, source.text());
    if (!urls.isEmpty()) return pasteText(view, urls.front().toString(QUrl::FullyEncoded));
    return false;
}

void pasteAsPlainText(NoteTextView& view) {
    requireEditorMainThread();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    // Goes to insertPasted directly, not through pasteText, so a pasted link gets no link
    // attribute of its own.
    insertPasted(view, AttributedString(u16(data->text()), view.typingAttributes()), QStringLiteral("Paste"));
}

bool insertPasted(NoteTextView& view, AttributedString text, const QString& actionName, FirstParagraph first) {
    if (!view.shouldChangeText()) return false;
    const TextRange selection = view.selectedRange();
    const BlockInfo current = view.currentBlockInfo();
    // A plain first paragraph joins the block at the caret, so words pasted into a list item stay
    // in the item; one that brings a block of its own, such as a heading, keeps it. The paragraphs
    // after the first are left as they come.
    if (first == FirstParagraph::takesTheBlockItLandsIn && !text.empty() &&
        blockInfo(text, 0).type == BlockType::paragraph)
        text.addAttributes(current.attributes(), text.paragraphRange(0));
    const std::size_t length = text.length();
    constexpr std::size_t longText = 64 * 1024;
    // A paste over the whole of a long text replaces the document, which the undo step keeps:
    // edited in place, the document would keep every character it ever held.
    if (selection.location == 0 && selection.length >= longText && selection.length == view.textStorage().length())
        return view.replaceWholeText(text, actionName);
    // A long text is laid out in idle time from where the view goes, upwards, rather than all
    // at once to find where the caret ends up.
    if (length >= longText) view.blockLayout().holdPosition(view.verticalScrollBar()->value());
    view.performEdit(actionName, [&] { view.textStorage().replaceCharacters(selection, text); });
    // Uses the start from before the edit: 6 characters pasted over 10 to 14 leave the caret at 10
    // + 6 = 16.
    view.setSelectedRange({selection.location + length, 0});
    view.ensureCursorVisible();
    return true;
}

// Each image that can be written becomes one attachment character; one that cannot is left out and
// the others still go in. False means that nothing was inserted.
bool insertImages(NoteTextView& view, const std::vector<QImage>& images) {
    // Asked before any file is written: a refused paste must leave no file behind.
    if (!view.shouldChangeText()) return false;
    const std::filesystem::path& notes = view.notesDirectory();
    AttributedString inserted;
    std::vector<std::filesystem::path> written;
    for (const QImage& image : images) {
        const std::optional<QByteArray> png = pngData(image);
        if (!png) continue;
        // The name is relative to the notes directory and is what the note stores; the path on
        // disk is notes / name. A random name for each image keeps it off files already there.
        const std::string name = "assets/" + Uuid::random().string() + ".png";
        std::error_code error;
        std::filesystem::create_directories(notes / "assets", error);
        if (error || !AtomicFile::write(notes / name, std::string_view(png->constData(), png->size()))) {
            beep()();
            continue;
        }
        written.push_back(notes / name);
        Attributes attributes = view.typingAttributes();
        attributes.insert_or_assign(ikImageSource, name);
        attributes.insert_or_assign(attachmentAttributeKey,
                                    Attachment{std::make_shared<ImageAttachment>(name, notes)});
        inserted.append(MarkdownCodec::attachmentCharacter, attributes);
    }
    if (inserted.empty()) return false;
    if (insertPasted(view, std::move(inserted), QStringLiteral("Insert Image"))) return true;
    // insertPasted asks shouldChangeText again and may refuse; the new files would then belong to
    // no text, so they go. A failed removal is passed over.
    std::error_code ignored;
    for (const auto& file : written) std::filesystem::remove(file, ignored);
    return false;
}

// Both a scheme and a host are needed: a bare host name has no scheme and a mailto address has no
// host, so both stay text.
bool looksLikeLink(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(u' ')) return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host(QUrl::FullyEncoded).isEmpty();
}

bool pasteText(NoteTextView& view, const QString& text) {
    const QString trimmed = text.trimmed();
    if (!looksLikeLink(trimmed)) {
        // The untrimmed text goes in, so spaces and line ends around ordinary text survive; only a
        // link is trimmed.
        return insertPasted(view, AttributedString(u16(text), view.typingAttributes()), QStringLiteral("Paste"));
    }
    const std::optional<Url> url = Url::parse(trimmed.toStdString());
    if (!url) return insertPasted(view, AttributedString(u16(text), view.typingAttributes()), QStringLiteral("Paste"));
    const TextRange selection = view.selectedRange();
    // The selected words stay and take the link. When performEdit returns false, the link goes on
    // to be inserted as text below.
    if (selection.length > 0 && view.performEdit(QStringLiteral("Add Link"), [&] {
            view.textStorage().addAttributes({{linkAttributeKey, *url}}, selection);
        }))
        return true;
    Attributes attributes = view.typingAttributes();
    attributes.insert_or_assign(linkAttributeKey, *url);
    return insertPasted(view, AttributedString(u16(trimmed), attributes), QStringLiteral("Paste"));
}

// Gives either nothing or at least one image. When all URLs are local files, only those files are
// looked at and unusable ones are skipped: of two pictures and a text file, the two pictures come
// back.
std::optional<std::vector<QImage>> images(const QMimeData& source) {
    const QList<QUrl> urls = source.urls();
    if (allFileUrls(urls)) {
        std::vector<QImage> found;
        for (const QUrl& url : urls) {
            const QString path = url.toLocalFile();
            // Only regular files of bounded size are read: a FIFO would block the paste.
            std::error_code error;
            const std::filesystem::path file(path.toStdString());
            // The order matters: the file is asked for its size only once it is known to be
            // regular, and error is read last, after both calls have set it.
            if (!isImageFile(path) || !std::filesystem::is_regular_file(file, error) ||
                std::filesystem::file_size(file, error) > ImageAttachment::maximumFileSize || error)
                continue;
            QImageReader reader(path);
            const QImage image = reader.read();
            if (!image.isNull()) found.push_back(image);
        }
        if (found.empty()) return std::nullopt;
        return found;
    }
    // PNG comes first, and the first type present decides: if its data does not decode, TIFF is
    // not tried.
    for (const QString& type : {pngType, tiffType}) {
        if (!source.hasFormat(type)) continue;
        QImage image;
        if (image.loadFromData(source.data(type))) return std::vector<QImage>{image};
        return std::nullopt;
    }
    if (source.hasImage()) {
        const QImage image = qvariant_cast<QImage>(source.imageData());
        if (!image.isNull()) return std::vector<QImage>{image};
    }
    return std::nullopt;
}

}  // namespace inkslate::Pasteboard
