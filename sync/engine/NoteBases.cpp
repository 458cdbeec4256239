/*
 * Turns the record of note bases into JSON and back, and reads and writes it as a file. Raw bytes
 * (heads and change hashes) pass through base64 in both directions, since JSON strings hold only
 * Unicode text. Decoding collects failures in one JsonReader and judges them at the end, so a
 * single bad entry rejects the whole record, and reading then yields an empty one.
 */
#include "sync/engine/NoteBases.h"

#include <QByteArray>

#include "platform/AtomicFile.h"
#include "sync/client/JsonFields.h"
#include "sync/client/JsonReader.h"
#include "sync/client/Sha256.h"

namespace inkslate {

namespace {

// A few hundred bytes per note; this bound only keeps a stray huge file out of memory.
constexpr std::uint64_t maxFileSize = 256ull * 1024 * 1024;

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// The length check makes padding compulsory, as the encoder writes it: "QUI=" passes, "QUI" does
// not. Empty text passes and gives empty bytes, which is not the same as no value.
std::optional<std::string> fromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

// Text that is not base64 also gives nothing, but marks the reader as failed, which is how decode
// tells it from an absent key.
std::optional<std::string> heads(JsonReader& reader, const nlohmann::json& object, const char* key) {
    auto text = reader.optionalString(object, key);
    if (!text) return std::nullopt;
    auto bytes = fromBase64(*text);
    if (!bytes) reader.fail("heads that are not base64");
    return bytes;
}

}  // namespace

std::string NoteBases::digestOf(std::string_view text) {
    return sha256Hex(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
}

std::string NoteBases::encode() const {
    nlohmann::json notesObject = nlohmann::json::object();
    for (const auto& [id, entry] : notes) {
        nlohmann::json object = nlohmann::json::object();
        if (entry.heads) object["heads"] = base64(*entry.heads);
        // Heads and digest go out together or not at all: decode refuses a pending write that
        // lacks either, and with it every other note's entry.
        if (entry.pendingHeads && entry.pendingDigest) {
            object["pending"] = {{"heads", base64(*entry.pendingHeads)}, {"sha256", *entry.pendingDigest}};
            if (entry.pendingTemporary) object["pending"]["temporary"] = *entry.pendingTemporary;
        }
        if (!entry.unsaved.empty()) {
            nlohmann::json unsaved = nlohmann::json::object();
            for (const auto& [hash, deps] : entry.unsaved) unsaved[base64(hash)] = base64(deps);
            object["unsaved"] = std::move(unsaved);
        }
        notesObject[id] = std::move(object);
    }
    nlohmann::json root = {{"notes", std::move(notesObject)}};
    if (generation) root["generation"] = *generation;
    // An id that is not valid UTF-8 gets replacement characters here; the default handler would
    // throw instead.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<NoteBases> NoteBases::decode(std::string_view json) {
    auto parsed = json_fields::parse(json);
    if (!parsed) return std::nullopt;
    JsonReader reader;
    const nlohmann::json& root = reader.object(*parsed);
    NoteBases bases;
    if (auto found = root.find("generation"); found != root.end() && !found->is_null())
        bases.generation = reader.int64(*found);
    for (const auto& [id, value] : reader.object(reader.required(root, "notes")).items()) {
        const nlohmann::json& object = reader.object(value);
        Entry entry;
        entry.heads = heads(reader, object, "heads");
        if (auto pending = object.find("pending"); pending != object.end() && !pending->is_null()) {
            const nlohmann::json& write = reader.object(*pending);
            entry.pendingHeads = heads(reader, write, "heads");
            entry.pendingDigest = reader.string(reader.required(write, "sha256"));
            entry.pendingTemporary = reader.optionalString(write, "temporary");
            if (!entry.pendingHeads) reader.fail("a pending write without heads");
        }
        if (auto unsaved = object.find("unsaved"); unsaved != object.end() && !unsaved->is_null()) {
            for (const auto& [hash, deps] : reader.object(*unsaved).items()) {
                auto hashBytes = fromBase64(hash);
                auto depsBytes = fromBase64(reader.string(deps));
                if (!hashBytes || !depsBytes) {
                    reader.fail("unsaved changes that are not base64");
                    // Skips the emplace below, which would dereference an empty optional. The
                    // record is already lost; the loop goes on only to finish.
                    continue;
                }
                entry.unsaved.emplace(std::move(*hashBytes), std::move(*depsBytes));
            }
        }
        bases.notes.emplace(id, std::move(entry));
    }
    if (reader.failed()) return std::nullopt;
    return bases;
}

NoteBases NoteBases::read(const std::filesystem::path& file, FileSystem& fileSystem) {
    auto bytes = fileSystem.readWhole(file, maxFileSize);
    if (!bytes) return {};
    return decode(*bytes).value_or(NoteBases{});
}

// Stores generation as it stands. Nothing here counts it up, so the caller has to raise it before
// the call.
Result<void> NoteBases::write(const std::filesystem::path& file, FileSystem& fileSystem) const {
    return AtomicFile::write(file, encode(), fileSystem);
}

}  // namespace inkslate
