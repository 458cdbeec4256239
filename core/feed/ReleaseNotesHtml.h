#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace inkslate {

// Release notes come from the network. Before a text view sees them they are reduced to what
// can neither fetch nor open anything: paragraphs, lists, headings, emphasis, line breaks and
// links whose address keepLink accepts. Any other element loses its markup (scripts, styles,
// images and the like their content too), and no attribute survives but a kept link's address.
namespace ReleaseNotesHtml {

std::string sanitize(std::string_view html, const std::function<bool(std::string_view address)>& keepLink);

}  // namespace ReleaseNotesHtml

}  // namespace inkslate
