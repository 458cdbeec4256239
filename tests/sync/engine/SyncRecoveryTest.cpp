// What a relaunch takes for each note's base after a pass was cut short: by a crash at any write,
// by typing at any moment of the pass, by writes that fail for a while or for good, by a quit,
// and by an edit made in another program while the app was closed. Every line that reached a
// note file ends once on every computer.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <map>
#include <sstream>

#include "platform/AtomicFile.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::MemoryService;
using inkslate::test::lineCounts;
using Operation = inkslate::testing::FaultyFileSystem::Operation;

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    auto bytes = FileSystem::posix().readWhole(path, 1 << 30);
    return bytes ? *bytes : std::string();
}

// Both computers share the note "first"; A holds a line it has saved but not synchronised, and
// B's line waits at the service.
struct UnsyncedLines {
    UnsyncedLines() {
        a.store->update(a.order()[0], "first\n");
        a.start();
        a.settle();
        b.start();
        b.settle();
        b.store->update(note(), "first\nfrom B\n");
        b.store->flush();
        b.sync();
        a.store->update(note(), "first\ntyped before\n");
        a.store->flush();
    }
    Uuid note() const { return a.order()[0]; }
    // A keystroke: one more line at the end of A's note.
    void type(const std::string& line) {
        const Note* current = a.store->note(note());
        if (current) a.store->update(note(), current->markdown + line + "\n");
    }

    std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
};

// Launches A from its folder as it lay at a crash (or quit) and B from its own, syncs both until
// they converge and checks A's note: the lines that were on disk in A's note file or at B once
// each, the line typed during the pass at most once (it may not have reached a disk).
void expectEveryLineOnce(const CrashPoint& aPoint, const CrashPoint& bPoint, const Uuid& note) {
    const std::string aFile = fileBytes(aPoint.folder->path() / "notes" / (note.string() + ".md"));
    auto service = std::make_shared<MemoryService>(aPoint.service);
    const std::filesystem::path aFolder = aPoint.folder->path();
    const std::filesystem::path bFolder = bPoint.folder->path();
    CrashComputer a(service, &aFolder);
    CrashComputer b(service, &bFolder);
    a.start();
    b.start();
    for (int round = 0; round < 2; ++round) {
        a.sync();
        b.sync();
        a.settle();
        b.settle();
    }
    ASSERT_EQ(a.texts(), b.texts());
    ASSERT_EQ(a.engine->lastError(), std::nullopt);
    const Note* merged = a.store->note(note);
    ASSERT_NE(merged, nullptr);
    const auto counts = lineCounts(merged->markdown);
    const auto onDisk = lineCounts(aFile);
    for (const char* line : {"first", "typed before", "from B"})
        EXPECT_EQ(counts.count(line) ? counts.at(line) : 0, 1) << line << " in\n" << merged->markdown;
    const int typed = counts.count("typed mid-pass") ? counts.at("typed mid-pass") : 0;
    EXPECT_LE(typed, 1) << merged->markdown;
    if (onDisk.count("typed mid-pass")) {
        EXPECT_EQ(typed, 1) << merged->markdown;
    }
    for (const auto& [line, count] : counts) EXPECT_EQ(count, 1) << line << " in\n" << merged->markdown;
}

