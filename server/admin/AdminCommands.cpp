/*
 * Runs the server's one-shot administration commands: adding, listing, changing and removing local
 * accounts, rotating the signing key and printing application settings. run() first settles the
 * command, verb and account name, then hands the remaining arguments to the configuration loader,
 * and opens the database only for commands that need it. Its result is meant as an exit status: 0
 * for success, 1 for a failed operation, 2 for a wrong command line. Lines are read through an
 * injected function, and the interactive flag decides whether prompts, a repeated password and a
 * typed confirmation are used.
 */
#include "server/admin/AdminCommands.h"

#include "server/config/ServiceConfigLoader.h"
#include "server/provider/AccountName.h"
#include "server/provider/IdentityProvider.h"
#include "server/provider/PasswordHasher.h"
#include "server/provider/ProviderKeys.h"
#include "server/storage/SyncStore.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace inkslate::server {

namespace {

constexpr std::size_t minPasswordLength = 8;
constexpr std::size_t maxPasswordLength = 1024;

int fail(const std::string& message) {
    std::fprintf(stderr, "inkslate-sync-server: %s\n", message.c_str());
    return 1;
}

int misuse(const std::string& message) {
    std::fprintf(stderr, "inkslate-sync-server: %s (see --help)\n", message.c_str());
    return 2;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Prompts go to stderr, so that stdout carries only a command's results. Gives none at the end of
// input, while an empty line is an empty string.
std::optional<std::string> terminalLine(const std::string& prompt, bool secret) {
    if (!prompt.empty()) {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
    }
    termios saved{};
    // Echo is turned off only when stdin is a terminal whose settings could be read, since those
    // saved settings are needed to restore it. Piped input is read as it comes.
    const bool hide = secret && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // With echo off the user's Enter did not move the cursor, so the line is ended here.
        std::fputs("\n", stderr);
    }
    if (!read) return std::nullopt;
    // Input with CRLF line ends would otherwise leave a carriage return in the password or name.
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

}  // namespace

AdminCommands::AdminCommands() : AdminCommands(terminalLine, ::isatty(STDIN_FILENO) != 0) {}

AdminCommands::AdminCommands(ReadLine readLine, bool interactive)
    : readLine_(std::move(readLine)), interactive_(interactive) {}

bool AdminCommands::isCommand(const std::vector<std::string>& arguments) {
    return !arguments.empty() && (arguments[0] == "account" || arguments[0] == "keys" || arguments[0] == "settings");
}

// Gives the hash to store, or none after printing the reason itself, so callers just return 1.
// Nothing is stored here.
std::optional<std::string> AdminCommands::newPassword(const std::string& name) {
    auto password = readLine_(interactive_ ? "Password for " + name + ": " : "", true);
    if (!password) {
        fail("no password given");
        return std::nullopt;
    }
    if (password->size() < minPasswordLength || password->size() > maxPasswordLength) {
        fail("a password has " + std::to_string(minPasswordLength) + " to " + std::to_string(maxPasswordLength) +
             " characters");
        return std::nullopt;
    }
    // Only a person at a terminal types blind and needs the second entry; a script supplies the
    // password as a single line.
    if (interactive_) {
        auto again = readLine_("The same password again: ", true);
        if (!again || *again != *password) {
            fail("the two passwords differ; nothing changed");
            return std::nullopt;
        }
    }
    auto hashed = PasswordHasher::hash(*password);
    if (!hashed) {
        fail(hashed.error());
        return std::nullopt;
    }
    return *hashed;
}

int AdminCommands::run(const std::vector<std::string>& arguments) {
    if (!isCommand(arguments)) return misuse("not a command");
    const std::string& command = arguments[0];
    std::string verb;
    std::string name;
    // Index of the first argument that is not part of the command itself: 1 for settings, 2 for
    // keys rotate and account list, 3 for account add NAME.
    std::size_t flagsFrom = 1;
    if (command == "account" || command == "keys") {
        if (arguments.size() < 2) return misuse(command + " needs what to do");
        verb = arguments[1];
        flagsFrom = 2;
        const bool named = command == "account" && (verb == "add" || verb == "password" || verb == "remove");
        if (command == "account" && !named && verb != "list") return misuse("unknown command account " + verb);
        if (command == "keys" && verb != "rotate") return misuse("unknown command keys " + verb);
        if (named) {
            // Refusing a leading "--" keeps "account remove --yes" from taking the flag as the
            // account's name.
            if (arguments.size() < 3 || arguments[2].starts_with("--")) return misuse("account " + verb + " needs a NAME");
            // The normalised name is used from here on, for the store, the messages and the
            // confirmation alike.
            auto normalised = AccountName::normalised(arguments[2]);
            if (!normalised) return misuse(normalised.error());
            name = *normalised;
            flagsFrom = 3;
        }
    }
    bool confirmed = false;
    std::vector<std::string> flags;
    for (std::size_t i = flagsFrom; i < arguments.size(); ++i) {
        // --yes is taken out only for remove; with another verb it goes to the configuration
        // loader like the other flags.
        if (arguments[i] == "--yes" && verb == "remove")
            confirmed = true;
        else
            flags.push_back(arguments[i]);
    }
    auto config = ServiceConfigLoader::fromArguments(flags);
    if (!config) return misuse(config.error());

    // Settings come from the configuration alone, so this command returns before the database is
    // opened.
    if (command == "settings") {
        std::fputs(IdentityProvider::applicationSettings(*config, IdentityProvider::defaultBaseURL(*config)).c_str(),
                   stdout);
        return 0;
    }
    auto opened = openSyncStore(config->database, config->dataFolder);
    if (!opened) return fail("cannot open the database: " + opened.error().message);
    SyncStore& store = **opened;

    if (command == "keys") {
        auto rotated = ProviderKeys::rotate(store, nowSeconds());
        if (!rotated) return fail("cannot rotate the signing key: " + rotated.error());
        std::printf("New signing key %s; the one before stays published for %lld minutes.\n", rotated->c_str(),
                    static_cast<long long>(ProviderKeys::retiredKeyPublishedSeconds / 60));
        return 0;
    }
    if (verb == "list") {
        auto accounts = store.localAccounts();
        if (!accounts) return fail("cannot read the accounts: " + accounts.error().message);
        for (const LocalAccount& account : *accounts) std::printf("%s\n", account.name.c_str());
        return 0;
    }
    if (verb == "add") {
        // Two levels of result: the outer one says whether the store could be read, the inner one
        // whether the account exists. Looking first spares the user typing a password for a name
        // that is taken.
        auto existing = store.localAccount(name);
        if (!existing) return fail("cannot read the accounts: " + existing.error().message);
        if (*existing) return fail("there is already an account " + name);
        auto hash = newPassword(name);
        if (!hash) return 1;
        auto added = store.addLocalAccount(name, *hash, nowSeconds());
        if (!added) return fail("cannot add the account: " + added.error().message);
        // The name may have been taken while the password was being typed, so the answer to the
        // insertion is what counts.
        if (!*added) return fail("there is already an account " + name);
        std::printf("Account %s added.\n", name.c_str());
        return 0;
    }
    if (verb == "password") {
        auto existing = store.localAccount(name);
        if (!existing) return fail("cannot read the accounts: " + existing.error().message);
        if (!*existing) return fail("there is no account " + name);
        auto hash = newPassword(name);
        if (!hash) return 1;
        auto changed = store.setLocalPassword(name, *hash);
        if (!changed) return fail("cannot change the password: " + changed.error().message);
        // The account may likewise have gone since the lookup; no change then counts as a failure.
        if (!*changed) return fail("there is no account " + name);
        std::printf("Password of %s changed.\n", name.c_str());
        return 0;
    }
    // remove
    auto existing = store.localAccount(name);
    if (!existing) return fail("cannot read the accounts: " + existing.error().message);
    if (!*existing) return fail("there is no account " + name);
    if (!confirmed) {
        // Without a terminal nobody can be asked, so the command line itself has to carry the
        // consent.
        if (!interactive_) return misuse("account remove without a terminal needs --yes");
        auto typed = readLine_("This removes " + name +
                                   " with all its notes and images on the service. Type the account name to go on: ",
                               false);
        // The typed text must match the normalised name exactly; the end of input counts as a
        // refusal.
        if (!typed || *typed != name) return fail("not confirmed; nothing removed");
    }
    auto removed = store.removeLocalAccount(name);
    if (!removed) return fail("cannot remove the account: " + removed.error().message);
    // The store's answer settles it, should the account have disappeared during the confirmation.
    if (!*removed) return fail("there is no account " + name);
    std::printf("Account %s removed, with its notes and images.\n", name.c_str());
    return 0;
}

}  // namespace inkslate::server
