#pragma once

#include <string>
#include <utility>
#include <vector>

namespace inkslate::server {

// The sign-in page's HTML: a form of an account name and a password, plain HTML and one style
// sheet in the page, no script and nothing fetched from elsewhere. Readable on a phone and in
// dark mode, usable from the keyboard.
class SignInPage {
public:
    struct Form {
        std::string action;  // where the form posts
        std::vector<std::pair<std::string, std::string>> carried;  // the authorization request
        std::string formToken;
        std::string name;     // the name tried before, kept in its field
        std::string failure;  // shown above the form when not empty
    };

    static std::string form(const Form& content);
    // A page that only tells something (a sign-in link that is not valid).
    static std::string notice(const std::string& title, const std::string& message);
    // The Content-Security-Policy of both: only the page's own style sheet, forms posted to the
    // service itself (and the redirect of a sign-in to the application), never in a frame.
    static std::string contentSecurityPolicy(const std::string& callbackScheme);

    static std::string escaped(const std::string& text);
};

}  // namespace inkslate::server
