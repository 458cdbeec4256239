// Three or four computers of one account in a seeded random run: lines typed at the end or after
// another line, several computers typing at one place before any syncs, lines removed, moved
// (taken out and put in once elsewhere, in one edit) and edited in place (a word put into them),
// new notes, closes and moves; passes with a keystroke at a random moment and time passing in
// them; crashes at a random write of a pass, and quits while the pass's worker is busy; writes
// that fail for a while on a random kind of file (the record of note bases among them); quits,
// with an edit made in another program while the app is closed, and the record of note bases
// removed, cut short or put back from an older copy at some relaunches; pushes the service
// refuses, stores in part, or stores with its answer lost; two computers passing at once (the
// second's pull does not see the first's push); and computers whose pulls see the service only
// up to an earlier point of their own for a while, so histories are joined in different groups
// before they meet.
//
// A line is the words a computer typed (its origin, never typed twice) with the words in-place
// edits put into it ("v" and the step), so a line merged from several edits still tells what it
// is. Once they converge, every computer holds the same notes; every line there is whole (an
// origin some computer typed, with edits made to that origin, each once); no text is there
// twice; every origin that reached a note file is there exactly once, with every edit of it that
// reached a note file, unless it was removed (a line typed into a pass that crashed before it
// reached disk may be missing, never doubled); and every removal that reached a note file holds.
// A removal meets an edit or a move of its line made elsewhere (one the remover had not seen)
// only by chance: the line may then end either way. A launch that cannot trust its record may put
// back a line its note file still holds, a removal its document had not taken yet, and an older
// version of a line edited since beside the newer one: such removals and edits are excused.
//
// Small by default, for CI. Run it wide by hand with, for example,
//   INKSLATE_RANDOM_RUN_SEEDS=400 INKSLATE_RANDOM_RUN_STEPS=120 sync_tests --gtest_filter='*RandomRun*'
//   INKSLATE_RANDOM_RUN_SEEDS=100 INKSLATE_RANDOM_RUN_STEPS=300 sync_tests --gtest_filter='*RandomRun*'
// INKSLATE_RANDOM_RUN_FIRST_SEED picks the first seed, to repeat one seed, and
// INKSLATE_RANDOM_RUN_COMPUTERS one number of computers (by default three and four).
// INKSLATE_RANDOM_RUN_STORY=1 prints every step of a run that fails, and with each line that
// failed what every computer held of it after each pass. By default two seeds (from 7) of 120
// steps run for each number of computers, a few seconds each.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/AtomicFile.h"
#include "tests/sync/engine/CrashComputer.h"
#include "tests/sync/engine/LaggingService.h"

using namespace inkslate;
using inkslate::test::CrashComputer;
using inkslate::test::CrashPoint;
using inkslate::test::LaggingService;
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

// A text cut at its line ends and put back together exactly: the last piece is what follows
// the last line end.
std::vector<std::string> piecesOf(const std::string& text) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return pieces;
        at = end + 1;
    }
}
std::string joined(const std::vector<std::string>& pieces, const char* between) {
    std::string text;
    for (std::size_t at = 0; at < pieces.size(); ++at) text += (at ? between : "") + pieces[at];
    return text;
}

// The word an in-place edit puts into a line: "v" and the step.
bool isEditWord(const std::string& word) {
    return word.size() > 1 && word[0] == 'v' && std::ranges::all_of(word.substr(1), [](char c) { return std::isdigit(c); });
}

// A line as typed (its origin) and the words edits put into it, in the line's order.
struct LineParts {
    std::string origin;
    std::vector<std::string> edits;
};
LineParts partsOf(const std::string& line) {
    LineParts parts;
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, ' ');) {
        if (isEditWord(word)) {
            parts.edits.push_back(word);
        } else {
            words.push_back(word);
        }
    }
    if (!line.empty() && line.back() == ' ') words.emplace_back();
    parts.origin = joined(words, " ");
    return parts;
}

