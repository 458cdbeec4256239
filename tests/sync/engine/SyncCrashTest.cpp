// Crashes of a computer at any change it makes on disk: the data folder is copied as it lies on
// disk at that moment and a new computer is launched from the copy. Whatever the moment, nothing
// a pass brought is undone and no text is doubled, here or on any other computer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::MemoryService;
using inkslate::test::fileBytes;
using Operation = inkslate::testing::FaultyFileSystem::Operation;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Each note's lines, sorted: concurrent insertions at one place may land in either order.
std::vector<std::vector<std::string>> sortedLines(const std::vector<std::string>& texts) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& text : texts) {
        auto lines = linesOf(text);
        std::sort(lines.begin(), lines.end());
        out.push_back(std::move(lines));
    }
    return out;
}

// A has three notes, synchronised; B is a second computer of the account, not started yet.
struct TwoComputers {
    TwoComputers() {
        a.store->update(a.order()[0], "first\n");
        a.store->update(a.store->createNote().id, "second\n");
        a.store->update(a.store->createNote().id, "third\n");
        a.start();
        a.settle();
    }
    void startB() {
        b.start();
        b.settle();
    }
    std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
};

struct CrashCase {
    const char* name;
    std::function<void(TwoComputers&)> before;  // readies both computers
    std::function<void(TwoComputers&)> step;    // B's step that a crash cuts short
};

