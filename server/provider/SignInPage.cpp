/*
 * Builds the sign-in page and the notice page as strings, together with the
 * Content-Security-Policy they are served under. form() and notice() put together a body from
 * escaped pieces and pass it to page(), which adds the frame and the style sheet. The policy
 * allows that style sheet by its hash alone, so the page and the policy both have to take it from
 * the same constant.
 */
#include "server/provider/SignInPage.h"

#include <openssl/evp.h>

namespace inkslate::server {

namespace {

// The hash covers every byte between the style tags, including the line break this text starts
// with. Wrapping it in extra white space in page(), or adding a style attribute elsewhere, would
// make browsers ignore the style.
constexpr const char* styleSheet = R"(
:root { color-scheme: light dark; --text: #1d1d1f; --muted: #5f6368; --back: #f5f5f7; --card: #ffffff;
  --line: #c7c7cc; --accent: #1a61d6; --on-accent: #ffffff; --failure: #b3261e; }
@media (prefers-color-scheme: dark) {
  :root { --text: #f2f2f7; --muted: #a1a1a6; --back: #1c1c1e; --card: #2c2c2e; --line: #48484a;
    --accent: #5e9bff; --on-accent: #0b0b0c; --failure: #ff8a80; }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: var(--back); color: var(--text); font: 16px/1.5 system-ui, sans-serif; }
main { width: 100%; max-width: 24rem; margin: 1rem; padding: 1.5rem; background: var(--card);
  border: 1px solid var(--line); border-radius: 12px; }
h1 { font-size: 1.4rem; margin: 0 0 1rem; }
p { margin: 0 0 1rem; color: var(--muted); }
label { display: block; margin: 0 0 0.25rem; font-weight: 600; }
input[type=text], input[type=password] { width: 100%; margin: 0 0 1rem; padding: 0.6rem 0.7rem;
  font: inherit; color: var(--text); background: var(--back); border: 1px solid var(--line); border-radius: 8px; }
input:focus-visible, button:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
button { width: 100%; padding: 0.7rem; font: inherit; font-weight: 600; color: var(--on-accent);
  background: var(--accent); border: 0; border-radius: 8px; cursor: pointer; }
.failure { color: var(--failure); font-weight: 600; }
)";

// 'sha256-<base64 of the digest>', the style sheet's hash as a Content-Security-Policy names it.
std::string styleHash() {
    // Worked out once per process, as the text never changes.
    static const std::string hash = [] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const std::string text(styleSheet);
        EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
        // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero: the
        // 32-byte digest becomes 44 characters and the zero. The returned length leaves the zero
        // out.
        unsigned char encoded[2 * EVP_MAX_MD_SIZE];
        const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
        return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
    }();
    return hash;
}

// The title is escaped here, but the body goes in as HTML, so callers must escape every value they
// put into it.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"same-origin\">\n<title>" +
           SignInPage::escaped(title) + "</title>\n<style>" + styleSheet + "</style>\n</head>\n<body>\n<main>\n" + body +
           "</main>\n</body>\n</html>\n";
}

}  // namespace

// Both kinds of quote are replaced along with the angle brackets and the ampersand, so the result
// fits in text and in quoted attribute values. The input is read once, so entities written here
// are not escaped again, but text that was already escaped comes out escaped twice.
std::string SignInPage::escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string SignInPage::form(const Form& content) {
    std::string body = "<h1>Sign in to Inkslate</h1>\n";
    if (content.failure.empty())
        body += "<p>Sign in with the account the person who runs this sync service made for you.</p>\n";
    else
        body += "<p class=\"failure\" role=\"alert\" id=\"failure\">" + escaped(content.failure) + "</p>\n";
    body += "<form method=\"post\" action=\"" + escaped(content.action) + "\">\n";
    // The request travels in hidden fields and comes back with the post, so the form itself
    // carries it from one attempt to the next.
    for (const auto& [name, value] : content.carried)
        body += "<input type=\"hidden\" name=\"" + escaped(name) + "\" value=\"" + escaped(value) + "\">\n";
    body += "<input type=\"hidden\" name=\"form_token\" value=\"" + escaped(content.formToken) + "\">\n";
    // Exactly one field gets the focus: the password when a name is already filled in, otherwise
    // the name. After a failed attempt only the password has to be typed again, as it is never
    // written back into the page.
    const bool nameKnown = !content.name.empty();
    // The maxlength repeats AccountName::maxLength as a literal, so the two have to be changed
    // together.
    body += "<label for=\"username\">Account name</label>\n"
            "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" autocapitalize=\"none\" "
            "spellcheck=\"false\" required maxlength=\"64\" value=\"" +
            escaped(content.name) + "\"" + (nameKnown ? "" : " autofocus") + ">\n";
    body += "<label for=\"password\">Password</label>\n"
            "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required "
            "maxlength=\"1024\"" +
            std::string(nameKnown ? " autofocus" : "") + ">\n";
    body += "<button type=\"submit\">Sign in</button>\n</form>\n";
    return page("Sign in to Inkslate", body);
}

std::string SignInPage::notice(const std::string& title, const std::string& message) {
    return page(title, "<h1>" + escaped(title) + "</h1>\n<p role=\"alert\">" + escaped(message) + "</p>\n");
}

std::string SignInPage::contentSecurityPolicy(const std::string& callbackScheme) {
    // The scheme comes without its colon, which is added here: "com.example.app" gives
    // "form-action 'self' com.example.app:". Browsers may apply form-action to the redirect that
    // follows a post too, so without the scheme the way back to the application could be blocked.
    // The scheme goes in unescaped.
    return "default-src 'none'; style-src " + styleHash() + "; form-action 'self' " + callbackScheme +
           ":; frame-ancestors 'none'; base-uri 'none'";
}

}  // namespace inkslate::server
