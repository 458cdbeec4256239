/*
 * Finds the address that ends at a position in UTF-16 text by walking back to the start of its
 * word, stripping wrapping punctuation from both ends, and testing what is left against three
 * patterns in turn. The first that fits decides which scheme is added, if any, and the result must
 * still parse as a Url. Nothing but the compiled patterns is kept between calls.
 */
#include "app/editor/LinkDetector.h"

#include <QRegularExpression>
#include <QString>

namespace inkslate {
namespace {

bool endsWord(char16_t c) { return c == u'\uFFFC' || QChar(c).isSpace(); }

bool isOpening(char16_t c) { return std::u16string_view(u"([{<\"'\u201C\u2018").find(c) != std::u16string_view::npos; }

// A closing bracket ends the address only when the address did not open it, as in
// "https://host/a_(b)".
bool isTrailing(char16_t c, std::u16string_view word) {
    if (std::u16string_view(u".,;:!?\"'\u201D\u2019").find(c) != std::u16string_view::npos) return true;
    const std::u16string_view closing = u")]}>";
    const std::size_t kind = closing.find(c);
    if (kind == std::u16string_view::npos) return false;
    const char16_t opening = u"([{<"[kind];
    std::ptrdiff_t balance = 0;
    for (char16_t x : word) balance += x == opening ? 1 : x == c ? -1 : 0;
    return balance < 0;
}

}  // namespace

std::optional<LinkDetector::Match> LinkDetector::linkEndingAt(std::u16string_view text, std::size_t end) {
    end = std::min(end, text.size());
    std::size_t start = end;
    while (start > 0 && !endsWord(text[start - 1])) --start;
    while (start < end && isOpening(text[start])) ++start;
    while (end > start && isTrailing(text[end - 1], text.substr(start, end - start))) --end;
    if (start == end) return std::nullopt;

    const QString word = QString::fromUtf16(text.data() + start, static_cast<qsizetype>(end - start));
    static const QRegularExpression web(QStringLiteral("^(?:https?|ftp)://[^/?#@:]*\\w"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression www(QStringLiteral("^www\\.\\w[^/?#.]*\\.\\w"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression mail(QStringLiteral("^(?:mailto:)?[\\w.%+-]+@\\w[\\w-]*(?:\\.[\\w-]+)*\\.\\w{2,}$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString address;
    if (web.match(word).hasMatch()) {
        address = word;
    } else if (www.match(word).hasMatch()) {
        address = QStringLiteral("http://") + word;
    } else if (mail.match(word).hasMatch()) {
        address = word.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive) ? word : QStringLiteral("mailto:") + word;
    } else {
        return std::nullopt;
    }
    auto url = Url::parse(address.toStdString());
    if (!url) return std::nullopt;
    return Match{{start, end - start}, std::move(*url)};
}

}  // namespace inkslate
