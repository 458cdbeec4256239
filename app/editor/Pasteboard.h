#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include "platform/AttributedString.h"

class QMimeData;

namespace inkslate {

class NoteTextView;

// The note text view's exchange with the clipboard, drag and drop and the X11 primary
// selection. Copies carry the selection's Markdown under a private type plus plain text;
// pastes read, in this order, the private Markdown, HTML, RTF, file URLs, PNG, TIFF, other
// URLs and plain text. Pasted images become new PNG files in the notes folder's "assets".
// Every paste is one undo step, and a plain first paragraph takes the block it lands in; a
// copy ending with a line end pastes as whole lines, which keep their blocks.
namespace Pasteboard {

inline constexpr char markdownType[] = "org.corvendal.inkslate.markdown";

// The formats paste and drop read, by preference.
const QStringList& readableTypes();
// Markdown and plain text of the selection; null when nothing is selected.
QMimeData* createMimeData(const NoteTextView& view);
bool canInsert(const QMimeData& source);
// Pastes the most preferred format the data offers; answers whether anything went in.
bool insert(NoteTextView& view, const QMimeData& source);
// The clipboard's plain text inserted as it stands, no Markdown, import or links.
void pasteAsPlainText(NoteTextView& view);

// What a plain first paragraph of pasted text does: it takes the block of the paragraph it
// lands in, or, for whole paragraphs put in before a paragraph, stays plain.
enum class FirstParagraph { takesTheBlockItLandsIn, keepsItsBlock };

// Replaces the selection with text as one undo step named actionName, the caret after it.
bool insertPasted(NoteTextView& view, AttributedString text, const QString& actionName,
                  FirstParagraph first = FirstParagraph::takesTheBlockItLandsIn);
// Stores each image as a new PNG in "assets" and inserts one image character per stored
// image as one step "Insert Image". Beeps once per image that cannot be stored.
bool insertImages(NoteTextView& view, const std::vector<QImage>& images);
// A link over the selection, a linked address, or the text as it stands.
bool pasteText(NoteTextView& view, const QString& text);
// Trimmed, it parses as an address with a scheme and a host and holds no space.
bool looksLikeLink(const QString& text);
// Images of the dropped image files (none when file URLs are present but none is an image),
// else the PNG or TIFF data.
std::optional<std::vector<QImage>> images(const QMimeData& source);

// Sounds the system beep; replaceable so tests can count.
std::function<void()>& beep();

}  // namespace Pasteboard

}  // namespace inkslate
