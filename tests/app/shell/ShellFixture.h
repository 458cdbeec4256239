#pragma once

// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QTemporaryDir>

#include "platform/VirtualScheduler.h"

namespace inkslate::test {

// A note store over a temporary folder holding the given texts as notes, in order.
class ShellFixture : public ::testing::Test {
protected:
    std::filesystem::path root() const { return folder.path().toStdString(); }

    NoteStore& makeStore(const std::vector<std::string>& texts) {
        store = std::make_unique<NoteStore>(root() / "data", scheduler);
        Uuid first = store->currentID();
        for (const auto& text : texts) store->appendNote(text);
        store->close(first);
        store->select(std::ptrdiff_t{0});
        return *store;
    }

    const Uuid& idAt(std::size_t index) const { return store->notes()[index].id; }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    std::unique_ptr<NoteStore> store;
};

}  // namespace inkslate::test
