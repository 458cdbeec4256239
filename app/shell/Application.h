#pragma once

namespace inkslate {

// The program: one instance per data directory, the note window, the hot key, and an orderly
// shut-down on quit and on SIGTERM, SIGINT or SIGHUP. Options: "--login-item" (started by
// the session's autostart entry: the window stays hidden until summoned) and an address (the
// browser handing a sign-in back, passed to the running instance). Answers the exit status.
int runApplication(int argc, char** argv);

}  // namespace inkslate
