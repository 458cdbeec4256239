#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Uuid.h"

namespace inkslate {

// The persisted tab state, stored as "index.json" in the data directory.
struct NoteIndex {
    std::vector<Uuid> order;              // note ids in tab order
    std::optional<Uuid> currentTab;       // the selected note
    // Fallback title by note id, keyed by the id's text exactly as stored (the store writes
    // canonical upper-case ids and looks them up the same way).
    std::map<std::string, std::string> fallbackTitles;

    bool operator==(const NoteIndex&) const = default;

    // The JSON form: keys sorted in every object, pretty-printed, ids in upper case.
    std::string encode() const;
    // Reads the JSON form; none when it is not JSON, lacks "order" or "fallbackTitles", holds a
    // value of the wrong type or an id that does not parse. Unknown keys are ignored.
    static std::optional<NoteIndex> decode(std::string_view json);
};

}  // namespace inkslate
