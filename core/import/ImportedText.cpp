/*
 * Converts colours between three forms: CSS text, the Rgba struct and the plain text stored as a
 * run's background attribute. fromCss parses what an inline style would hold, text writes four
 * numbers separated by spaces, and fromText reads those back. Input that cannot be parsed gives
 * nullopt, so a caller can tell a missing colour from a black one. Nothing is kept between calls
 * apart from a constant table of colour names.
 */
#include "core/import/ImportedText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace inkslate::ImportedText {

namespace {

// Drops whitespace as well as lowering case, so "RGB( 255, 0, 0 )" becomes "rgb(255,0,0)" and
// fromCss can compare plain prefixes.
std::string lowered(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Expects lowered input: an upper-case digit gives -1 like any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Rgba::text() const {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.6f %.6f %.6f %.6f", red, green, blue, alpha);
    return buffer;
}

std::optional<Rgba> Rgba::fromText(std::string_view text) {
    Rgba colour;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    if (std::sscanf(copy.c_str(), "%lf %lf %lf %lf", &colour.red, &colour.green, &colour.blue, &colour.alpha) != 4) {
        return std::nullopt;
    }
    return colour;
}

std::optional<Rgba> Rgba::fromCss(std::string_view css) {
    std::string value = lowered(css);
    // Spaces are gone by now, so "! important" is found as well.
    if (auto important = value.find("!important"); important != std::string::npos) value.erase(important);
    static const std::map<std::string, Rgba, std::less<>> named = {
        {"transparent", {0, 0, 0, 0}},   {"white", {1, 1, 1, 1}},        {"black", {0, 0, 0, 1}},
        {"yellow", {1, 1, 0, 1}},        {"red", {1, 0, 0, 1}},          {"lime", {0, 1, 0, 1}},
        {"green", {0, 0.5, 0, 1}},       {"blue", {0, 0, 1, 1}},         {"cyan", {0, 1, 1, 1}},
        {"aqua", {0, 1, 1, 1}},          {"magenta", {1, 0, 1, 1}},      {"fuchsia", {1, 0, 1, 1}},
        {"orange", {1, 0.647, 0, 1}},    {"pink", {1, 0.753, 0.796, 1}}, {"gray", {0.5, 0.5, 0.5, 1}},
        {"grey", {0.5, 0.5, 0.5, 1}},    {"silver", {0.753, 0.753, 0.753, 1}},
        {"lightyellow", {1, 1, 0.878, 1}}, {"gold", {1, 0.843, 0, 1}}, {"whitesmoke", {0.961, 0.961, 0.961, 1}},
    };
    if (auto found = named.find(value); found != named.end()) return found->second;
    if (value.starts_with("#")) {
        std::string hex = value.substr(1);
        std::vector<int> digits;
        for (char c : hex) {
            int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            digits.push_back(d);
        }
        std::vector<double> parts;
        // A short digit stands for itself doubled, and 17 does that: "8" means 0x88, and 8 * 17 =
        // 136.
        if (digits.size() == 3 || digits.size() == 4) {
            for (int d : digits) parts.push_back((d * 17) / 255.0);
        } else if (digits.size() == 6 || digits.size() == 8) {
            for (std::size_t i = 0; i < digits.size(); i += 2) parts.push_back((digits[i] * 16 + digits[i + 1]) / 255.0);
        } else {
            return std::nullopt;
        }
        return Rgba{parts[0], parts[1], parts[2], parts.size() == 4 ? parts[3] : 1.0};
    }
    if (value.starts_with("rgb(") || value.starts_with("rgba(")) {
        std::size_t open = value.find('('), close = value.find(')');
        if (close == std::string::npos) return std::nullopt;
        std::string inner = value.substr(open + 1, close - open - 1);
        std::replace(inner.begin(), inner.end(), '/', ',');
        std::vector<double> parts;
        std::size_t start = 0;
        // The <= lets a trailing comma or an empty "rgb()" produce one last empty part, which is
        // then rejected.
        while (start <= inner.size()) {
            std::size_t comma = inner.find(',', start);
            std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (part.empty()) return std::nullopt;
            double number = std::strtod(part.c_str(), nullptr);
            // A percentage is of 255 for the three channels and of 1 for alpha: 50% gives 127.5 or
            // 0.5.
            if (part.back() == '%') number = number / 100.0 * (parts.size() < 3 ? 255.0 : 1.0);
            parts.push_back(number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (parts.size() < 3) return std::nullopt;
        // Values out of range are clamped: 300 becomes 1.0 and -20 becomes 0.0.
        auto channel = [](double v) { return std::clamp(v / 255.0, 0.0, 1.0); };
        return Rgba{channel(parts[0]), channel(parts[1]), channel(parts[2]),
                    parts.size() > 3 ? std::clamp(parts[3], 0.0, 1.0) : 1.0};
    }
    return std::nullopt;
}

}  // namespace inkslate::ImportedText
