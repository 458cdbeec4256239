/*
 * Converts a shortcut between its stored Carbon form, X11 codes and masks, and Qt key
 * combinations. The positions table links the three key codes and is searched by whichever one is
 * known; modifiers are translated bit by bit. The Carbon form is the hub: each conversion starts
 * or ends there, so going from X11 to Qt takes fromX11 and then keySequence. A key without a row
 * in the table gives an empty result, not a guess.
 */
#include "app/shell/system/HotKey.h"

#include <array>
#include <utility>

#include <xcb/xproto.h>

namespace inkslate {

namespace {

struct KeyPosition {
    std::uint32_t carbon;
    std::uint8_t x11;
    Qt::Key key;
};

// The ANSI keyboard, key by key: Mac virtual key code, X11 key code (evdev + 8), Qt key.
constexpr KeyPosition positions[] = {
    {0x00, 38, Qt::Key_A}, {0x01, 39, Qt::Key_S}, {0x02, 40, Qt::Key_D}, {0x03, 41, Qt::Key_F},
    {0x04, 43, Qt::Key_H}, {0x05, 42, Qt::Key_G}, {0x06, 52, Qt::Key_Z}, {0x07, 53, Qt::Key_X},
    {0x08, 54, Qt::Key_C}, {0x09, 55, Qt::Key_V}, {0x0B, 56, Qt::Key_B}, {0x0C, 24, Qt::Key_Q},
    {0x0D, 25, Qt::Key_W}, {0x0E, 26, Qt::Key_E}, {0x0F, 27, Qt::Key_R}, {0x10, 29, Qt::Key_Y},
    {0x11, 28, Qt::Key_T}, {0x12, 10, Qt::Key_1}, {0x13, 11, Qt::Key_2}, {0x14, 12, Qt::Key_3},
    {0x15, 13, Qt::Key_4}, {0x16, 15, Qt::Key_6}, {0x17, 14, Qt::Key_5}, {0x18, 21, Qt::Key_Equal},
    {0x19, 18, Qt::Key_9}, {0x1A, 16, Qt::Key_7}, {0x1B, 20, Qt::Key_Minus}, {0x1C, 17, Qt::Key_8},
    {0x1D, 19, Qt::Key_0}, {0x1E, 35, Qt::Key_BracketRight}, {0x1F, 32, Qt::Key_O}, {0x20, 30, Qt::Key_U},
    {0x21, 34, Qt::Key_BracketLeft}, {0x22, 31, Qt::Key_I}, {0x23, 33, Qt::Key_P}, {0x24, 36, Qt::Key_Return},
    {0x25, 46, Qt::Key_L}, {0x26, 44, Qt::Key_J}, {0x27, 48, Qt::Key_Apostrophe}, {0x28, 45, Qt::Key_K},
    {0x29, 47, Qt::Key_Semicolon}, {0x2A, 51, Qt::Key_Backslash}, {0x2B, 59, Qt::Key_Comma},
    {0x2C, 61, Qt::Key_Slash}, {0x2D, 57, Qt::Key_N}, {0x2E, 58, Qt::Key_M}, {0x2F, 60, Qt::Key_Period},
    {0x30, 23, Qt::Key_Tab}, {0x31, 65, Qt::Key_Space}, {0x32, 49, Qt::Key_QuoteLeft},
    {0x33, 22, Qt::Key_Backspace}, {0x35, 9, Qt::Key_Escape}, {0x7A, 67, Qt::Key_F1}, {0x78, 68, Qt::Key_F2},
    {0x63, 69, Qt::Key_F3}, {0x76, 70, Qt::Key_F4}, {0x60, 71, Qt::Key_F5}, {0x61, 72, Qt::Key_F6},
    {0x62, 73, Qt::Key_F7}, {0x64, 74, Qt::Key_F8}, {0x65, 75, Qt::Key_F9}, {0x6D, 76, Qt::Key_F10},
    {0x7B, 113, Qt::Key_Left}, {0x7C, 114, Qt::Key_Right}, {0x7E, 111, Qt::Key_Up},
};

// x11Modifiers and fromX11 both read this table, one in each direction, so these four modifiers
// survive a round trip: 0x300 (Command and Shift) becomes 5 and then 0x300 again.
constexpr std::pair<std::uint32_t, std::uint16_t> modifierMap[] = {
    {HotKey::cmdKey, XCB_MOD_MASK_CONTROL},
    {HotKey::shiftKey, XCB_MOD_MASK_SHIFT},
    {HotKey::optionKey, XCB_MOD_MASK_1},
    {HotKey::controlKey, XCB_MOD_MASK_4},
};

// Answers a pointer into the constant table, or null for an unknown code. Code 0 is a real key
// (A), so it cannot stand for "no key".
const KeyPosition* byCarbon(std::uint32_t code) {
    for (const auto& p : positions)
        if (p.carbon == code) return &p;
    return nullptr;
}

}  // namespace

nlohmann::json HotKey::toJson() const {
    return {{"carbonKeyCode", carbonKeyCode}, {"carbonModifiers", carbonModifiers}};
}

std::optional<std::optional<HotKey>> HotKey::fromJson(const nlohmann::json& value) {
    // The outer optional is filled and the inner one left empty: a value was stored, and it says
    // "no shortcut". A plain nullopt here would read as "nothing stored" and bring the default
    // back.
    if (value.is_boolean() && !value.get<bool>()) return std::optional<std::optional<HotKey>>(std::in_place);
    if (!value.is_object()) return std::nullopt;
    auto code = value.find("carbonKeyCode");
    auto mods = value.find("carbonModifiers");
    // Negative numbers, fractions and text are refused here, before get could convert or throw.
    if (code == value.end() || mods == value.end() || !code->is_number_unsigned() || !mods->is_number_unsigned())
        return std::nullopt;
    return std::optional<HotKey>{HotKey{code->get<std::uint32_t>(), mods->get<std::uint32_t>()}};
}

std::optional<std::uint8_t> HotKey::x11KeyCode() const {
    if (const auto* p = byCarbon(carbonKeyCode)) return p->x11;
    return std::nullopt;
}

std::uint16_t HotKey::x11Modifiers() const {
    std::uint16_t mask = 0;
    for (auto [carbon, x11] : modifierMap)
        if (carbonModifiers & carbon) mask |= x11;
    return mask;
}

// State bits outside modifierMap, such as Caps Lock, are ignored: key code 40 with state 7 (Shift,
// Lock, Control) gives carbon code 0x02 with modifiers 0x300, the same as state 5.
std::optional<HotKey> HotKey::fromX11(std::uint8_t keyCode, std::uint16_t state) {
    for (const auto& p : positions) {
        if (p.x11 != keyCode) continue;
        std::uint32_t mods = 0;
        for (auto [carbon, x11] : modifierMap)
            if (state & x11) mods |= carbon;
        return HotKey{p.carbon, mods};
    }
    return std::nullopt;
}

// Qt's ControlModifier stands for Command here and MetaModifier for Control, matching the X11
// mapping; fromKeyCombination must keep the same pairs.
QKeySequence HotKey::keySequence() const {
    const auto* p = byCarbon(carbonKeyCode);
    if (!p) return {};
    int mods = 0;
    if (carbonModifiers & cmdKey) mods |= Qt::ControlModifier;
    if (carbonModifiers & shiftKey) mods |= Qt::ShiftModifier;
    if (carbonModifiers & optionKey) mods |= Qt::AltModifier;
    if (carbonModifiers & controlKey) mods |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), p->key));
}

std::optional<HotKey> HotKey::fromKeyCombination(QKeyCombination combination) {
    Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    std::uint32_t carbon = 0;
    if (mods & Qt::ControlModifier) carbon |= cmdKey;
    if (mods & Qt::ShiftModifier) carbon |= shiftKey;
    if (mods & Qt::AltModifier) carbon |= optionKey;
    if (mods & Qt::MetaModifier) carbon |= controlKey;
    // Shift is masked out first, so Shift alone (0x200) counts as no modifier, while Ctrl+Shift
    // (0x300) leaves 0x100 and passes.
    if ((carbon & ~shiftKey) == 0) return std::nullopt;  // a global key needs Ctrl, Alt or Super
    Qt::Key key = combination.key();
    // Qt reports Shift+Tab as Backtab, which has no row of its own; Shift is already kept in the
    // mask.
    if (key == Qt::Key_Backtab) key = Qt::Key_Tab;
    for (const auto& p : positions)
        if (p.key == key) return HotKey{p.carbon, carbon};
    return std::nullopt;
}

}  // namespace inkslate
