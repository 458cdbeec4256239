#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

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

    void load(std::string_view marked) {
        AttributedString text = MarkdownCodec::attributedString(marked);
        std::vector<std::size_t> marks;
        for (std::size_t i = text.length(); i-- > 0;) {
            if (text.string()[i] != u'|') continue;
            text.deleteCharacters({i, 1});
            marks.insert(marks.begin(), i);
        }
        view.load(text);
        if (marks.size() == 1) view.setSelectedRange({marks[0], 0});
        // The second mark was found before the first was removed.
        if (marks.size() == 2) view.setSelectedRange({marks[0], marks[1] - 1 - marks[0]});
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