// Where in a note's pieces the line of an origin stands, or nothing.
std::optional<std::size_t> placeOf(const std::vector<std::string>& pieces, const std::string& origin) {
    for (std::size_t at = 0; at < pieces.size(); ++at) {
        if (!pieces[at].empty() && partsOf(pieces[at]).origin == origin) return at;
    }
    return std::nullopt;
}

using RunShape = std::tuple<std::size_t, int>;

class SyncRandomRunTest : public ::testing::TestWithParam<RunShape> {};

TEST_P(SyncRandomRunTest, ComputersEndTheSameWithEveryLineOnce) {
    const auto [computerCount, seed] = GetParam();
    const int steps = fromEnvironment("INKSLATE_RANDOM_RUN_STEPS", 120);
    std::mt19937 random(static_cast<unsigned>(seed));
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    auto service = std::make_shared<MemoryService>();
    // Each computer's way to the service, kept across its relaunches.
    std::vector<std::shared_ptr<LaggingService>> ways;
    std::vector<std::unique_ptr<CrashComputer>> computers;
    for (std::size_t i = 0; i < computerCount; ++i) {
        ways.push_back(std::make_shared<LaggingService>(service));
        computers.push_back(std::make_unique<CrashComputer>(service, nullptr, ways.back()));
        computers.back()->start();
    }
    // The service's content after each step that changed it, for pulls to lag behind.
    std::vector<MemoryService::Content> history = {service->content};

    // What happened, step by step, printed when the run fails and INKSLATE_RANDOM_RUN_STORY is set;
    // and what happened to each origin, printed with its failure.
    std::vector<std::string> story;
    std::map<std::string, std::vector<std::string>> storyOf;
    int step = 0;
    auto tell = [&](const std::string& what, const std::string& origin = {}) {
        const std::string told = "step " + std::to_string(step) + ": " + what;
        story.push_back(told);
        if (!origin.empty()) storyOf[origin].push_back(told);
    };
    // With the story told, what each computer's notes hold of each origin after each step, and
    // below which line (by its step and computer).
    const bool telling = std::getenv("INKSLATE_RANDOM_RUN_STORY") != nullptr;
    std::vector<std::pair<std::string, std::vector<std::map<std::string, std::string>>>> holdings;

    // A new line: 24 random letters, then the step and computer that typed it, and a letter for a
    // line typed mid-pass (m) or in another program (o). Two such lines share far less than half
    // their bytes, so the merge never takes one put in the other's place for an edit of it.
    std::mt19937 letters(static_cast<unsigned>(seed) * 7919u + static_cast<unsigned>(computerCount));
    auto newLine = [&](std::size_t who, const char* kind = "") {
        static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string line;
        for (int at = 0; at < 24; ++at) line += alphabet[letters() % alphabet.size()];
        return line + " " + std::to_string(step) + "." + std::to_string(who) + kind;
    };

    // Each origin typed, with its note; whether it surely reached a note file.
    struct Typed {
        Uuid note;
        bool onDisk = false;
        std::size_t computer;
    };
    std::map<std::string, Typed> typed;
    // Each origin removed, with whether the removal surely reached a note file, on which computer
    // (SIZE_MAX once it may be lost), whether a pass of that computer has since ended well, and
    // the edits the removed line held.
    struct Removed {
        Uuid note;
        bool onDisk = false;
        std::size_t computer;
        bool passed = false;
        bool excused = false;
        std::size_t remover;
        std::set<std::string> editsSeen;
    };
    std::map<std::string, Removed> removed;
    // Each in-place edit by its word, as a removal is followed.
    struct Edited {
        std::string origin;
        bool onDisk = false;
        std::size_t computer;
        bool passed = false;
        bool excused = false;
    };
    std::map<std::string, Edited> edited;
    // The computers that moved each origin.
    std::map<std::string, std::set<std::size_t>> movedBy;
    std::set<Uuid> closed;

    auto typeLine = [&](std::size_t which, const Uuid& id, const std::string& line) {
        NoteStore& store = *computers[which]->store;
        const Note* note = store.note(id);
        if (!note) return;
        typed.insert_or_assign(line, Typed{id, false, which});
        tell("computer " + std::to_string(which) + " types \"" + line + "\" at the end", line);
        store.update(id, note->markdown + line + "\n");
    };
    // Types line after the line of an origin (at the top for none), if the note holds it there.
    auto typeAfter = [&](std::size_t which, const Uuid& id, const std::optional<std::string>& anchor,
                         const std::string& line) {
        NoteStore& store = *computers[which]->store;
        const Note* note = store.note(id);
        if (!note) return;
        std::vector<std::string> pieces = piecesOf(note->markdown);
        std::size_t at = 0;
        if (anchor) {
            const auto place = placeOf(pieces, *anchor);
            if (!place) return;
            at = *place + 1;
        }
        typed.insert_or_assign(line, Typed{id, false, which});
        tell("computer " + std::to_string(which) + " types \"" + line + "\" after " + (anchor ? "\"" + *anchor + "\"" : "nothing (the top)"), line);
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), line);
        store.update(id, joined(pieces, "\n"));
    };
    // A line of the note picked by text, not place: lines typed at once on two computers stand in
    // an order that differs from run to run. Nothing for an empty note or the last line without
    // its end.
    auto pickLine = [&](const Note& note) -> std::optional<std::size_t> {
        const std::vector<std::string> pieces = piecesOf(note.markdown);
        std::vector<std::string> lines = linesOf(note.markdown);
        if (lines.empty()) return std::nullopt;
        std::ranges::sort(lines);
        const std::string line = lines[pick(lines.size())];
        for (std::size_t at = 0; at + 1 < pieces.size(); ++at) {
            if (pieces[at] == line) return at;
        }
        return std::nullopt;
    };
    // Picks a line of the note on a computer and changes its lines; change(pieces, at) answers
    // whether it changed them, and the note takes them then.
    auto changeALine = [&](std::size_t which, const Uuid& id, const auto& change) {
        NoteStore& store = *computers[which]->store;
        const Note* note = store.note(id);
        if (!note) return;
        const auto at = pickLine(*note);
        if (!at) return;
        std::vector<std::string> pieces = piecesOf(note->markdown);
        if (change(pieces, *at)) store.update(id, joined(pieces, "\n"));
    };
    auto removeLine = [&](std::size_t which, const Uuid& id) {
        changeALine(which, id, [&](std::vector<std::string>& pieces, std::size_t at) {
            const LineParts parts = partsOf(pieces[at]);
            // A line removed again keeps its excuse: the launch that excused it may decide later.
            auto earlier = removed.find(parts.origin);
            const bool excused = earlier != removed.end() && earlier->second.excused;
            removed.insert_or_assign(parts.origin, Removed{id, false, which, false, excused, which,
                                                           std::set<std::string>(parts.edits.begin(), parts.edits.end())});
            tell("computer " + std::to_string(which) + " removes \"" + pieces[at] + "\"", parts.origin);
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        });
    };
    // Puts the word of this step into a line, between two of its words or at either end.
    auto editLine = [&](std::size_t which, const Uuid& id) {
        changeALine(which, id, [&](std::vector<std::string>& pieces, std::size_t at) {
            const std::string word = "v" + std::to_string(step);
            std::vector<std::string> words;
            std::istringstream in(pieces[at]);
            for (std::string each; std::getline(in, each, ' ');) words.push_back(each);
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(pick(words.size() + 1)), word);
            const std::string origin = partsOf(pieces[at]).origin;
            edited.insert_or_assign(word, Edited{origin, false, which});
            tell("computer " + std::to_string(which) + " edits \"" + pieces[at] + "\" to \"" + joined(words, " ") + "\"", origin);
            pieces[at] = joined(words, " ");
            return true;
        });
    };
    // Takes a line out and puts it in once elsewhere (after another line, or at the top).
    auto moveLine = [&](std::size_t which, const Uuid& id) {
        changeALine(which, id, [&](std::vector<std::string>& pieces, std::size_t at) {
            const std::string line = pieces[at];
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
            std::vector<std::string> others = linesOf(joined(pieces, "\n"));
            std::ranges::sort(others);
            std::size_t to = 0;
            std::string where = "the top";
            if (!others.empty() && pick(4) != 0) {
                const std::string after = others[pick(others.size())];
                to = static_cast<std::size_t>(std::ranges::find(pieces, after) - pieces.begin()) + 1;
                where = "after \"" + after + "\"";
            }
            if (to == at) return false;
            const std::string origin = partsOf(line).origin;
            movedBy[origin].insert(which);
            tell("computer " + std::to_string(which) + " moves \"" + line + "\" to " + where, origin);
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(to), line);
            return true;
        });
    };
    // Once a computer's store says everything is on disk, so are the lines typed, removed and
    // edited on it.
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
        for (auto& [word, entry] : edited) {
            if (entry.computer == which) entry.onDisk = true;
        }
    };
    // After a pass that ended well, the removals and edits on disk there are in its documents.
    auto passed = [&](std::size_t which) {
        if (computers[which]->engine->lastError()) return;
        for (auto& [line, entry] : removed) {
            if (entry.computer == which && entry.onDisk) entry.passed = true;
        }
        for (auto& [word, entry] : edited) {
            if (entry.computer == which && entry.onDisk) entry.passed = true;
        }
    };
    auto holdingsNow = [&](const std::string& when) {
        if (!telling) return;
        std::vector<std::map<std::string, std::string>> held(computerCount);
        for (std::size_t which = 0; which < computerCount; ++which) {
            for (const std::string& text : computers[which]->texts()) {
                std::string above = "the top";
                for (const std::string& line : linesOf(text)) {
                    const std::string origin = partsOf(line).origin;
                    std::string& lines = held[which][origin];
                    lines += (lines.empty() ? "\"" : " and \"") + line + "\" below " + above;
                    above = origin.substr(origin.rfind(' ') + 1);
                }
            }
        }
        holdings.emplace_back("step " + std::to_string(step) + when, std::move(held));
    };
    auto sync = [&](std::size_t which) {
        tell("computer " + std::to_string(which) + " passes" +
             (ways[which]->held() ? " (its pulls held behind)" : "") +
             (service->pullSeesUpTo ? " (at once with the pass before)" : ""));
        computers[which]->sync();
        if (auto error = computers[which]->engine->lastError()) tell("  the pass fails: " + *error);
        holdingsNow(", after computer " + std::to_string(which) + "'s pass");
    };
    // A record of note bases each computer had at an earlier relaunch, to put back later.
    std::vector<std::optional<std::string>> olderRecords(computerCount);
    // Relaunches a computer from its folder as it lay at point, after an edit made in another
    // program to one of its notes (sometimes), and with its record of note bases removed, cut
    // short or put back from an older copy (sometimes).
    auto relaunch = [&](std::size_t which, const CrashPoint& point) {
        for (auto& [line, entry] : typed) {
            if (entry.computer == which && !entry.onDisk) entry.computer = SIZE_MAX;  // may be lost
        }
        for (auto& [line, entry] : removed) {
            if (entry.computer == which && !entry.onDisk) entry.computer = SIZE_MAX;
        }
        for (auto& [word, entry] : edited) {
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
                const std::string line = newLine(which, "o");
                ASSERT_TRUE(AtomicFile::write(file, *bytes + line + "\n").has_value());
                typed.insert_or_assign(line, Typed{id, true, which});
                tell("computer " + std::to_string(which) + " closed: \"" + line + "\" typed in another program", line);
            }
        }
        tell("computer " + std::to_string(which) + " launches again" + (untrusted ? ", its record of bases not to trust" : ""));
        holdingsNow(", before computer " + std::to_string(which) + " launches again");
        computers[which] = std::make_unique<CrashComputer>(service, &folder, ways[which]);
        if (untrusted) {
            // The launch may keep every line of the note files, and of the documents.
            auto holdsOlder = [&](const Uuid& id, const std::string& origin, const std::string* word) {
                const Note* note = computers[which]->store->note(id);
                if (!note) return false;
                return std::ranges::any_of(linesOf(note->markdown), [&](const std::string& line) {
                    const LineParts parts = partsOf(line);
                    return parts.origin == origin && (!word || std::ranges::count(parts.edits, *word) == 0);
                });
            };
            for (auto& [origin, entry] : removed) {
                if ((entry.computer == which && !entry.passed) || holdsOlder(entry.note, origin, nullptr))
                    entry.excused = true;
            }
            for (auto& [word, entry] : edited) {
                auto line = typed.find(entry.origin);
                if ((entry.computer == which && !entry.passed) ||
                    (line != typed.end() && holdsOlder(line->second.note, entry.origin, &word)))
                    entry.excused = true;
            }
        }
        computers[which]->start();
        passed(which);
    };
    const std::vector<const char*> faultyFiles = {".md", ".plait", "state.json", "bases.json", "index.json", "/Trash/",
                                                  "/sync/"};

    for (step = 0; step < steps; ++step) {
        // Now and then a computer's pulls fall behind the service, to a point it has not pulled
        // past yet, or catch up again.
        if (pick(6) == 0) {
            const std::size_t lagging = pick(computerCount);
            if (ways[lagging]->held()) {
                ways[lagging]->release();
                tell("computer " + std::to_string(lagging) + "'s pulls see the service again");
            } else {
                std::vector<const MemoryService::Content*> points;
                for (const auto& content : history) {
                    if (content.lastSeq >= ways[lagging]->seenUpTo()) points.push_back(&content);
                }
                const MemoryService::Content& point = *points[pick(points.size())];
                ways[lagging]->holdAt(point);
                tell("computer " + std::to_string(lagging) + "'s pulls see the service only up to " +
                     std::to_string(point.lastSeq) + " of " + std::to_string(service->content.lastSeq));
            }
        }
        const std::size_t which = pick(computerCount);
        CrashComputer& computer = *computers[which];
        NoteStore& store = *computer.store;
        const std::string line = newLine(which);
        auto anyNote = [&] { return store.notes()[pick(store.notes().size())].id; };
        switch (pick(16)) {
            case 0:
            case 1:
                typeLine(which, anyNote(), line);
                settleOnDisk(which);
                break;
            case 10:
                removeLine(which, anyNote());
                settleOnDisk(which);
                break;
            case 12:
                editLine(which, anyNote());
                settleOnDisk(which);
                break;
            case 13:
                moveLine(which, anyNote());
                settleOnDisk(which);
                break;
            case 14:
            case 15: {
                // A line typed after another, or at the top; and sometimes, before any of them
                // syncs, the same on other computers that hold that line there.
                const Uuid id = anyNote();
                const Note* note = store.note(id);
                std::vector<std::string> lines = linesOf(note->markdown);
                std::ranges::sort(lines);
                std::optional<std::string> anchor;
                if (!lines.empty() && pick(4) != 0) anchor = partsOf(lines[pick(lines.size())]).origin;
                const bool several = pick(2) == 0;
                for (std::size_t each = 0; each < computerCount; ++each) {
                    const std::size_t typing = (which + each) % computerCount;
                    if (each > 0 && (!several || pick(3) == 0)) continue;
                    typeAfter(typing, id, anchor, newLine(typing));
                    settleOnDisk(typing);
                }
                break;
            }
            case 2: {
                const Uuid id = store.createNote().id;
                typeLine(which, id, line);
                settleOnDisk(which);
                break;
            }
            case 3:
                if (store.notes().size() > 1) {
                    const Uuid id = anyNote();
                    closed.insert(id);
                    store.close(id);
                    store.flush();
                }
                break;
            case 4:
                store.move(anyNote(), static_cast<std::ptrdiff_t>(pick(store.notes().size())));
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
                const Uuid target = anyNote();
                // Kept by the keystroke itself: a write may post it to run after this step.
                auto pending = std::make_shared<bool>(true);
                auto moments = std::make_shared<int>(0);
                CrashComputer* acting = &computer;
                const std::string midPass = newLine(which, "m");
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
                sync(which);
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
                    tell("computer " + std::to_string(which) + (quitWhenBusy ? " quits while its pass is busy" : " crashes"));
                    relaunch(which, *point);
                } else {
                    settleOnDisk(which);
                    passed(which);
                }
                break;
            }
            case 7: {
                // A quit, sometimes while writes fail for good.
                if (pick(3) == 0) computer.files.inject({Operation::Create, ENOSPC, faultyFiles[pick(faultyFiles.size())]});
                tell("computer " + std::to_string(which) + " quits");
                computer.quit();
                const CrashPoint point = computer.crashPoint();
                relaunch(which, point);
                break;
            }
            case 11: {
                // Passes at once: the other computer's pull does not see this one's push.
                const std::size_t other = (which + 1 + pick(computerCount - 1)) % computerCount;
                service->pullSeesUpTo = service->content.lastSeq;
                sync(which);
                sync(other);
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
                    tell(std::string("the service ") + (fault == 0 ? "refuses" : fault == 1 ? "loses the answer to" : "stores in part") + " the next push");
                }
                sync(which);
                service->failPush = nullptr;
                settleOnDisk(which);
                passed(which);
                break;
            }
        }
        if (pick(4) == 0) {
            const std::size_t other = pick(computerCount);
            tell("a second passes on computer " + std::to_string(other));
            computers[other]->wait(1);
            holdingsNow(", after a second on computer " + std::to_string(other));
        }
        if (service->content.lastSeq != history.back().lastSeq) history.push_back(service->content);
        holdingsNow(", after it");
    }
    for (auto& way : ways) way->release();
    for (std::size_t which = 0; which < computers.size(); ++which) settleOnDisk(which);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t which = 0; which < computers.size(); ++which) {
            sync(which);
            computers[which]->settle();
            ++step;
        }
    }

    for (auto& computer : computers) {
        EXPECT_EQ(computer->engine->lastError(), std::nullopt);
        EXPECT_EQ(computer->order(), computers[0]->order());
        EXPECT_EQ(computer->texts(), computers[0]->texts());
    }
    // The origin's own steps and, with the story told, each change of what the computers hold of it.
    auto storyOfOrigin = [&](const std::string& origin) {
        std::string told = "\n  " + joined(storyOf[origin], "\n  ");
        std::vector<std::string> before(computerCount);
        for (const auto& [after, held] : holdings) {
            std::vector<std::string> now(computerCount);
            for (std::size_t which = 0; which < computerCount; ++which) {
                auto found = held[which].find(origin);
                now[which] = found == held[which].end() ? "-" : found->second;
            }
            if (now == before) continue;
            told += "\n    " + after + ": ";
            for (std::size_t which = 0; which < computerCount; ++which)
                told += (which ? " | " : "") + std::to_string(which) + ": " + now[which];
            before = now;
        }
        return told;
    };
    std::map<std::string, int> seen;
    std::map<std::string, std::vector<std::string>> byOrigin;
    for (const std::string& text : computers[0]->texts()) {
        for (const std::string& line : linesOf(text)) {
            ++seen[line];
            const LineParts parts = partsOf(line);
            byOrigin[parts.origin].push_back(line);
            const bool whole = typed.contains(parts.origin) && std::ranges::all_of(parts.edits, [&](const std::string& word) {
                auto edit = edited.find(word);
                return edit != edited.end() && edit->second.origin == parts.origin &&
                       std::ranges::count(parts.edits, word) == 1;
            });
            EXPECT_TRUE(whole) << "a line no computer wrote: \"" << line << "\"";
        }
    }
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << "a text twice: " << line;
    for (const auto& [origin, entry] : typed) {
        if (closed.contains(entry.note)) continue;
        const std::vector<std::string>& lines = byOrigin[origin];
        const auto count = static_cast<int>(lines.size());
        const std::string found = "\"" + joined(lines, "\", \"") + "\"" + storyOfOrigin(origin);
        // An untrusted launch may have kept an older version of the line beside a newer one.
        const bool olderKept = std::ranges::any_of(
            edited, [&](const auto& edit) { return edit.second.origin == origin && edit.second.excused; });
        auto removal = removed.find(origin);
        if (removal != removed.end()) {
            const Removed& gone = removal->second;
            // An edit or move made elsewhere that the removed line did not show yet.
            const bool contested =
                std::ranges::any_of(movedBy[origin], [&](std::size_t mover) { return mover != gone.remover; }) ||
                std::ranges::any_of(edited, [&](const auto& edit) {
                    return edit.second.origin == origin && !gone.editsSeen.contains(edit.first);
                });
            // Where an untrusted launch kept an older version beside the newer, removing one of
            // them leaves the other.
            if (gone.onDisk && !gone.excused && !contested && !olderKept) {
                EXPECT_EQ(count, 0) << "removed, and back: " << found;
            } else if (!olderKept) {
                EXPECT_LE(count, 1) << "doubled: " << found;
            }
        } else if (olderKept) {
            if (entry.onDisk) {
                EXPECT_GE(count, 1) << "lost: " << origin << storyOfOrigin(origin);
            }
        } else if (entry.onDisk) {
            EXPECT_EQ(count, 1) << (count == 0 ? "lost: " + origin + storyOfOrigin(origin) : "doubled: " + found);
        } else {
            EXPECT_LE(count, 1) << "doubled: " << found;
        }
        // The line shows every edit of it that reached a note file, but those a removal took
        // with it: a line back for a concurrent edit is that edit's version.
        if (count != 1 || olderKept) continue;
        const std::vector<std::string> words = partsOf(lines.front()).edits;
        for (const auto& [word, edit] : edited) {
            if (removal != removed.end() && removal->second.editsSeen.contains(word)) continue;
            if (edit.origin == origin && edit.onDisk && std::ranges::count(words, word) == 0)
                ADD_FAILURE() << "an edit lost: " << word << " of " << found;
        }
    }
    if (::testing::Test::HasFailure() && std::getenv("INKSLATE_RANDOM_RUN_STORY"))
        std::cout << joined(story, "\n") << "\n";
}

const int firstSeed = fromEnvironment("INKSLATE_RANDOM_RUN_FIRST_SEED", 7);
const std::vector<std::size_t> computerCounts =
    std::getenv("INKSLATE_RANDOM_RUN_COMPUTERS")
        ? std::vector<std::size_t>{static_cast<std::size_t>(std::max(2, fromEnvironment("INKSLATE_RANDOM_RUN_COMPUTERS", 4)))}
        : std::vector<std::size_t>{3, 4};

INSTANTIATE_TEST_SUITE_P(Seeds, SyncRandomRunTest,
                         ::testing::Combine(::testing::ValuesIn(computerCounts),
                                            ::testing::Range(firstSeed,
                                                             firstSeed + fromEnvironment("INKSLATE_RANDOM_RUN_SEEDS", 2))),
                         [](const ::testing::TestParamInfo<RunShape>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Computers_Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
