#pragma once

namespace inkslate {

// The paragraph metrics that the block styler derives for one paragraph, in logical pixels.
// A tail indent of 0 or less is measured from the right edge of the text column.
struct ParagraphStyle {
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;
    double paragraphSpacingBefore = 0;
    double paragraphSpacing = 0;  // after the paragraph

    bool operator==(const ParagraphStyle&) const = default;
};

}  // namespace inkslate
