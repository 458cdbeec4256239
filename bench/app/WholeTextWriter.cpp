// The writing computer of app_sync_bench's whole-text rounds, in a process of its own as a
// second computer would be: it serves the fake sync service and pushes each round's text, so
// that the benchmark's process holds the receiver alone and its memory is the receiver's.
// One line each way on standard input and output:
//   out: "ready <service address> <a session token for the reader> <account id> <note id>"
//   in:  "round <n>" -- the note reworded one way (even n) or back (odd n), pushed;
//   out: "pushed <bytes> <sha256 of the text>"
//   in:  "quit", or the end of the input, ends the process.
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/MegabyteMarkdown.h"
#include "tests/sync/engine/LoopbackComputer.h"

namespace {

using namespace inkslate;

// A pass of a megabyte runs to its end however long a loaded machine takes.
void runPass(test::LoopbackComputer& computer) {
    computer.engine->syncNow();
    computer.settle(30 * 60 * 1000);
    if (computer.engine->isSyncing()) throw std::runtime_error("a pass did not end within 30 minutes");
}

// Every section's words one way, or back.
std::string reworded(std::string text, int round) {
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"basil", "rosemary"}, {"needs paint", "wants a coat"}, {"beside the tomatoes", "by the beans"}, {"then check the soil", "then feel the soil"}};
    for (const auto& [mine, theirs] : words) {
        const std::string& from = round % 2 ? theirs : mine;
        const std::string& to = round % 2 ? mine : theirs;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

int main() try {
    const test::FakeIdentity owner{"google-bench", "bench@example.com", "Bench"};
    test::FakeSyncService service;
    test::LoopbackComputer writer{service, owner};
    writer.signIn();
    const Uuid id = writer.first().id;
    writer.store.update(id, test::megabyteMarkdown(0));
    runPass(writer);
    std::cout << "ready " << service.baseURL() << ' ' << service.openSession(owner) << ' ' << service.accountID(owner) << ' '
              << id.string() << std::endl;
    for (std::string command; std::cin >> command && command != "quit";) {
        int round = 0;
        if (command != "round" || !(std::cin >> round)) throw std::runtime_error("unknown command: " + command);
        writer.store.update(id, reworded(writer.store.note(id)->markdown, round));
        runPass(writer);
        const std::string& text = writer.store.note(id)->markdown;
        std::cout << "pushed " << text.size() << ' ' << test::FakeSyncService::sha256Hex(text) << std::endl;
    }
    return 0;
} catch (const std::exception& error) {
    std::cerr << "whole-text writer: " << error.what() << std::endl;
    return 1;
}
