#include "core/MarkdownCodec.h"

namespace inkslate::MarkdownCodec {

std::vector<std::u16string> plainParagraphs(const AttributedString& text) {
    std::vector<std::u16string> paragraphs(1);
    for (char16_t c : text.string()) {
        if (c == attachmentCharacter[0]) continue;
        if (c == u'\n') {
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(c == lineSeparator[0] ? u' ' : c);
        }
    }
    return paragraphs;
}

}  // namespace inkslate::MarkdownCodec