// A keystroke at each moment of A's pass (every time the pass asks the editors for their text
// or reloads them, and every write it makes, with time passing there too so the store's delayed
// save may run), then a crash at each write that follows, or just after the pass.
TEST(SyncRecoveryTest, TypingAtAnyMomentOfAPassThenACrashDoublesNothing) {
    for (int moment = 1;; ++moment) {
        SCOPED_TRACE("keystroke at moment " + std::to_string(moment));
        UnsyncedLines computers;
        const CrashPoint bPoint = computers.b.crashPoint();
        int moments = 0;
        bool typed = false;
        std::vector<CrashPoint> points;
        // Crashes before the keystroke are those of a pass without one.
        std::size_t firstPoint = 0;
        auto keystroke = [&] {
            if (typed) return;
            typed = true;
            firstPoint = points.size();
            computers.type("typed mid-pass");
            computers.a.clock.advance(1);
        };
        computers.a.host.atMoment = [&] {
            if (++moments == moment) keystroke();
        };
        computers.a.files.afterWrite = [&] {
            points.push_back(computers.a.crashPoint());
            // Writes may come from the worker: the keystroke reaches the window's thread.
            if (++moments == moment) computers.a.files.type(keystroke);
        };
        computers.a.sync();
        QCoreApplication::processEvents();
        computers.a.wait(1);
        computers.a.files.afterWrite = nullptr;
        computers.a.host.atMoment = nullptr;
        if (!typed) break;
        points.push_back(computers.a.crashPoint());
        for (std::size_t write = firstPoint; write < points.size(); ++write) {
            SCOPED_TRACE("crash after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
            expectEveryLineOnce(points[write], bPoint, computers.note());
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A write that fails on one kind of file, for a while or for good, during a pass with typing in
// it, then a crash or a quit. The pass may fail; the typing reaches the note file when it can;
// nothing is ever doubled.
TEST(SyncRecoveryTest, AFailingWriteOfAnyFileThenACrashOrAQuitDoublesNothing) {
    for (const char* file : {".md", ".plait", "state.json", "index.json", "/Trash/", "/sync/"}) {
        for (bool lasting : {false, true}) {
            for (bool quit : {false, true}) {
                SCOPED_TRACE(std::string(file) + (lasting ? ", lasting" : ", passing") + (quit ? ", quit" : ", crash"));
                UnsyncedLines computers;
                const CrashPoint bPoint = computers.b.crashPoint();
                const Uuid closing = computers.a.store->createNote().id;
                computers.a.store->update(closing, "to close\n");
                computers.a.store->flush();
                computers.a.files.inject({Operation::Create, ENOSPC, file});
                computers.a.store->close(closing);
                computers.a.host.atMoment = [&, moments = 0]() mutable {
                    if (++moments == 3) computers.type("typed mid-pass");
                };
                computers.a.sync();
                computers.a.host.atMoment = nullptr;
                computers.a.wait(1);
                if (!lasting) {
                    computers.a.files.clear();
                    computers.a.wait(1);
                }
                if (quit) computers.a.quit();
                expectEveryLineOnce(computers.a.crashPoint(), bPoint, computers.note());
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// A crash at each write of A's pass, then, with A closed, a line added to its note in another
// editor: the note file's text matches no text the pass wrote, and still the relaunch knows
// whether the pass's write of merged text replaced it (B's line once, the outside line once).
TEST(SyncRecoveryTest, ACrashAtAnyWriteThenAnOutsideEditDoublesNothing) {
    UnsyncedLines computers;
    const CrashPoint bPoint = computers.b.crashPoint();
    const std::vector<CrashPoint> points = computers.a.crashPointsOf([&] { computers.a.sync(); });
    ASSERT_FALSE(points.empty());
    for (std::size_t write = 0; write < points.size(); ++write) {
        SCOPED_TRACE("crash after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
        const std::filesystem::path file = points[write].folder->path() / "notes" / (computers.note().string() + ".md");
        ASSERT_TRUE(AtomicFile::write(file, fileBytes(file) + "outside edit\n").has_value());
        expectEveryLineOnce(points[write], bPoint, computers.note());
        if (::testing::Test::HasFailure()) return;
    }
}

// B adds a line and removes it again. A applies the first change but the pull fails before the
// second, and A quits. With A closed, its user adds the same line in another editor: the
// relaunch must take it for the user's edit, not for B's change, so it survives B's removal.
TEST(SyncRecoveryTest, AnOutsideEditEqualToAPeersChangeIsKeptAsTheUsersOwn) {
    auto service = std::make_shared<MemoryService>();
    CrashComputer a(service);
    CrashComputer b(service);
    a.store->update(a.order()[0], "list\n");
    a.start();
    a.settle();
    b.start();
    b.settle();
    const Uuid note = a.order()[0];
    b.store->update(note, "list\nmilk\n");
    b.sync();
    b.store->update(note, "list\n");
    b.sync();

    // One chunk a page; the page after B's first change fails.
    const std::int64_t added = service->content.lastSeq - 1;
    service->chunksPerPage = 1;
    service->failPull = [added](std::int64_t since) { return since >= added; };
    a.sync();
    ASSERT_TRUE(a.engine->lastError().has_value());
    a.quit();
    CrashPoint closed = a.crashPoint();
    ASSERT_TRUE(AtomicFile::write(closed.folder->path() / "notes" / (note.string() + ".md"), "list\nmilk\n").has_value());

    service->failPull = nullptr;
    const std::filesystem::path folder = closed.folder->path();
    CrashComputer again(service, &folder);
    again.start();
    b.sync();
    again.sync();
    EXPECT_EQ(again.texts(), std::vector<std::string>{"list\nmilk\n"});
    EXPECT_EQ(b.texts(), again.texts());
}


// A's edit is kept back by a refused push when B's edit of the same line arrives; A's pass ends
// before the history is joined (its pull fails on a later page, or A quits right after the pull)
// and A quits. After the relaunch A's note and its file hold the merge of lines, never the
// engine's interleaving of the two words, and the join reaches B, so B writes none of its own.
TEST(SyncRecoveryTest, AHistoryPartedBeforeAQuitIsJoinedAfterTheRelaunch) {
    const std::string base = "the cat sat on the mat\n";
    const std::string ours = "the dog sat on the mat\n";
    const std::string theirs = "the cow sat on the mat\n";
    for (const bool pullCutShort : {true, false}) {
        SCOPED_TRACE(pullCutShort ? "pull cut short" : "quit after the pull");
        auto service = std::make_shared<MemoryService>();
        CrashComputer a(service);
        CrashComputer b(service);
        a.store->update(a.order()[0], base);
        a.start();
        a.settle();
        b.start();
        b.settle();
        const Uuid note = a.order()[0];

        service->failPush = [](const std::vector<OutgoingChunk>&) { return std::optional<std::size_t>(0); };
        a.store->update(note, ours);
        a.sync();
        ASSERT_TRUE(a.engine->lastError().has_value());
        service->failPush = nullptr;
        b.store->update(note, theirs);
        b.sync();
        const std::int64_t theirsSeq = service->content.lastSeq;
        // Something after B's edit, so A's pull has a page to fail on.
        b.store->update(b.store->createNote().id, "another note\n");
        b.sync();

        CrashPoint quitAt;
        if (pullCutShort) {
            service->chunksPerPage = 1;
            service->failPull = [theirsSeq](std::int64_t since) { return since >= theirsSeq; };
            a.sync();
            ASSERT_TRUE(a.engine->lastError().has_value());
            a.quit();
            quitAt = a.crashPoint();
            service->chunksPerPage = MemoryService::pageSize;
            service->failPull = nullptr;
        } else {
            // The pass asks the editors for their text once before the pull and once after it.
            a.host.atMoment = [&, moments = 0]() mutable {
                if (++moments != 2) return;
                a.store->flush();
                a.engine->stop();
                quitAt = a.crashPoint();
            };
            a.sync();
            a.host.atMoment = nullptr;
        }
        ASSERT_TRUE(quitAt.folder);

        const std::filesystem::path folder = quitAt.folder->path();
        CrashComputer again(service, &folder);
        again.start();
        again.settle();
        const std::string joined = again.store->note(note)->markdown;
        const auto counts = lineCounts(joined);
        EXPECT_EQ(counts, (std::map<std::string, int>{{"the dog sat on the mat", 1}, {"the cow sat on the mat", 1}}))
            << joined;
        EXPECT_EQ(fileBytes(again.folder.path() / "notes" / (note.string() + ".md")), joined);

        b.sync();
        again.sync();
        b.settle();
        EXPECT_EQ(b.texts(), again.texts());
        EXPECT_EQ(b.store->note(note)->markdown, joined);
        const inkslate::plait::Heads heads = again.engine->documents().existingNote(note)->doc().heads();
        EXPECT_EQ(heads.size(), 1u);
        EXPECT_EQ(b.engine->documents().existingNote(note)->doc().heads(), heads);
        EXPECT_EQ(again.engine->lastError(), std::nullopt);
        EXPECT_EQ(b.engine->lastError(), std::nullopt);
    }
}

}  // namespace
