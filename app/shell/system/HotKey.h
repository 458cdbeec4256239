#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include <QKeySequence>

namespace inkslate {

// A global shortcut as stored in the user defaults: a key by its position (the classic Mac
// virtual key code of the ANSI layout) and a Carbon modifier mask. X11 needs key codes and
// modifier masks; the two map by key position and by modifier (Command ↔ Ctrl, Shift ↔
// Shift, Option ↔ Alt, Control ↔ Super).
struct HotKey {
    static constexpr std::uint32_t cmdKey = 0x100;
    static constexpr std::uint32_t shiftKey = 0x200;
    static constexpr std::uint32_t optionKey = 0x800;
    static constexpr std::uint32_t controlKey = 0x1000;

    std::uint32_t carbonKeyCode = 0;
    std::uint32_t carbonModifiers = 0;

    bool operator==(const HotKey&) const = default;

    // Shift+Ctrl+D, the toggle's default.
    static HotKey toggleWindowDefault() { return HotKey{0x02, cmdKey | shiftKey}; }

    // {"carbonKeyCode": …, "carbonModifiers": …}
    nlohmann::json toJson() const;
    // The stored value: a key, false (cleared), or none when absent or not in the format.
    static std::optional<std::optional<HotKey>> fromJson(const nlohmann::json& value);

    // The X11 key code at the same position, none for keys without one.
    std::optional<std::uint8_t> x11KeyCode() const;
    // The X11 modifier mask (Shift, Control, Mod1 for Alt, Mod4 for Super).
    std::uint16_t x11Modifiers() const;
    // The key of an X11 key code and modifier state; none for unknown positions.
    static std::optional<HotKey> fromX11(std::uint8_t keyCode, std::uint16_t state);

    // For showing in the settings window, and back from what the recorder took; none for a
    // key without a position in the table or without a modifier.
    QKeySequence keySequence() const;
    static std::optional<HotKey> fromKeyCombination(QKeyCombination combination);
};

}  // namespace inkslate
