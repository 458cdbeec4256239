/*
 * Turns the tab state into JSON text and back. Decoding is all or nothing: it fills a local index
 * and returns it only after each part has passed its checks, so a caller never gets half an index.
 */
#include "core/notes/NoteIndex.h"

#include <nlohmann/json.hpp>

namespace inkslate {

std::string NoteIndex::encode() const {
    // nlohmann::json keeps object keys in a std::map, so every object comes out sorted.
    nlohmann::json json = nlohmann::json::object();
    nlohmann::json ids = nlohmann::json::array();
    for (const Uuid& id : order) ids.push_back(id.string());
    json["order"] = std::move(ids);
    // With no tab selected the key is left out, which decode reads back as none.
    if (currentTab) json["currentTab"] = currentTab->string();
    nlohmann::json titles = nlohmann::json::object();
    for (const auto& [id, title] : fallbackTitles) titles[id] = title;
    json["fallbackTitles"] = std::move(titles);
    // A title that is not valid UTF-8 must not make the whole index unwritable.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<NoteIndex> NoteIndex::decode(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    NoteIndex index;

    auto order = json.find("order");
    if (order == json.end() || !order->is_array()) return std::nullopt;
    // Repeated ids are kept; NoteStore::load skips the second one.
    for (const auto& entry : *order) {
        if (!entry.is_string()) return std::nullopt;
        auto id = Uuid::parse(entry.get_ref<const std::string&>());
        if (!id) return std::nullopt;
        index.order.push_back(*id);
    }

    auto current = json.find("currentTab");
    // Absent or null means no selection, but a string that is no id fails the whole read.
    if (current != json.end() && !current->is_null()) {
        if (!current->is_string()) return std::nullopt;
        auto id = Uuid::parse(current->get_ref<const std::string&>());
        if (!id) return std::nullopt;
        index.currentTab = *id;
    }

    auto titles = json.find("fallbackTitles");
    if (titles == json.end() || !titles->is_object()) return std::nullopt;
    // Keys are not checked as ids here, so a malformed one is kept and NoteStore::load passes over
    // it.
    for (const auto& [key, value] : titles->items()) {
        if (!value.is_string()) return std::nullopt;
        index.fallbackTitles[key] = value.get<std::string>();
    }
    return index;
}

}  // namespace inkslate
