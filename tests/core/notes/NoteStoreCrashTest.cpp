#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "tests/core/FileHelpers.h"
#include "tests/core/TemporaryDirectory.h"
#include "core/notes/NoteIndex.h"
#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"

namespace inkslate {
namespace {

// A note text that shows whether it is whole: a header naming its version and length, then
// that many filler bytes, then a trailer repeating the version.
std::string versionText(long version, std::size_t filler) {
    return "version " + std::to_string(version) + " " + std::to_string(filler) + "\n" + std::string(filler, 'x') +
           "\nend " + std::to_string(version) + "\n";
}

// The version of a whole text, or -1 for anything else (a truncated or mixed file).
long versionOf(const std::string& text) {
    long version = 0;
    std::size_t filler = 0;
    if (std::sscanf(text.c_str(), "version %ld %zu", &version, &filler) != 2) return -1;
    return text == versionText(version, filler) ? version : -1;
}

// Runs in the child: edits notes and flushes over and over; after each flush it reports the
// note and version now saved on the pipe. Never returns.
[[noreturn]] void editForever(const std::filesystem::path& data, int round, int out) {
    VirtualScheduler scheduler;
    NoteStore store(data, scheduler);
    std::mt19937 random(static_cast<unsigned>(round));
    for (long step = 0;; ++step) {
        Uuid id = store.notes()[random() % store.notes().size()].id;
        if (store.notes().size() < 12 && random() % 4 == 0) id = store.createNote().id;
        if (random() % 8 == 0) store.move(id, static_cast<std::ptrdiff_t>(random() % 12));
        long version = round * 1'000'000L + step;
        store.update(id, versionText(version, 1000 + random() % 60000));
        store.flush();
        std::string ack = id.string() + " " + std::to_string(version) + "\n";
        if (::write(out, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) ::_exit(2);
    }
}

TEST(NoteStoreCrashTest, KillingTheProcessWhileSavingNeverTruncatesOrLosesSavedNotes) {
    testing::TemporaryDirectory dir;
    std::filesystem::path data = dir.path();
    std::map<Uuid, long> saved;  // the latest version acknowledged as saved, per note
    std::mt19937 random(20251203);

    for (int round = 1; round <= 60; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            editForever(data, round, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        FILE* acks = ::fdopen(pipeEnds[0], "r");
        auto readAck = [&]() {
            char line[128];
            if (!std::fgets(line, sizeof line, acks)) return false;
            char idText[64];
            long version = 0;
            if (std::sscanf(line, "%63s %ld", idText, &version) == 2) {
                Uuid id = *Uuid::parse(idText);
                saved[id] = std::max(saved[id], version);
            }
            return true;
        };
        // Let it save a random number of times, then kill it at a random point of the next.
        int wanted = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < wanted && readAck(); ++i) {
        }
        for (volatile unsigned spin = random() % 400000; spin > 0;) spin = spin - 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own in round " << round;
        while (readAck()) {
        }
        std::fclose(acks);

        auto index = NoteIndex::decode(testing::readFile(data / "index.json"));
        ASSERT_TRUE(index) << "index.json unreadable after round " << round;
        for (const auto& [id, version] : saved) {
            long onDisk = versionOf(testing::readFile(data / "notes" / (id.string() + ".md")));
            ASSERT_GE(onDisk, version) << id.string() << " lost or truncated after round " << round;
        }
        for (const std::string& name : testing::entries(data / "notes")) {
            if (!name.ends_with(".md")) continue;  // leftover temporary files of killed writes
            std::string text = testing::readFile(data / "notes" / name);
            ASSERT_TRUE(text.empty() || versionOf(text) >= 0) << name << " is not whole after round " << round;
        }
    }

    VirtualScheduler scheduler;
    NoteStore store(data, scheduler);
    for (const auto& [id, version] : saved) {
        const Note* note = store.note(id);
        ASSERT_TRUE(note) << id.string();
        EXPECT_GE(versionOf(note->markdown), version);
    }
}

}  // namespace
}  // namespace inkslate
