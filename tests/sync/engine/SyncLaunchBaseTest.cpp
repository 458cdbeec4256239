// What a launch takes for a note's base when it cannot simply trust the record of note bases: a
// note file it cannot read, a note no record or state names, a document that never reached the
// disk or was lost, a record that cannot be written, is older than the state or is gone. Each
// case ends with both computers converged and every line that reached a note file there once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "platform/AtomicFile.h"
#include "sync/engine/SyncState.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::MemoryService;
using inkslate::test::lineCounts;
using inkslate::test::fileBytes;
using Operation = inkslate::testing::FaultyFileSystem::Operation;

namespace {

std::filesystem::path noteFile(const std::filesystem::path& folder, const Uuid& id) {
    return folder / "notes" / (id.string() + ".md");
}

// A and B share the note "first / second"; B's folder is kept as it lies after that.
struct Account {
    Account() {
        a.store->update(a.order()[0], "first\nsecond\n");
        a.start();
        a.settle();
        b.start();
        b.settle();
    }
    Uuid note() const { return a.order()[0]; }
    void append(CrashComputer& computer, const Uuid& id, const std::string& line) {
        const Note* current = computer.store->note(id);
        ASSERT_NE(current, nullptr);
        computer.store->update(id, current->markdown + line + "\n");
        computer.store->flush();
    }

    std::shared_ptr<MemoryService> service = std::make_shared<MemoryService>();
    CrashComputer a{service};
    CrashComputer b{service};
};

// Launches A from `aPoint` and B from `bPoint`, lets them converge and checks note `id` on both:
// exactly `lines` (in any order), each once.
void expectConverged(const CrashPoint& aPoint, const CrashPoint& bPoint, const Uuid& id,
                     const std::vector<std::string>& lines, const std::function<void(CrashComputer&)>& beforeStart = {}) {
    auto service = std::make_shared<MemoryService>(aPoint.service);
    const std::filesystem::path aFolder = aPoint.folder->path();
    const std::filesystem::path bFolder = bPoint.folder->path();
    CrashComputer a(service, &aFolder);
    CrashComputer b(service, &bFolder);
    if (beforeStart) beforeStart(a);
    a.start();
    b.start();
    for (int round = 0; round < 2; ++round) {
        a.sync();
        b.sync();
        a.settle();
        b.settle();
    }
    EXPECT_EQ(a.engine->lastError(), std::nullopt);
    EXPECT_EQ(b.engine->lastError(), std::nullopt);
    ASSERT_EQ(a.texts(), b.texts());
    const Note* note = a.store->note(id);
    ASSERT_NE(note, nullptr);
    std::map<std::string, int> expected;
    for (const std::string& line : lines) expected[line] = 1;
    EXPECT_EQ(lineCounts(note->markdown), expected) << note->markdown;
}

// A note file that does not load as text is no edit of the user's: the note keeps its
// synchronised text everywhere, and the file's bytes are kept in A's trash.
TEST(SyncLaunchBaseTest, AnUnreadableNoteFileKeepsTheSynchronisedTextEverywhere) {
    struct Unreadable {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        bool typedBeforeThePass;
    };
    const std::vector<Unreadable> cases = {
        {"not UTF-8", [](const std::filesystem::path& file) {
             ASSERT_TRUE(AtomicFile::write(file, "first\nsecond\ncaf\xe9\n").has_value());
         }, false},
        {"not UTF-8, typed into before the first pass", [](const std::filesystem::path& file) {
             ASSERT_TRUE(AtomicFile::write(file, "first\nsecond\ncaf\xe9\n").has_value());
         }, true},
        // What a file system may leave of a file after a power cut; NUL is valid UTF-8 but no text.
        {"zero-filled", [](const std::filesystem::path& file) {
             ASSERT_TRUE(AtomicFile::write(file, std::string(64, '\0')).has_value());
         }, false},
        {"a NUL byte within the text", [](const std::filesystem::path& file) {
             ASSERT_TRUE(AtomicFile::write(file, std::string("first\nsecond\n\0\n", 15)).has_value());
         }, false},
    };
    for (const Unreadable& unreadable : cases) {
        SCOPED_TRACE(unreadable.name);
        Account account;
        account.a.quit();
        const CrashPoint closed = account.a.crashPoint();
        const std::filesystem::path file = noteFile(closed.folder->path(), account.note());
        unreadable.spoil(file);
        std::vector<std::string> lines = {"first", "second"};
        if (unreadable.typedBeforeThePass) lines.push_back("typed");
        expectConverged(closed, account.b.crashPoint(), account.note(), lines, [&](CrashComputer& a) {
            if (!unreadable.typedBeforeThePass) return;
            a.store->update(account.note(), "typed\n");
            a.store->flush();
        });
    }
}

TEST(SyncLaunchBaseTest, AnUnreadableNoteFileIsKeptInTheTrash) {
    Account account;
    account.a.quit();
    const CrashPoint closed = account.a.crashPoint();
    const std::filesystem::path folder = closed.folder->path();
    ASSERT_TRUE(AtomicFile::write(noteFile(folder, account.note()), "caf\xe9\n").has_value());
    CrashComputer a(account.service, &folder);
    a.start();
    a.settle();
    EXPECT_EQ(a.texts(), std::vector<std::string>{"first\nsecond\n"});
    EXPECT_EQ(fileBytes(noteFile(a.folder.path(), account.note())), "first\nsecond\n");
    EXPECT_EQ(fileBytes(a.folder.path() / "Trash" / (account.note().string() + ".md.original")), "caf\xe9\n");
    account.b.sync();
    EXPECT_EQ(account.b.texts(), std::vector<std::string>{"first\nsecond\n"});
}

// Another editor turned the line ends of A's note file to CRLF while A was closed, and the record
// is gone: the launch knows no base, and the file's lines still match the document's.
TEST(SyncLaunchBaseTest, ANoteFileWithCrlfLineEndsAndAnUnknownBaseDoublesNoLine) {
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "a line typed in the other editor" : "only the line ends changed");
        Account account;
        const Uuid note = account.note();
        account.a.quit();
        CrashPoint closed = account.a.crashPoint();
        std::filesystem::remove(closed.folder->path() / "sync" / "bases.json");
        std::vector<std::string> lines = {"first", "second", "from B"};
        std::string crlf = "first\r\nsecond\r\n";
        if (typed) {
            crlf += "typed on A\r\n";
            lines.push_back("typed on A");
        }
        ASSERT_TRUE(AtomicFile::write(noteFile(closed.folder->path(), note), crlf).has_value());
        account.append(account.b, note, "from B");
        account.b.sync();
        closed.service = account.service->content;
        expectConverged(closed, account.b.crashPoint(), note, lines);
    }
}

