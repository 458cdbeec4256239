/*
 * Turns one key press into a tab command, keeping no state between presses. The key is first
 * reduced to a position, from its scan code or, without one, from its Qt key. Exact sets of
 * modifiers are then tested against that position, and digits come last, read from the typed
 * symbol and only with Ctrl alone.
 */
#include "app/shell/window/TabKeyCommand.h"

#include <QKeyEvent>

namespace inkslate {

namespace {

// X11 key codes (evdev scan code + 8) of the keys taken by position.
constexpr quint32 tabCode = 23;
constexpr quint32 leftCode = 113;
constexpr quint32 rightCode = 114;
constexpr quint32 openBracketCode = 34;
constexpr quint32 closeBracketCode = 35;
constexpr quint32 nCode = 57;

enum class Position { tab, left, right, openBracket, closeBracket, n, other };

// A scan code other than 0 decides alone, and an unlisted one gives other without trying the key.
// On a Dvorak layout the key at code 57 types b, yet it still counts as n.
Position positionOf(const QKeyEvent& event) {
    if (quint32 code = event.nativeScanCode()) {
        switch (code) {
        case tabCode: return Position::tab;
        case leftCode: return Position::left;
        case rightCode: return Position::right;
        case openBracketCode: return Position::openBracket;
        case closeBracketCode: return Position::closeBracket;
        case nCode: return Position::n;
        default: return Position::other;
        }
    }
    // No position reported (the offscreen platform): go by the key.
    switch (event.key()) {
    // Shift turns Tab into Backtab and the brackets into braces, so both forms are listed for the
    // Ctrl-Shift commands.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Position::tab;
    case Qt::Key_Left: return Position::left;
    case Qt::Key_Right: return Position::right;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return Position::openBracket;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return Position::closeBracket;
    case Qt::Key_N: return Position::n;
    default: return Position::other;
    }
}

// The digit the key types without modifiers: X11 reports its key symbol, which for the digit
// row is the digit's own code.
int digitOf(const QKeyEvent& event) {
    // The Qt key is consulted only when there is no symbol. Symbol '3' is 51, less 48 for '0'
    // gives 3; a keypad digit has another X11 symbol and gives -1.
    quint32 symbol = event.nativeVirtualKey();
    if (symbol >= '0' && symbol <= '9') return static_cast<int>(symbol - '0');
    if (symbol == 0 && event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) return event.key() - Qt::Key_0;
    return -1;
}

}  // namespace

std::optional<TabKeyCommand> TabKeyCommand::of(const QKeyEvent& event) {
    using Kind = TabKeyCommand::Kind;
    // The comparisons below are for equality, so a leftover flag of these two would make each of
    // them fail.
    Qt::KeyboardModifiers mods = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    Position position = positionOf(event);

    if (mods == ctrl && position == Position::tab) return TabKeyCommand{Kind::nextTab};
    if (mods == ctrlShift && position == Position::tab) return TabKeyCommand{Kind::previousTab};
    if (mods == ctrlAlt && position == Position::right) return TabKeyCommand{Kind::nextTab};
    if (mods == ctrlAlt && position == Position::left) return TabKeyCommand{Kind::previousTab};
    if (mods == ctrlShift && position == Position::closeBracket) return TabKeyCommand{Kind::nextTab};
    if (mods == ctrlShift && position == Position::openBracket) return TabKeyCommand{Kind::previousTab};
    // Everything from here on needs Ctrl and nothing else.
    if (mods != ctrl) return std::nullopt;
    if (position == Position::n) return TabKeyCommand{Kind::newNote};
    int digit = digitOf(event);
    // 0 and the -1 of a key without a digit match neither test and end as no command.
    if (digit >= 1 && digit <= 8) return TabKeyCommand{Kind::tabNumber, digit};
    if (digit == 9) return TabKeyCommand{Kind::lastTab};
    return std::nullopt;
}

}  // namespace inkslate
