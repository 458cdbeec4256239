#pragma once

#include <optional>

class QKeyEvent;

namespace inkslate {

// A tab command of the note window's keyboard: the next or previous tab, a new note, the tab
// of a number (1 to 8) or the last tab.
struct TabKeyCommand {
    enum class Kind { nextTab, previousTab, newNote, tabNumber, lastTab };
    Kind kind;
    int number = 0;  // for tabNumber: 1 … 8

    bool operator==(const TabKeyCommand&) const = default;

    // The command of a key press, none for every other key. Modifiers must match exactly
    // (keypad and group-switch flags aside). Tab, the arrows, the brackets and N are taken by
    // their position (X11 scan code) where the platform reports one, digits by the character
    // the key types without modifiers.
    //   Ctrl-Tab, Ctrl-Alt-Right, Ctrl-Shift-]      next tab
    //   Ctrl-Shift-Tab, Ctrl-Alt-Left, Ctrl-Shift-[  previous tab
    //   Ctrl-N                                      new note
    //   Ctrl-1 … Ctrl-8                             that tab;  Ctrl-9  the last tab
    static std::optional<TabKeyCommand> of(const QKeyEvent& event);
};

}  // namespace inkslate
