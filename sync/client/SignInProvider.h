#pragma once

namespace inkslate {

// Whom the user signs in with, as far as the words the user sees go: Google's own endpoints,
// or another OpenID provider (the sync service's own, say), whose texts never name Google.
enum class SignInProvider { google, other };

}  // namespace inkslate
