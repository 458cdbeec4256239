// Four computers of one account in a seeded random run: lines typed and removed, new notes,
// closes and moves; passes with a keystroke at a random moment and time passing in them; crashes
// at a random write of a pass, and quits while the pass's worker is busy; writes that fail for a
// while on a random kind of file (the record of note bases among them); quits, with an edit made
// in another program while the app is closed, and the record of note bases removed, cut short or
// put back from an older copy at some relaunches; pushes the service refuses, stores in part, or
// stores with its answer lost; and two computers passing at once (the second's pull does not see
// the first's push). Once they converge, every computer holds the
// same notes, every line there is whole (one some computer typed), every line that reached a
// note file is there exactly once (a line typed into a pass that crashed before it reached disk
// may be missing, never doubled), and every removal that reached a note file holds. A launch
// that cannot trust its record may put back a line its note file still holds, and a removal its
// document had not taken yet: such removals are excused. Lines are typed and removed whole, never
// edited, so no removal meets an edit of its line: nothing else excuses a removed line back.
//
// Small by default, for CI. Run it wide by hand with, for example,
//   INKSLATE_RANDOM_RUN_SEEDS=400 INKSLATE_RANDOM_RUN_STEPS=120 sync_tests --gtest_filter='*RandomRun*'
//   INKSLATE_RANDOM_RUN_SEEDS=100 INKSLATE_RANDOM_RUN_STEPS=300 sync_tests --gtest_filter='*RandomRun*'
// INKSLATE_RANDOM_RUN_FIRST_SEED picks the first seed, to repeat one seed. By default three seeds
// (from 7) of 120 steps run, a few seconds each.
constexpr std::size_t computerCount = 4;
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
#include "tests/sync/engine/CrashComputer.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::MemoryService;
using Operation = inkslate::testing::FaultyFileSystem::Operation;

