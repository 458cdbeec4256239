#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "app/editor/NoteTextView.h"
#include "core/markdown/MarkdownCodec.h"

namespace inkslate::test {

// A shown note text view over a temporary notes folder, loaded from Markdown in which "|"
// marks the caret (two of them a selection).
class EditorFixture : public ::testing::Test {
protected:
    EditorFixture() : view(notesDirectory()) {
        view.resize(700, 500);
        view.show();
    }

    std::filesystem::path notesDirectory() const { return std::filesystem::path(folder.path().toStdString()) / "notes"; }

    // The text of marked Markdown without its marks, and the range they mark (none without).
    static std::pair<AttributedString, std::optional<TextRange>> unmarked(std::string_view marked) {
        AttributedString text = MarkdownCodec::attributedString(marked);
        std::vector<std::size_t> marks;
        for (std::size_t i = text.length(); i-- > 0;) {
            if (text.string()[i] != u'|') continue;
            text.deleteCharacters({i, 1});
            marks.insert(marks.begin(), i);
        }
        std::optional<TextRange> range;
        if (marks.size() == 1) range = TextRange{marks[0], 0};
        // The second mark was found before the first was removed.
        if (marks.size() == 2) range = TextRange{marks[0], marks[1] - 1 - marks[0]};
        return {std::move(text), range};
    }

    void load(std::string_view marked) {
        auto [text, range] = unmarked(marked);
        view.load(text);
        if (range) view.setSelectedRange(*range);
    }

    std::string markdown() const { return MarkdownCodec::markdown(view.textStorage().attributedString()); }
    std::size_t caret() const { return view.selectedRange().location; }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view, key, modifiers); }
    void type(const QString& text) { QTest::keyClicks(&view, text); }

    // Undoing every step returns to the Markdown loaded.
    void expectUndoRestores(const std::string& before) {
        while (view.undoStack().canUndo()) view.undoStack().undo();
        EXPECT_EQ(markdown(), before);
    }

    QTemporaryDir folder;
    NoteTextView view;
};

}  // namespace inkslate::test