TEST(SyncCrashTest, ACrashAtAnyWriteOfAPassNeitherUndoesNorDoublesWhatItBrought) {
    std::vector<CrashCase> cases = {
        {"a new computer's first sync", [](TwoComputers&) {}, [](TwoComputers& c) { c.b.start(); }},
        {"an edit from another computer",
         [](TwoComputers& c) {
             c.startB();
             c.a.store->update(c.a.order()[1], "second\nedited on A\n");
             c.a.sync();
         },
         [](TwoComputers& c) { c.b.sync(); }},
        {"a note created on another computer",
         [](TwoComputers& c) {
             c.startB();
             c.a.store->update(c.a.store->createNote().id, "fourth\n");
             c.a.sync();
         },
         [](TwoComputers& c) { c.b.sync(); }},
        {"a tab moved on another computer",
         [](TwoComputers& c) {
             c.startB();
             c.a.store->move(c.a.order()[2], 0);
             c.a.sync();
         },
         [](TwoComputers& c) { c.b.sync(); }},
        {"a local edit merged with a remote one",
         [](TwoComputers& c) {
             c.startB();
             c.b.store->update(c.b.order()[0], "first\nfrom B\n");
             c.b.store->flush();
             c.a.store->update(c.a.order()[0], "first\nfrom A\n");
             c.a.sync();
         },
         [](TwoComputers& c) { c.b.sync(); }},
    };
    // A full disk that takes no state, or no documents: the pass then sends nothing, and a quit
    // (the same as a crash here) leaves the next launch nothing to merge twice.
    for (const char* file : {"state.json", ".plait"}) {
        cases.push_back({"a local edit merged with a remote one, on a full disk",
                         [file](TwoComputers& c) {
                             c.startB();
                             c.b.store->update(c.b.order()[0], "first\nfrom B\n");
                             c.b.store->flush();
                             c.a.store->update(c.a.order()[0], "first\nfrom A\n");
                             c.a.sync();
                             c.b.files.inject({Operation::Create, ENOSPC, file});
                         },
                         [](TwoComputers& c) { c.b.sync(); }});
    }
    for (const CrashCase& crash : cases) {
        SCOPED_TRACE(crash.name);
        SCOPED_TRACE(&crash - cases.data());
        TwoComputers computers;
        crash.before(computers);
        const CrashPoint aBefore = computers.a.crashPoint();  // A does nothing meanwhile
        std::vector<CrashPoint> points = computers.b.crashPointsOf([&] { crash.step(computers); });
        points.push_back(computers.b.crashPoint());  // just after it, or a quit that saves nothing

        // Without a crash: what both computers must end with.
        computers.b.files.clear();
        computers.b.settle();
        computers.a.sync();
        computers.b.sync();
        computers.a.sync();
        const auto order = computers.a.order();
        const auto lines = sortedLines(computers.a.texts());
        ASSERT_EQ(computers.b.order(), order);
        ASSERT_EQ(sortedLines(computers.b.texts()), lines);
        for (const auto& note : lines) ASSERT_EQ(std::adjacent_find(note.begin(), note.end()), note.end());  // once each

        for (std::size_t write = 0; write < points.size(); ++write) {
            SCOPED_TRACE("crash after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
            auto service = std::make_shared<MemoryService>(points[write].service);
            const std::filesystem::path bFolder = points[write].folder->path();
            const std::filesystem::path aFolder = aBefore.folder->path();
            CrashComputer b(service, &bFolder);
            CrashComputer a(service, &aFolder);
            b.start();
            a.start();
            b.sync();
            a.sync();
            EXPECT_EQ(a.order(), order);
            EXPECT_EQ(sortedLines(a.texts()), lines);
            EXPECT_EQ(b.order(), order);
            EXPECT_EQ(b.texts(), a.texts());
        }
    }
}

// A note document that cannot be read for now is no damage: the pass fails and is tried again,
// and nothing is rebuilt, pulled again from the start or written over.
TEST(SyncCrashTest, ANoteFileThatCannotBeReadForNowFailsThePassAndKeepsEverything) {
    for (int error : {EMFILE, EIO, EACCES}) {
        SCOPED_TRACE(error);
        auto service = std::make_shared<MemoryService>();
        CrashComputer first(service);
        first.store->update(first.order()[0], "kept\n");
        first.start();
        first.settle();
        const CrashPoint quit = first.crashPoint();
        const std::filesystem::path folder = quit.folder->path();

        CrashComputer again(service, &folder);
        SyncDocuments& documents = again.engine->documents();
        const std::filesystem::path file = documents.noteURL(again.order()[0]);
        const std::string bytes = fileBytes(file);
        const SyncState state = documents.state;
        const std::size_t chunks = service->content.chunks.size();
        again.files.inject({Operation::Read, error, "/sync/notes/"});
        again.start();
        EXPECT_TRUE(again.engine->lastError().has_value());
        EXPECT_EQ(documents.state, state);
        EXPECT_EQ(fileBytes(file), bytes);

        again.files.clear();
        again.sync();
        EXPECT_EQ(again.engine->lastError(), std::nullopt);
        EXPECT_EQ(again.texts(), std::vector<std::string>{"kept\n"});
        EXPECT_EQ(documents.existingNote(again.order()[0])->currentText(), "kept\n");
        EXPECT_EQ(service->content.chunks.size(), chunks);  // nothing to push again
    }
}

// Three computers edit, create, close and move notes and paste images in a seeded random order;
// now and then one crashes at a random write of its next pass (or just after it) and is
// launched again from its data folder as it lay on disk. Afterwards every computer holds the
// same notes, order and images, and every line typed into a note that is still open is there
// exactly once.
TEST(SyncCrashTest, ThreeComputersWithRandomCrashesEndTheSameWithEveryLineOnce) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
        auto service = std::make_shared<MemoryService>();
        std::vector<std::unique_ptr<CrashComputer>> computers;
        for (int i = 0; i < 3; ++i) {
            computers.push_back(std::make_unique<CrashComputer>(service));
            computers.back()->start();
        }

        std::map<std::string, Uuid> typed;  // each line typed, with its note
        std::set<Uuid> closed;
        int crashes = 0;
        for (int step = 0; step < 80; ++step) {
            const std::size_t which = pick(3);
            CrashComputer& computer = *computers[which];
            NoteStore& store = *computer.store;
            const std::string line = "line " + std::to_string(step) + " typed on " + std::to_string(which);
            const std::size_t action = pick(8);
            switch (action) {
                case 0:
                case 1: {
                    const Note& note = store.notes()[pick(store.notes().size())];
                    typed.emplace(line, note.id);
                    store.update(note.id, note.markdown + line + "\n");
                    store.flush();
                    break;
                }
                case 2: {
                    const Uuid id = store.createNote().id;
                    typed.emplace(line, id);
                    store.update(id, line + "\n");
                    store.flush();
                    break;
                }
                case 3:
                    if (store.notes().size() > 1) {
                        const Uuid id = store.notes()[pick(store.notes().size())].id;
                        closed.insert(id);
                        store.close(id);
                        store.flush();
                    }
                    break;
                case 4:
                    store.move(store.notes()[pick(store.notes().size())].id,
                               static_cast<std::ptrdiff_t>(pick(store.notes().size())));
                    store.flush();
                    break;
                case 5: {
                    std::filesystem::create_directories(store.assetsDirectory());
                    const std::string name = "image-" + std::to_string(step) + ".png";
                    ASSERT_TRUE(AtomicFile::write(store.assetsDirectory() / name, "png of " + line).has_value());
                    break;
                }
                case 6: {
                    // Crash at a random write of the next pass, or just after it.
                    const std::size_t at = 1 + pick(12);
                    std::optional<CrashPoint> point;
                    std::size_t writes = 0;
                    computer.files.afterWrite = [&] {
                        if (++writes != at) return;
                        point = computer.crashPoint();
                        computer.die();
                    };
                    computer.sync();
                    computer.files.afterWrite = nullptr;
                    if (!point) point = computer.crashPoint();
                    const std::filesystem::path folder = point->folder->path();
                    computers[which] = std::make_unique<CrashComputer>(service, &folder);
                    computers[which]->start();
                    ++crashes;
                    break;
                }
                default:
                    computer.sync();
                    break;
            }
            if (pick(4) == 0) computers[pick(3)]->wait(1);
        }
        for (int round = 0; round < 3; ++round) {
            for (auto& computer : computers) {
                computer->sync();
                computer->settle();
            }
        }

        EXPECT_GT(crashes, 0);
        for (auto& computer : computers) {
            SCOPED_TRACE("computer");
            EXPECT_EQ(computer->engine->lastError(), std::nullopt);
            EXPECT_EQ(computer->order(), computers[0]->order());
            EXPECT_EQ(computer->texts(), computers[0]->texts());
            EXPECT_EQ(computer->images(), computers[0]->images());
        }
        std::map<std::string, int> seen;
        for (const std::string& text : computers[0]->texts()) {
            for (const std::string& line : linesOf(text)) ++seen[line];
        }
        for (const auto& [line, id] : typed) {
            if (closed.contains(id)) continue;
            EXPECT_EQ(seen[line], 1) << line;
        }
    }
}

}  // namespace