namespace {

int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::max(1, std::atoi(value));
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

class SyncRandomRunTest : public ::testing::TestWithParam<int> {};

TEST_P(SyncRandomRunTest, FourComputersEndTheSameWithEveryLineOnce) {
    const int seed = GetParam();
    const int steps = fromEnvironment("INKSLATE_RANDOM_RUN_STEPS", 120);
    std::mt19937 random(static_cast<unsigned>(seed));
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    auto service = std::make_shared<MemoryService>();
    std::vector<std::unique_ptr<CrashComputer>> computers;
    for (std::size_t i = 0; i < computerCount; ++i) {
        computers.push_back(std::make_unique<CrashComputer>(service));
        computers.back()->start();
    }

    // Each line typed, with its note; whether it surely reached a note file.
    struct Typed {
        Uuid note;
        bool onDisk = false;
        std::size_t computer;
    };
    std::map<std::string, Typed> typed;
    // Each line removed, with whether the removal surely reached a note file, on which computer
    // (SIZE_MAX once it may be lost), and whether a pass of that computer has since ended well.
    struct Removed {
        Uuid note;
        bool onDisk = false;
        std::size_t computer;
        bool passed = false;
        bool excused = false;
    };
    std::map<std::string, Removed> removed;
    std::set<Uuid> closed;
    auto typeLine = [&](std::size_t which, const Uuid& id, const std::string& line) {
        NoteStore& store = *computers[which]->store;
        const Note* note = store.note(id);
        if (!note) return;
        typed.insert_or_assign(line, Typed{id, false, which});
        store.update(id, note->markdown + line + "\n");
    };
    auto removeLine = [&](std::size_t which, const Uuid& id) {
        NoteStore& store = *computers[which]->store;
        const Note* note = store.note(id);
        if (!note) return;
        // Picked by text, not place: lines typed at once on two computers stand in an order that
        // differs from run to run.
        std::vector<std::string> lines = linesOf(note->markdown);
        if (lines.empty()) return;
        std::ranges::sort(lines);
        const std::string line = lines[pick(lines.size())];
        std::string text = "\n" + note->markdown;
        const std::size_t at = text.find("\n" + line + "\n");
        if (at == std::string::npos) return;  // the last line, without its end
        text.erase(at, line.size() + 1);
        // A line removed again keeps its excuse: the launch that excused it may decide later.
        auto earlier = removed.find(line);
        const bool excused = earlier != removed.end() && earlier->second.excused;
        removed.insert_or_assign(line, Removed{id, false, which, false, excused});
        store.update(id, text.substr(1));
    };
    // Once a computer's store says everything is on disk, so are the lines typed and removed on it.
    auto settleOnDisk = [&](std::size_t which) {
        CrashComputer& computer = *computers[which];
        computer.files.clear();
        if (!computer.store->flush()) return;
        for (auto& [line, entry] : typed) {
            if (entry.computer == which) entry.onDisk = true;
        }
        for (auto& [line, entry] : removed) {
            if (entry.computer == which) entry.onDisk = true;
        }
    };
    // After a pass that ended well, the removals on disk there are in its documents.
    auto passed = [&](std::size_t which) {
        if (computers[which]->engine->lastError()) return;
        for (auto& [line, entry] : removed) {
            if (entry.computer == which && entry.onDisk) entry.passed = true;
        }
    };
    // A record of note bases each computer had at an earlier relaunch, to put back later.
    std::vector<std::optional<std::string>> olderRecords(computerCount);
    // Relaunches a computer from its folder as it lay at point, after an edit made in another
    // program to one of its notes (sometimes), and with its record of note bases removed, cut
    // short or put back from an older copy (sometimes).
    auto relaunch = [&](std::size_t which, const CrashPoint& point, int step) {
        for (auto& [line, entry] : typed) {
            if (entry.computer == which && !entry.onDisk) entry.computer = SIZE_MAX;  // may be lost
        }
        for (auto& [line, entry] : removed) {
            if (entry.computer == which && !entry.onDisk) entry.computer = SIZE_MAX;
        }
        const std::filesystem::path folder = point.folder->path();
        const std::filesystem::path record = folder / "sync" / "bases.json";
        const auto recorded = FileSystem::posix().readWhole(record, 1 << 20);
        bool untrusted = true;
        switch (pick(8)) {
            case 0:
                std::filesystem::remove(record);
                break;
            case 1:
                if (recorded) {
                    ASSERT_TRUE(AtomicFile::write(record, recorded->substr(0, recorded->size() / 2)).has_value());
                }
                break;
            case 2:
                if (olderRecords[which]) {
                    ASSERT_TRUE(AtomicFile::write(record, *olderRecords[which]).has_value());
                }
                break;
            default:
                untrusted = false;
                break;
        }
        if (recorded && pick(2) == 0) olderRecords[which] = *recorded;
        if (pick(2) == 0) {
            const auto& notes = computers[which]->store->notes();
            const Uuid id = notes[pick(notes.size())].id;
            const std::filesystem::path file = folder / "notes" / (id.string() + ".md");
            if (auto bytes = FileSystem::posix().readWhole(file, 1 << 20)) {
                const std::string line = "outside edit " + std::to_string(step);
                ASSERT_TRUE(AtomicFile::write(file, *bytes + line + "\n").has_value());
                typed.insert_or_assign(line, Typed{id, true, which});
            }
        }
        computers[which] = std::make_unique<CrashComputer>(service, &folder);
        if (untrusted) {
            // The launch may keep every line of the note files, and of the documents.
            for (auto& [line, entry] : removed) {
                const Note* note = computers[which]->store->note(entry.note);
                if ((entry.computer == which && !entry.passed) ||
                    (note && std::ranges::count(linesOf(note->markdown), line) > 0))
                    entry.excused = true;
            }
        }
        computers[which]->start();
        passed(which);
    };
    const std::vector<const char*> faultyFiles = {".md", ".plait", "state.json", "bases.json", "index.json", "/Trash/",
                                                  "/sync/"};

    for (int step = 0; step < steps; ++step) {
        const std::size_t which = pick(computerCount);
        CrashComputer& computer = *computers[which];
        NoteStore& store = *computer.store;
        const std::string line = "line " + std::to_string(step) + " typed on " + std::to_string(which);
        switch (pick(12)) {
            case 0:
            case 1:
                typeLine(which, store.notes()[pick(store.notes().size())].id, line);
                settleOnDisk(which);
                break;
            case 10:
                removeLine(which, store.notes()[pick(store.notes().size())].id);
                settleOnDisk(which);
                break;
            case 2: {
                const Uuid id = store.createNote().id;
                typeLine(which, id, line);
                settleOnDisk(which);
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
            case 5:
            case 6: {
                // A pass with a keystroke at a random moment and, sometimes, a write that fails
                // for a while; it crashes at a random write, or the app quits at a write of the
                // pass's worker (from the window's thread, the worker waiting meanwhile: the quit
                // leaves its work unsaved, and the process ends before it goes on), or the pass
                // goes on to its end.
                const int keystrokeAt = 1 + static_cast<int>(pick(12));
                const std::size_t ending = pick(4);
                const std::size_t crashAt = ending < 2 ? 1 + pick(16) : 0;
                const bool quitWhenBusy = ending == 2;
                if (pick(3) == 0) {
                    computer.files.inject({Operation::Create, ENOSPC, faultyFiles[pick(faultyFiles.size())], 0,
                                           1 + static_cast<int>(pick(4))});
                }
                const Uuid target = store.notes()[pick(store.notes().size())].id;
                // Kept by the keystroke itself: a write may post it to run after this step.
                auto pending = std::make_shared<bool>(true);
                auto moments = std::make_shared<int>(0);
                CrashComputer* acting = &computer;
                const std::string midPass = line + " mid-pass";
                auto keystroke = [&computers, &typeLine, pending, acting, which, target, midPass] {
                    if (!*pending || computers[which].get() != acting || !acting->engine) return;
                    *pending = false;
                    typeLine(which, target, midPass);
                    acting->clock.advance(1);
                };
                computer.host.atMoment = [=] {
                    if (++*moments == keystrokeAt) keystroke();
                };
                std::optional<CrashPoint> point;
                std::size_t writes = 0;
                computer.files.afterWrite = [&, keystroke, moments] {
                    if (++*moments == keystrokeAt) computer.files.type(keystroke);
                    ++writes;
                    if (quitWhenBusy && !point && QThread::currentThread() != QCoreApplication::instance()->thread()) {
                        computer.files.type([&] {
                            EXPECT_FALSE(computer.engine->stopAtQuit(std::chrono::milliseconds(0)));
                            computer.store->flush();
                            point = computer.crashPoint();
                            computer.die();
                        });
                        return;
                    }
                    if (writes != crashAt) return;
                    point = computer.crashPoint();
                    computer.die();
                };
                computer.sync();
                if (quitWhenBusy && point) {
                    // The process has ended: the rest of the worker's step reaches no disk. It is
                    // let finish, serving its calls to the window's thread, before the computer goes.
                    while (!computer.engine->stopAtQuit(std::chrono::milliseconds(0)))
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                }
                QCoreApplication::processEvents();
                computer.wait(1);
                computer.files.afterWrite = nullptr;
                computer.host.atMoment = nullptr;
                *pending = false;
                if (point) {
                    relaunch(which, *point, step);
                } else {
                    settleOnDisk(which);
                    passed(which);
                }
                break;
            }
            case 7: {
                // A quit, sometimes while writes fail for good.
                if (pick(3) == 0) computer.files.inject({Operation::Create, ENOSPC, faultyFiles[pick(faultyFiles.size())]});
                computer.quit();
                const CrashPoint point = computer.crashPoint();
                relaunch(which, point, step);
                break;
            }
            case 11: {
                // Passes at once: the other computer's pull does not see this one's push.
                const std::size_t other = (which + 1 + pick(computerCount - 1)) % computerCount;
                service->pullSeesUpTo = service->content.lastSeq;
                computer.sync();
                computers[other]->sync();
                service->pullSeesUpTo.reset();
                for (const std::size_t each : {which, other}) {
                    settleOnDisk(each);
                    passed(each);
                }
                break;
            }
            default: {
                // Sometimes the service fails the pass's pushes: refused, stored in part (fewer
                // than all of a batch), or stored with the answer lost.
                const std::size_t fault = pick(6);
                const std::size_t part = random();
                if (fault < 3) {
                    service->failPush = [fault, part](const std::vector<OutgoingChunk>& chunks) {
                        if (fault == 1) return chunks.size();
                        return fault == 0 || chunks.empty() ? std::size_t{0} : part % chunks.size();
                    };
                }
                computer.sync();
                service->failPush = nullptr;
                settleOnDisk(which);
                passed(which);
                break;
            }
        }
        if (pick(4) == 0) {
            const std::size_t other = pick(computerCount);
            computers[other]->wait(1);
        }
    }
    for (std::size_t which = 0; which < computers.size(); ++which) settleOnDisk(which);
    for (int round = 0; round < 3; ++round) {
        for (auto& computer : computers) {
            computer->sync();
            computer->settle();
        }
    }

    for (auto& computer : computers) {
        EXPECT_EQ(computer->engine->lastError(), std::nullopt);
        EXPECT_EQ(computer->order(), computers[0]->order());
        EXPECT_EQ(computer->texts(), computers[0]->texts());
    }
    std::map<std::string, int> seen;
    for (const std::string& text : computers[0]->texts()) {
        for (const std::string& line : linesOf(text)) {
            ++seen[line];
            EXPECT_TRUE(typed.contains(line)) << "a line no computer typed: \"" << line << "\"";
        }
    }
    for (const auto& [line, entry] : typed) {
        if (closed.contains(entry.note)) continue;
        auto removal = removed.find(line);
        if (removal != removed.end()) {
            if (removal->second.onDisk && !removal->second.excused) {
                EXPECT_EQ(seen[line], 0) << "removed, and back: " << line;
            } else {
                EXPECT_LE(seen[line], 1) << line;
            }
        } else if (entry.onDisk) {
            EXPECT_EQ(seen[line], 1) << line;
        } else {
            EXPECT_LE(seen[line], 1) << line;
        }
    }
}

const int firstSeed = fromEnvironment("INKSLATE_RANDOM_RUN_FIRST_SEED", 7);

INSTANTIATE_TEST_SUITE_P(Seeds, SyncRandomRunTest,
                         ::testing::Range(firstSeed, firstSeed + fromEnvironment("INKSLATE_RANDOM_RUN_SEEDS", 3)));

}  // namespace
