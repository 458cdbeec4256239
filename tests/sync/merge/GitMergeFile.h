#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace inkslate::test {

// git's own three-way merge of lines (`git merge-file -p`), the reference the text merge is
// held to. The texts go to files of fixed names in a private folder made for this object, and
// git is started directly with those paths (no shell), in that folder, with no configuration
// of the machine or user read and no repository found above it.
class GitMergeFile {
public:
    struct Texts {
        std::string_view base;
        std::string_view ours;
        std::string_view theirs;
    };
    struct Result {
        bool clean = false;  // no conflict: `text` is git's merge
        std::string text;    // with conflict markers where it is not clean
    };

    GitMergeFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "inkslate-git-merge-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        for (char** each = environ; *each != nullptr; ++each) {
            if (!std::string_view(*each).starts_with("GIT_")) environment_.emplace_back(*each);
        }
        environment_.emplace_back("GIT_CONFIG_NOSYSTEM=1");
        environment_.emplace_back("GIT_CONFIG_GLOBAL=/dev/null");
        environment_.emplace_back("GIT_CEILING_DIRECTORIES=" + folder_.parent_path().string());
        Child version = start({"git", "--version"});
        available_ = finish(version).value_or("").starts_with("git version");
    }
    ~GitMergeFile() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    GitMergeFile(const GitMergeFile&) = delete;
    GitMergeFile& operator=(const GitMergeFile&) = delete;

    // Whether git runs here.
    bool available() const { return available_; }

    // git's merge of ours and theirs from base; nothing where git could not be run or failed.
    std::optional<Result> merge(const Texts& texts) { return std::move(mergeAll({texts})[0]); }

    // git's merges of several triples, its processes running side by side, as each costs far
    // more to start than to merge.
    std::vector<std::optional<Result>> mergeAll(const std::vector<Texts>& triples) {
        std::vector<Child> children;
        for (std::size_t at = 0; at < triples.size(); ++at) {
            const std::filesystem::path place = folder_ / std::to_string(at);
            std::error_code ignored;
            std::filesystem::create_directory(place, ignored);
            const std::string paths[] = {(place / "base").string(), (place / "ours").string(), (place / "theirs").string()};
            const std::string_view texts[] = {triples[at].base, triples[at].ours, triples[at].theirs};
            bool written = true;
            for (std::size_t text = 0; text < 3; ++text) {
                std::ofstream out(paths[text], std::ios::binary | std::ios::trunc);
                out.write(texts[text].data(), static_cast<std::streamsize>(texts[text].size()));
                written = written && out.good();
            }
            children.push_back(written ? start({"git", "merge-file", "-p", paths[1], paths[0], paths[2]}) : Child{});
        }
        std::vector<std::optional<Result>> results;
        for (Child& child : children) {
            int status = 0;
            auto text = finish(child, &status);
            // Its exit code is the number of conflicts (at most 127); a failure is negative, so 255.
            if (!text || !WIFEXITED(status) || WEXITSTATUS(status) > 127) {
                results.emplace_back();
            } else {
                results.push_back(Result{WEXITSTATUS(status) == 0, std::move(*text)});
            }
        }
        return results;
    }

private:
    struct Child {
        pid_t pid = -1;
        int out = -1;  // the read end of its standard output
    };

    // A command started with its standard output in a pipe and its standard error dropped.
    Child start(const std::vector<std::string>& arguments) const {
        int pipe[2];
        if (folder_.empty() || ::pipe2(pipe, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& variable : environment_) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            ::close(pipe[0]);
            return {};
        }
        return {pid, pipe[0]};
    }

    // All the child writes, once it has ended; nothing where it never started.
    static std::optional<std::string> finish(Child& child, int* status = nullptr) {
        if (child.pid < 0) return std::nullopt;
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(child.out, buffer, sizeof buffer);
            if (got > 0) {
                out.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(child.out);
        int waited = 0;
        while (::waitpid(child.pid, &waited, 0) < 0) {
            if (errno != EINTR) return std::nullopt;
        }
        if (status) *status = waited;
        return out;
    }

    std::filesystem::path folder_;
    std::vector<std::string> environment_;
    bool available_ = false;
};

}  // namespace inkslate::test