// B signs in while the account's note is empty: nothing names a base for it there. A types; B's
// pass saves the note's document and is cut short before the state (a crash at any write, or a
// failed note write and a quit). B's empty file is no edit that removes A's line.
TEST(SyncLaunchBaseTest, AnEmptyNoteTakenAtSignInKeepsAPeersLineAfterACrash) {
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "a failed note write, then a quit" : "a crash at a write");
        auto service = std::make_shared<MemoryService>();
        CrashComputer a(service);
        CrashComputer b(service);
        a.start();
        a.settle();
        b.start();
        b.settle();
        const Uuid note = a.order()[0];
        a.store->update(note, "from A\n");
        a.sync();
        const CrashPoint aPoint = a.crashPoint();
        std::vector<CrashPoint> points;
        if (quit) {
            b.files.inject({Operation::Create, ENOSPC, ".md"});
            b.sync();
            b.quit();
            points.push_back(b.crashPoint());
        } else {
            points = b.crashPointsOf([&] { b.sync(); });
        }
        for (std::size_t write = 0; write < points.size(); ++write) {
            SCOPED_TRACE("crash after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
            expectConverged(aPoint, points[write], note, {"from A"});
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A's pass brings B's new note but cannot save its document (or the record, which holds the
// documents back too); the store writes the note file all the same. A types into it, or B adds a
// line, and A crashes or quits while the fault lasts. The relaunch waits for the heads the record
// names instead of seeding the note afresh, which would make B's text a second copy.
TEST(SyncLaunchBaseTest, ANoteNewFromAPeerWhoseDocumentWasNotSavedIsNotDoubled) {
    for (const char* faulty : {".plait", "bases.json"}) {
        for (bool typedOnA : {true, false}) {
            for (bool quit : {false, true}) {
                SCOPED_TRACE(std::string(faulty) + (typedOnA ? ", typed on A" : ", added on B") + (quit ? ", quit" : ", crash"));
                Account account;
                const Uuid added = account.b.store->createNote().id;
                account.b.store->update(added, "from B\n");
                account.b.sync();
                account.a.files.inject({Operation::Create, ENOSPC, faulty});
                account.a.sync();
                account.a.settle();
                ASSERT_NE(account.a.store->note(added), nullptr);
                std::vector<std::string> lines = {"from B"};
                if (typedOnA) {
                    account.append(account.a, added, "typed on A");
                    lines.push_back("typed on A");
                } else {
                    account.append(account.b, added, "more from B");
                    account.b.sync();
                    account.a.sync();
                    account.a.settle();
                    lines.push_back("more from B");
                }
                if (quit) account.a.quit();
                expectConverged(account.a.crashPoint(), account.b.crashPoint(), added, lines);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// The record cannot be written (the sync folder is read-only or full, the notes folder is not):
// a line typed after a pass merged the note reaches the note file, the pass says why sync
// stopped, and a crash or a quit then loses and doubles nothing. Either the pass could not
// announce its merged text at all, or it wrote it and only the record saying so failed.
TEST(SyncLaunchBaseTest, TypingReachesTheNoteFileWhileTheRecordCannotBeWritten) {
    for (int passFirst : {0, 1}) {
        for (bool quit : {false, true}) {
            SCOPED_TRACE(std::to_string(passFirst) + " record writes pass" + (quit ? ", quit" : ", crash"));
            Account account;
            const Uuid note = account.note();
            account.append(account.b, note, "from B");
            account.b.sync();
            account.a.files.inject({Operation::Create, EROFS, "bases.json", passFirst});
            account.a.sync();
            account.a.settle();
            account.append(account.a, note, "typed on A");
            account.a.wait(5);
            EXPECT_EQ(lineCounts(fileBytes(noteFile(account.a.folder.path(), note))).count("typed on A"), 1u);
            if (passFirst == 0) {
                ASSERT_TRUE(account.a.engine->lastError().has_value());
                EXPECT_NE(account.a.engine->lastError()->find("Sync is paused"), std::string::npos)
                    << *account.a.engine->lastError();
            }
            if (quit) account.a.quit();
            expectConverged(account.a.crashPoint(), account.b.crashPoint(), note,
                            {"first", "second", "from B", "typed on A"});
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A's record cannot be written (the sync folder is full) when its pass merges B's line, and A
// quits, or crashes at a write of its first pass once the folder is writable again. B then
// removes a line, against the service as A left it. The marker beside A's note file names the
// heads of the merged text, so the removal holds; an empty marker, as earlier builds write,
// leaves the base unknown: the fallback may put the line back, but doubles nothing (as taking the
// record's older heads would double B's line).
TEST(SyncLaunchBaseTest, ALineRemovedElsewhereStaysRemovedAfterTheRecordCouldNotBeWritten) {
    for (const char* how : {"quit", "crash", "quit, an empty marker"}) {
        for (bool typedOnA : {false, true}) {
            // A crash at every write is run once, with the marker rewritten for the typing.
            if (std::string(how) == "crash" && !typedOnA) continue;
            SCOPED_TRACE(std::string(how) + (typedOnA ? ", typed on A" : ""));
            Account account;
            const Uuid note = account.note();
            account.append(account.b, note, "from B");
            account.b.sync();
            const CrashPoint bBefore = account.b.crashPoint();
            const std::filesystem::path bFolder = bBefore.folder->path();
            account.a.files.inject({Operation::Create, ENOSPC, "bases.json"});
            account.a.sync();
            account.a.settle();
            std::vector<std::string> lines = {"first", "from B"};
            if (typedOnA) {
                account.append(account.a, note, "typed on A");
                lines.push_back("typed on A");
            }
            const std::filesystem::path marker = account.a.folder.path() / "notes" / ("." + note.string() + ".unrecorded");
            ASSERT_TRUE(std::filesystem::exists(marker));
            std::vector<CrashPoint> points;
            if (std::string(how) == "crash") {
                account.a.files.clear();
                points = account.a.crashPointsOf([&] { account.a.sync(); });
            } else {
                account.a.quit();
                points.push_back(account.a.crashPoint());
                if (std::string(how) != "quit") {
                    ASSERT_TRUE(AtomicFile::write(points.back().folder->path() / "notes" / marker.filename(), "").has_value());
                    // Without a line of A's own the fallback still finds the merge in the history.
                    if (typedOnA) lines.push_back("second");
                }
            }
            for (std::size_t write = 0; write < points.size(); ++write) {
                SCOPED_TRACE("after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
                CrashPoint point = points[write];
                auto service = std::make_shared<MemoryService>(point.service);
                CrashComputer b(service, &bFolder);
                b.start();
                std::string text = b.store->note(note)->markdown;
                ASSERT_NE(text.find("second\n"), std::string::npos);
                b.store->update(note, text.erase(text.find("second\n"), 7));
                b.store->flush();
                b.sync();
                point.service = service->content;
                expectConverged(point, b.crashPoint(), note, lines);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// A's document of the note is damaged or removed while A is closed, and B adds a line: the
// document rebuilt from the service is merged at the heads the record names for A's file.
TEST(SyncLaunchBaseTest, ANoteDocumentLostWhileClosedKeepsAPeersLine) {
    for (bool removed : {true, false}) {
        for (bool typed : {false, true}) {
            SCOPED_TRACE(std::string(removed ? "removed" : "damaged") + (typed ? ", a line typed on A before" : ""));
            Account account;
            const Uuid note = account.note();
            std::vector<std::string> lines = {"first", "second", "from B"};
            if (typed) {
                account.append(account.a, note, "typed on A");
                lines.push_back("typed on A");
            }
            account.a.quit();
            const CrashPoint closed = account.a.crashPoint();
            const std::filesystem::path document = closed.folder->path() / "sync" / "notes" / (note.string() + ".plait");
            if (removed) {
                std::filesystem::remove(document);
            } else {
                ASSERT_TRUE(AtomicFile::write(document, "damaged").has_value());
            }
            account.append(account.b, note, "from B");
            account.b.sync();
            CrashPoint aPoint = closed;
            aPoint.service = account.service->content;
            expectConverged(aPoint, account.b.crashPoint(), note, lines);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A record older than the documents: put back from an older copy of the folder (taken while A
// was closed, or while its pass had just written the record), or left as it was while a build
// that keeps no record wrote the folder (its state names no generation).
TEST(SyncLaunchBaseTest, ARecordOlderThanTheDocumentsDoublesNothing) {
    for (const char* how : {"put back from a copy", "copied mid-pass", "left by an earlier build"}) {
        SCOPED_TRACE(how);
        Account account;
        const Uuid note = account.note();
        const std::filesystem::path record = account.a.folder.path() / "sync" / "bases.json";
        std::string oldRecord = fileBytes(record);
        ASSERT_NE(oldRecord, "<missing>");
        account.append(account.b, note, "from B");
        account.b.sync();
        const std::vector<CrashPoint> points = account.a.crashPointsOf([&] { account.a.sync(); });
        if (std::string(how) == "copied mid-pass") {
            for (const CrashPoint& point : points) {
                const std::string bytes = fileBytes(point.folder->path() / "sync" / "bases.json");
                if (bytes == oldRecord) continue;
                oldRecord = bytes;
                break;
            }
        }
        account.append(account.a, note, "typed on A");
        account.a.sync();
        account.a.quit();
        CrashPoint closed = account.a.crashPoint();
        ASSERT_TRUE(AtomicFile::write(closed.folder->path() / "sync" / "bases.json", oldRecord).has_value());
        if (std::string(how) == "left by an earlier build") {
            // An earlier build writes the state without the generation.
            const std::filesystem::path stateFile = closed.folder->path() / "sync" / "state.json";
            SyncState state = SyncState::read(stateFile);
            ASSERT_TRUE(state.basesGeneration.has_value());
            state.basesGeneration.reset();
            ASSERT_TRUE(AtomicFile::write(stateFile, state.encode()).has_value());
        }
        // Meanwhile B goes on, so A's file is no longer the document's text.
        account.append(account.b, note, "late from B");
        account.b.sync();
        closed.service = account.service->content;
        expectConverged(closed, account.b.crashPoint(), note, {"first", "second", "from B", "typed on A", "late from B"});
    }
}

// Two passes fail on a file that cannot be written while both computers type, a third crashes at
// a write, and the record is then removed or cut short: the launch knows no base, and still
// doubles and drops none of the lines.
TEST(SyncLaunchBaseTest, ARecordLostAfterFailedPassesDoublesNothing) {
    for (const char* faulty : {".plait", "state.json", ".md"}) {
        for (bool removed : {true, false}) {
            SCOPED_TRACE(std::string(faulty) + (removed ? ", removed" : ", cut short"));
            Account account;
            const Uuid note = account.note();
            account.append(account.b, note, "from B");
            account.b.sync();
            account.a.files.inject({Operation::Create, ENOSPC, faulty});
            account.a.sync();
            account.a.settle();
            account.append(account.a, note, "typed on A");
            account.append(account.b, note, "more from B");
            account.b.sync();
            account.a.sync();
            account.a.settle();
            account.append(account.a, note, "typed again on A");
            account.a.files.clear();
            const std::vector<CrashPoint> points = account.a.crashPointsOf([&] { account.a.sync(); });
            account.append(account.b, note, "late from B");
            account.b.sync();
            for (std::size_t write = 0; write < points.size(); ++write) {
                SCOPED_TRACE("crash after write " + std::to_string(write + 1) + " of " + std::to_string(points.size()));
                CrashPoint crash = points[write];
                crash.service = account.service->content;
                const std::filesystem::path record = crash.folder->path() / "sync" / "bases.json";
                if (removed) {
                    std::filesystem::remove(record);
                } else {
                    const std::string bytes = fileBytes(record);
                    ASSERT_TRUE(AtomicFile::write(record, bytes.substr(0, bytes.size() / 2)).has_value());
                }
                expectConverged(crash, account.b.crashPoint(), note,
                                {"first", "second", "from B", "more from B", "late from B", "typed on A", "typed again on A"});
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
