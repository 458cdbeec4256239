/*
 * Translates attribute maps into QTextFormat user properties and back. propertyId() gives each new
 * key the next free number and key() reverses that; set() and attributes() combine the pair with
 * toVariant() and fromVariant(). The numbers depend on the order in which keys first turn up, so
 * they mean nothing outside the running process and must not be saved.
 */
#include "app/editor/FormatAttributes.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/Utf.h"

// The macro specialises a Qt template, so it has to stand outside the inkslate namespace.
Q_DECLARE_METATYPE(inkslate::Url)
Q_DECLARE_METATYPE(inkslate::Attachment)

namespace inkslate::formatattributes {
namespace {

// Leaves room below for properties that other parts of the editor may claim.
constexpr int firstPropertyId = QTextFormat::UserProperty + 0x100;

// Documents are also read on worker threads (a sync pass reads a replaced note ahead), so the
// registry is shared: most lookups find their key and only read.
struct Registry {
    std::shared_mutex mutex;
    // std::less<> lets find() take a string_view without building a std::string for each lookup.
    std::map<std::string, int, std::less<>> ids;
    // keys[n] belongs to the id firstPropertyId + n. Entries are only appended; removing or
    // reordering them would change the meaning of formats already in documents.
    std::vector<std::string> keys;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

int propertyId(std::string_view key) {
    Registry& r = registry();
    {
        std::shared_lock reading(r.mutex);
        if (auto found = r.ids.find(key); found != r.ids.end()) return found->second;
    }
    std::unique_lock writing(r.mutex);
    // Looked up again, because another thread may have added the key between the two locks.
    // Without this, one key could get two ids.
    if (auto found = r.ids.find(key); found != r.ids.end()) return found->second;
    // The third key to be registered gets firstPropertyId + 2, and key() subtracts to get back to
    // index 2.
    const int id = firstPropertyId + static_cast<int>(r.keys.size());
    r.keys.emplace_back(key);
    r.ids.emplace(std::string(key), id);
    return id;
}

std::optional<std::string> key(int id) {
    Registry& r = registry();
    std::shared_lock reading(r.mutex);
    const int index = id - firstPropertyId;
    if (index < 0 || index >= static_cast<int>(r.keys.size())) return std::nullopt;
    // The string is copied while the lock is held, since a later emplace_back may move the
    // vector's elements.
    return r.keys[static_cast<std::size_t>(index)];
}

QVariant toVariant(const AttributeValue& value) {
    return std::visit(
        [](const auto& v) -> QVariant {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return QVariant(v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return QVariant(static_cast<qlonglong>(v));
            else if constexpr (std::is_same_v<T, double>) return QVariant(v);
            else if constexpr (std::is_same_v<T, std::string>) return QVariant(QString::fromStdString(v));
            else return QVariant::fromValue(v);
        },
        value);
}

std::optional<AttributeValue> fromVariant(const QVariant& variant) {
    // The stored type decides, with no conversion: an integer comes back only if it was stored as
    // qlonglong, as toVariant() does, and a plain int gives nullopt.
    switch (variant.metaType().id()) {
        case QMetaType::Bool: return AttributeValue(variant.toBool());
        case QMetaType::LongLong: return AttributeValue(static_cast<std::int64_t>(variant.toLongLong()));
        case QMetaType::Double: return AttributeValue(variant.toDouble());
        case QMetaType::QString: return AttributeValue(variant.toString().toStdString());
        default: break;
    }
    if (variant.metaType() == QMetaType::fromType<Url>()) return AttributeValue(variant.value<Url>());
    if (variant.metaType() == QMetaType::fromType<Attachment>()) return AttributeValue(variant.value<Attachment>());
    return std::nullopt;
}

Attributes attributes(const QTextFormat& format) {
    Attributes result;
    const auto properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.key() < firstPropertyId) continue;
        auto name = key(it.key());
        auto value = fromVariant(it.value());
        // A property in the attribute range whose id or value type is unknown is left out of the
        // result.
        if (name && value) result.emplace(std::move(*name), std::move(*value));
    }
    return result;
}

void clear(QTextFormat& format) {
    // properties() returns a map of its own, so clearing the format does not disturb the loop.
    const auto properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.key() >= firstPropertyId) format.clearProperty(it.key());
    }
    // Only the object type that set() gives is removed; a format with any other object type keeps
    // it.
    if (format.objectType() == imageObjectType) format.clearProperty(QTextFormat::ObjectType);
}

// Adds to what the format holds: attributes not named here stay, so a caller that wants exactly
// these calls clear() first.
void set(QTextFormat& format, const Attributes& attributes) {
    for (const auto& [name, value] : attributes) {
        format.setProperty(propertyId(name), toVariant(value));
        if (std::holds_alternative<Attachment>(value)) format.setObjectType(imageObjectType);
    }
}

}  // namespace inkslate::formatattributes
