/*
 * Turns two embedded base64 texts into plait documents and names their heads. The bytes are
 * decoded once and reused, while each seedDocument call loads its own document from them. The
 * heads functions load one such document on first use and keep only its heads.
 */
#include "sync/engine/SeedDocuments.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Check.h"

namespace inkslate {

namespace {

// Byte for byte what every other computer holds: one change by the all-zero actor at time 0.
constexpr std::string_view noteSeed =
    "hW9Kg8YyBmUAbgEQAAAAAAAAQACAAAAAAAAAAAFI6yq7CiZWZLudkZ5Tja5LdSicDDmhOYw+7RKytv+U3AYBAgMCEwIjAkACVgIHFQYh"
    "AiMCNAFCAlYCgAECfwB/AX8BfwB/AH8HfwR0ZXh0fwB/AQF/BH8AfwAA";
constexpr std::string_view workspaceSeed =
    "hW9Kg5U2uwMAiwEBEAAAAAAAAEAAgAAAAAAAAAABCC7Aq4tT918G4qRrVw/4vkJQuPabTmsUhCEW8/rZxiwGAQIDAhMCIwJAAlYCBxUg"
    "IQIjBTQBQgJWAoABAn8AfwF/BH8AfwB/B3wGYXNzZXRzBmNsb3NlZAlwb3NpdGlvbnMGdGl0bGVzBAB8BH9+AQQEAAQABAAA";

// By default fromBase64 skips invalid characters instead of failing, so a damaged text shows only
// when the document is loaded.
std::vector<std::uint8_t> decoded(std::string_view base64) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(base64.data(), static_cast<qsizetype>(base64.size())));
    return {bytes.begin(), bytes.end()};
}

// Decoded once; function-local statics are initialised safely on concurrent first use.
const std::vector<std::uint8_t>& seedBytes(DocType type) {
    static const std::vector<std::uint8_t> note = decoded(noteSeed);
    static const std::vector<std::uint8_t> workspace = decoded(workspaceSeed);
    return type == DocType::note ? note : workspace;
}

}  // namespace

std::shared_ptr<plait::Document> seedDocument(DocType type) {
    auto document = plait::Document::load(seedBytes(type), plait::LogVerbosity::errorOnly);
    // Must stay ahead of the dereference below, which is undefined for an expected that holds an
    // error.
    INKSLATE_CHECK(document.has_value(), "a built-in seed document loads");
    return std::move(*document);
}

const plait::Heads& noteSeedHeads() {
    // The static keeps its own Heads, so the returned reference outlives the temporary document
    // they came from.
    static const plait::Heads heads = seedDocument(DocType::note)->heads();
    return heads;
}

const plait::Heads& workspaceSeedHeads() {
    static const plait::Heads heads = seedDocument(DocType::workspace)->heads();
    return heads;
}

const plait::Heads& seedHeads(DocType type) {
    return type == DocType::note ? noteSeedHeads() : workspaceSeedHeads();
}

}  // namespace inkslate
