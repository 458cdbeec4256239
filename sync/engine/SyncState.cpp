#include "sync/engine/SyncState.h"

#include <QByteArray>

#include <unordered_set>

#include "platform/AtomicFile.h"
#include "sync/client/JsonFields.h"
#include "sync/client/JsonReader.h"

namespace inkslate {

namespace {

// The state file holds a few hundred bytes per note; this bound only keeps a stray huge file
// from being read into memory whole.
constexpr std::uint64_t maxFileSize = 256ull * 1024 * 1024;

std::string base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// Standard base64 with padding, nothing else: no missing padding, no blanks, no URL alphabet.
std::optional<std::string> fromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::optional<std::string> optionalHeads(JsonReader& reader, const nlohmann::json& object, const char* key) {
    auto text = reader.optionalString(object, key);
    if (!text) return std::nullopt;
    auto bytes = fromBase64(*text);
    if (!bytes) reader.fail(std::string("heads that are not base64 in ") + key);
    return bytes;
}

}  // namespace

std::string SyncState::encode() const {
    // nlohmann::json keeps object keys sorted, which makes the text canonical.
    nlohmann::json docsObject = nlohmann::json::object();
    for (const auto& [id, doc] : docs) {
        nlohmann::json entry = {{"chunkCount", doc.chunkCount}};
        if (doc.pushedHeads) entry["pushedHeads"] = base64(*doc.pushedHeads);
        if (doc.baseHeads) entry["baseHeads"] = base64(*doc.baseHeads);
        docsObject[id] = std::move(entry);
    }
    nlohmann::json root = {{"cursor", cursor}, {"docs", std::move(docsObject)}};
    if (accountID) root["accountID"] = *accountID;
    if (basesGeneration) root["basesGeneration"] = *basesGeneration;
    if (appliedOrder) {
        nlohmann::json order = nlohmann::json::array();
        for (const Uuid& id : *appliedOrder) order.push_back(id.string());
        root["appliedOrder"] = std::move(order);
    }
    const std::string text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A slash can only stand inside a string of the compact text, so escaping every one is exact.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<SyncState> SyncState::decode(std::string_view json) {
    auto parsed = json_fields::parse(json);
    if (!parsed) return std::nullopt;
    JsonReader reader;
    const nlohmann::json& root = reader.object(*parsed);
    SyncState state;
    state.accountID = reader.optionalString(root, "accountID");
    state.cursor = reader.int64(reader.required(root, "cursor"));
    if (auto found = root.find("basesGeneration"); found != root.end() && !found->is_null())
        state.basesGeneration = reader.int64(*found);
    if (auto found = root.find("appliedOrder"); found != root.end() && !found->is_null()) {
        // An edited file may list an id twice; its first place is the one that counts.
        std::vector<Uuid> order;
        std::unordered_set<Uuid> seen;
        for (const auto& element : reader.array(*found)) {
            const Uuid id = reader.uuid(element);
            if (seen.insert(id).second) order.push_back(id);
        }
        state.appliedOrder = std::move(order);
    }
    const nlohmann::json& docs = reader.object(reader.required(root, "docs"));
    for (const auto& [id, value] : docs.items()) {
        DocState doc;
        const nlohmann::json& entry = reader.object(value);
        doc.chunkCount = reader.int64(reader.required(entry, "chunkCount"));
        doc.pushedHeads = optionalHeads(reader, entry, "pushedHeads");
        doc.baseHeads = optionalHeads(reader, entry, "baseHeads");
        state.docs.emplace(id, std::move(doc));
    }
    if (reader.failed()) return std::nullopt;
    return state;
}

SyncState SyncState::read(const std::filesystem::path& file, FileSystem& fileSystem) {
    auto bytes = fileSystem.readWhole(file, maxFileSize);
    if (!bytes) return {};
    return decode(*bytes).value_or(SyncState{});
}

Result<void> SyncState::write(const std::filesystem::path& file, FileSystem& fileSystem) const {
    return AtomicFile::write(file, encode(), fileSystem);
}

}  // namespace inkslate
