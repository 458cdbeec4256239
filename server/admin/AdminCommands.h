#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace inkslate::server {

// The operator's commands beside running the service: the own sign-in's accounts
// (`account add|password|remove|list`), its signing keys (`keys rotate`) and the application's
// settings (`settings`). They work on the database the same flags name, also while the
// service runs.
class AdminCommands {
public:
    // Reads a line the person types, not echoed when `secret`; nothing at the end of input.
    using ReadLine = std::function<std::optional<std::string>(const std::string& prompt, bool secret)>;

    // Reads from the terminal when there is one (passwords without echo), else from standard
    // input without prompts.
    AdminCommands();
    explicit AdminCommands(ReadLine readLine, bool interactive);

    // Whether the arguments name one of these commands.
    static bool isCommand(const std::vector<std::string>& arguments);
    // Runs it; answers the process's exit status (0 done, 1 failed, 2 misused).
    int run(const std::vector<std::string>& arguments);

private:
    std::optional<std::string> newPassword(const std::string& name);

    ReadLine readLine_;
    bool interactive_;
};

}  // namespace inkslate::server
