#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/AttributeValue.h"
#include "platform/TextRange.h"

namespace inkslate {

// Recognises a web or mail address that the user has just finished typing, so that the view
// can make it a link. Only addresses that cannot be ordinary words are taken: an http, https or
// ftp address with "://", one starting with "www.", and a mail address (linked as "mailto:").
// Brackets and punctuation around the address stay outside the link.
class LinkDetector {
public:
    struct Match {
        TextRange range;  // inside the text given
        Url url;
    };

    // The address made of the word that ends at end in text (the characters before end back to
    // the previous white space, line separator or image), or none.
    static std::optional<Match> linkEndingAt(std::u16string_view text, std::size_t end);
};

}  // namespace inkslate
