// The real executable in a real X server with a window manager: the window maps, the global
// hot key hides and summons it, a second launch shows it, and a terminated session keeps the
// typing. Runs under WithWindowManager.sh; every wait polls observable state with a generous
// deadline, so a loaded machine is slower but not flaky.
#include "core/notes/NoteStore.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/account/KeychainTokenStore.h"
#include "platform/Uuid.h"
#include "platform/VirtualScheduler.h"
#include "sync/client/GoogleOAuth.h"
#include "tests/app/window/AtSpiClient.h"
#include "tests/app/window/WindowPinger.h"
#include "tests/support/FakeGoogleOAuth.h"
#include "tests/support/RealSyncService.h"
#include "tests/support/MegabyteMarkdown.h"

extern char** environ;

namespace inkslate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto deadline = 90s;
constexpr xcb_keysym_t keysymControl = 0xffe3, keysymShift = 0xffe1;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until the condition holds or the deadline passes; answers whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit = deadline) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The X server as a window manager's client sees it: properties of the root and of windows,
// and synthetic keyboard input through XTEST.
class Display {
public:
    Display() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Display() { xcb_disconnect(connection_); }

    bool isOpen() const { return !xcb_connection_has_error(connection_); }
    xcb_window_t root() const { return root_; }
    xcb_connection_t* connection() const { return connection_; }

    xcb_atom_t atom(const char* name) {
        auto reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* property) {
        auto reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(property), XCB_ATOM_ANY, 0, 4096), nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    bool isViewable(xcb_window_t window) {
        auto reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    xcb_window_t inputFocus() {
        auto reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return focus;
    }

    // The managed windows whose _NET_WM_PID is the process, in the order they were managed.
    std::vector<xcb_window_t> clientsOf(pid_t pid) {
        std::vector<xcb_window_t> windows;
        for (std::uint32_t window : cardinals(root_, "_NET_CLIENT_LIST")) {
            auto owner = cardinals(window, "_NET_WM_PID");
            if (!owner.empty() && owner[0] == static_cast<std::uint32_t>(pid)) windows.push_back(window);
        }
        return windows;
    }
    std::optional<xcb_window_t> clientOf(pid_t pid) {
        auto windows = clientsOf(pid);
        return windows.empty() ? std::nullopt : std::optional<xcb_window_t>(windows.front());
    }

    // The window's pixels (32 bits each, blue first), or nothing when it cannot be read.
    std::vector<std::uint32_t> pixels(xcb_window_t window, std::uint16_t width, std::uint16_t height) {
        auto reply = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
        std::vector<std::uint32_t> image;
        if (reply && reply->depth >= 24 && xcb_get_image_data_length(reply) == width * height * 4) {
            auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
            image.assign(data, data + width * height);
        }
        std::free(reply);
        return image;
    }
    std::pair<std::uint16_t, std::uint16_t> size(xcb_window_t window) {
        auto reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        std::pair<std::uint16_t, std::uint16_t> extent{reply ? reply->width : 0, reply ? reply->height : 0};
        std::free(reply);
        return extent;
    }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        int count = setup->max_keycode - setup->min_keycode + 1;
        auto reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int code = 0; code < count && !found; ++code) {
                if (syms[code * reply->keysyms_per_keycode] == keysym)
                    found = static_cast<xcb_keycode_t>(setup->min_keycode + code);
            }
        }
        std::free(reply);
        return found;
    }

    // Presses the keys in order and releases them in reverse, as fingers would.
    void chord(const std::vector<xcb_keysym_t>& keysyms) {
        for (xcb_keysym_t sym : keysyms) fake(XCB_KEY_PRESS, sym);
        for (auto sym = keysyms.rbegin(); sym != keysyms.rend(); ++sym) fake(XCB_KEY_RELEASE, *sym);
        sync();
    }
    void type(const std::string& lowercase) {
        for (char c : lowercase) chord({static_cast<xcb_keysym_t>(c)});
    }
    // Drags with the first mouse button from one point of the window to another, in small steps
    // as a hand would.
    void drag(xcb_window_t window, int fromX, int fromY, int toX, int toY) {
        auto reply = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        const int left = reply ? reply->dst_x : 0, top = reply ? reply->dst_y : 0;
        std::free(reply);
        auto moveTo = [&](int x, int y) {
            xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                                static_cast<std::int16_t>(left + x), static_cast<std::int16_t>(top + y), 0);
            sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        };
        moveTo(fromX, fromY);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        sync();
        const int steps = 30;
        for (int step = 1; step <= steps; ++step)
            moveTo(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        sync();
    }

    // Whether some client owns the selection (for example "CLIPBOARD").
    bool hasSelectionOwner(const char* selection) {
        auto reply = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom(selection)), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
        return owned;
    }

    // Asks the window manager to raise and focus the window, as a click on it would.
    void activate(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // a request from a pager, which the window manager honours at once
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        sync();
    }

    // A round trip: every request sent before has been carried out.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // A plain window of the test's own, mapped so that it takes the top of the stack.
    xcb_window_t mapOtherWindow() {
        xcb_window_t window = xcb_generate_id(connection_);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        std::uint32_t white = screen->white_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1200, 900, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
        xcb_map_window(connection_, window);
        sync();
        return window;
    }

private:
    void fake(std::uint8_t type, xcb_keysym_t sym) {
        xcb_test_fake_input(connection_, type, keycode(sym), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

class RealWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.isOpen()) GTEST_SKIP() << "no X display: run under WithWindowManager.sh";
        ASSERT_TRUE(eventually([&] { return !display.cardinals(display.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }))
            << "no window manager came up";
        char pattern[] = "/tmp/inkslate-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* folder : {"data", "config", "run", "home"}) fs::create_directories(home / folder);
        fs::permissions(home / "run", fs::perms::owner_all);

        VirtualScheduler scheduler;
        NoteStore store(home / "data/Inkslate", scheduler);
        Uuid empty = store.currentID();
        for (const char* text : {"# Groceries\nmilk", "# Meeting\nagenda", "# Trip\nmap"}) store.appendNote(text);
        store.close(empty);
        store.flush();
    }
    void TearDown() override {
        for (pid_t pid : running) {
            // The whole group: a script's build steps too, not only the script.
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (HasFailure() && !home.empty()) std::cerr << "Application output:\n" << readFile(home / "app.log");
        std::error_code ignored;
        if (!home.empty()) fs::remove_all(home, ignored);
    }

    // Starts the program (the application by default) with the throw-away home and the given
    // variables besides.
    pid_t launch(const std::vector<std::string>& extraVariables = {}, const std::string& executable = INKSLATE_EXECUTABLE) {
        return launchIn(home, extraVariables, executable);
    }
    // As launch, with another throw-away home (its folders "data", "config", "run", "home") and
    // the given arguments.
    pid_t launchIn(const fs::path& where, const std::vector<std::string>& extraVariables = {},
                   const std::string& executable = INKSLATE_EXECUTABLE, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            std::string variable = *entry;
            for (const char* name : {"HOME=", "XDG_", "QT_QPA_PLATFORM=", "DBUS_SESSION_BUS_ADDRESS="})
                if (variable.starts_with(name)) variable.clear();
            if (!variable.empty()) variables.push_back(variable);
        }
        variables.push_back("HOME=" + (where / "home").string());
        variables.push_back("XDG_DATA_HOME=" + (where / "data").string());
        variables.push_back("XDG_CONFIG_HOME=" + (where / "config").string());
        variables.push_back("XDG_RUNTIME_DIR=" + (where / "run").string());
        variables.push_back("QT_QPA_PLATFORM=xcb");
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/inkslate-bus");
        for (const std::string& extra : extraVariables) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
            variables.push_back(extra);
        }
        std::vector<char*> environment;
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = (where / "app.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = executable;
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // A process group of its own, which TearDown ends whole.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(failed, 0) << std::strerror(failed);
        running.push_back(pid);
        return pid;
    }

    // The exit status once the process ended within the deadline; none otherwise.
    std::optional<int> exitStatus(pid_t pid) {
        int status = 0;
        bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) return std::nullopt;
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool isActive(xcb_window_t window) {
        auto active = display.cardinals(display.root(), "_NET_ACTIVE_WINDOW");
        return display.isViewable(window) && !active.empty() && active[0] == window && display.inputFocus() == window;
    }
    // Whether upper is mapped and stacked above lower.
    bool isStackedAbove(xcb_window_t upper, xcb_window_t lower) {
        auto stacking = display.cardinals(display.root(), "_NET_CLIENT_LIST_STACKING");
        auto top = std::find(stacking.begin(), stacking.end(), upper);
        auto bottom = std::find(stacking.begin(), stacking.end(), lower);
        return display.isViewable(upper) && top != stacking.end() && bottom != stacking.end() && top > bottom;
    }
    // The application's window that is not the note window, once one maps.
    std::optional<xcb_window_t> otherWindowOf(pid_t pid, xcb_window_t noteWindow) {
        std::optional<xcb_window_t> found;
        eventually([&] {
            for (xcb_window_t window : display.clientsOf(pid)) {
                if (window != noteWindow && display.isViewable(window)) found = window;
            }
            return found.has_value();
        });
        return found;
    }
    // Writes what the screen shows as a PPM picture beside the test's other output.
    void saveScreen(const std::string& name) { saveWindow(display.root(), name); }
    void saveWindow(xcb_window_t window, const std::string& name) {
        auto [width, height] = display.size(window);
        auto image = display.pixels(window, width, height);
        if (image.empty()) return;
        fs::create_directories(fs::path(INKSLATE_BINARY_DIR) / "tests/app/window");
        std::ofstream out(fs::path(INKSLATE_BINARY_DIR) / "tests/app/window" / (name + ".ppm"), std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (std::uint32_t pixel : image) {
            const char rgb[] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
            out.write(rgb, 3);
        }
    }

    bool isAboveAll(xcb_window_t window) {
        auto states = display.cardinals(window, "_NET_WM_STATE");
        xcb_atom_t above = display.atom("_NET_WM_STATE_ABOVE");
        auto stacking = display.cardinals(display.root(), "_NET_CLIENT_LIST_STACKING");
        return std::find(states.begin(), states.end(), above) != states.end() && !stacking.empty() &&
               stacking.back() == window;
    }

    // Whether the window stays mapped and focused for a second on end: long enough for the
    // application to have handled its own activation, which the window manager reports first.
    bool settlesActive(xcb_window_t window) {
        std::optional<std::chrono::steady_clock::time_point> since;
        return eventually([&] {
            if (!isActive(window)) {
                since.reset();
                return false;
            }
            if (!since) since = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - *since >= 1s;
        });
    }

    // Ctrl+Shift+D until the window shows the wanted visibility; a press the application read
    // before its activation counts as a summons, so pressing again toggles as the user would.
    bool toggleUntil(xcb_window_t window, bool visible) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (display.isViewable(window)) settlesActive(window);
            display.chord({keysymControl, keysymShift, 'd'});
            if (eventually([&] { return display.isViewable(window) == visible && (!visible || isActive(window)); }, 20s))
                return true;
        }
        return false;
    }

    std::vector<fs::path> filesContaining(const fs::path& folder, const std::string& text) {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_regular_file() && it->path().extension() == ".md" && readFile(it->path()).find(text) != std::string::npos)
                found.push_back(it->path());
        }
        return found;
    }

    Display display;
    fs::path home;
    std::vector<pid_t> running;
};

TEST_F(RealWindowTest, HotKeySecondLaunchAndTermination) {
    pid_t app = launch();
    std::optional<xcb_window_t> found;
    ASSERT_TRUE(eventually([&] { return (found = display.clientOf(app)) && display.isViewable(*found); }))
        << "the note window never mapped";
    xcb_window_t window = *found;
    ASSERT_TRUE(eventually([&] { return isActive(window); })) << "the note window never got the focus";

    ASSERT_TRUE(toggleUntil(window, false)) << "Ctrl+Shift+D did not hide the window";
    // Another window now covers the screen and has the focus; the summoned one must come above it.
    display.mapOtherWindow();
    ASSERT_TRUE(toggleUntil(window, true)) << "Ctrl+Shift+D did not show the window focused";
    EXPECT_TRUE(eventually([&] { return isAboveAll(window); })) << "the summoned window is not above the others";

    ASSERT_TRUE(toggleUntil(window, false));
    pid_t second = launch();
    EXPECT_EQ(exitStatus(second), 0) << "the second launch did not hand over and exit";
    EXPECT_TRUE(eventually([&] { return isActive(window); })) << "the second launch did not show the window";

    // Typing, then a key the window answers in a file of its own (Float on Top writes the
    // setting), so the typing was read before the signal comes.
    const std::string marker = "quokkatide";
    display.type(marker);
    display.chord({keysymControl, 0xffe9 /* Alt_L */, 'f'});
    fs::path defaults = home / "config/Inkslate/defaults.json";
    ASSERT_TRUE(eventually([&] { return readFile(defaults).find("\"isAlwaysOnTop\":true") != std::string::npos ||
                                        readFile(defaults).find("\"isAlwaysOnTop\": true") != std::string::npos; }))
        << readFile(defaults);
    ::kill(app, SIGTERM);
    EXPECT_EQ(exitStatus(app), 0);

    EXPECT_EQ(filesContaining(home / "data/Inkslate/notes", marker).size(), 1u) << "the typing is not in a note file";
    EXPECT_EQ(filesContaining(home / "data/Inkslate/Backups", marker).size(), 1u) << "no backup holds the typing";
}

// Settings opens above the note window, focused, whether the note window floats (summoned by
// the hot key) or not, and Esc and Ctrl+W close it. The desktop's dark preference, as the GTK
// settings carry it, reaches the window's colours.
TEST_F(RealWindowTest, SettingsOpensAboveTheNoteWindowInEitherAppearance) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        std::vector<std::string> desktop{"XDG_CURRENT_DESKTOP=GNOME"};
        if (dark) desktop.push_back("GTK_THEME=Adwaita:dark");
        pid_t app = launch(desktop);
        std::optional<xcb_window_t> found;
        ASSERT_TRUE(eventually([&] { return (found = display.clientOf(app)) && display.isViewable(*found); }))
            << "the note window never mapped";
        xcb_window_t window = *found;
        ASSERT_TRUE(settlesActive(window)) << "the note window never got the focus";

        // The note window's own colour, below its last line of text.
        auto [width, height] = display.size(window);
        auto image = display.pixels(window, width, height);
        ASSERT_FALSE(image.empty());
        const std::uint32_t pixel = image[(height - 12) * width + width / 2];
        const int lightness = (static_cast<int>((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff)) / 3;
        EXPECT_EQ(lightness < 128, dark) << "lightness " << lightness;

        for (bool floating : {false, true}) {
            SCOPED_TRACE(floating ? "floating" : "not floating");
            if (floating) {
                ASSERT_TRUE(toggleUntil(window, false));
                ASSERT_TRUE(toggleUntil(window, true));
                ASSERT_TRUE(eventually([&] { return isAboveAll(window); }));
            }
            for (xcb_keysym_t close : {xcb_keysym_t{0xff1b} /* Escape */, xcb_keysym_t{'w'}}) {
                display.chord({keysymControl, ','});
                std::optional<xcb_window_t> settings = otherWindowOf(app, window);
                ASSERT_TRUE(settings) << "Settings never mapped";
                EXPECT_TRUE(eventually([&] { return isStackedAbove(*settings, window); })) << "Settings is below the note window";
                EXPECT_TRUE(settlesActive(*settings)) << "Settings did not get the focus";
                if (floating && close == 0xff1b) saveScreen(std::string("settings-above-floating-note-") + (dark ? "dark" : "light"));
                if (close == 'w') {
                    display.chord({keysymControl, 'w'});
                } else {
                    display.chord({close});
                }
                EXPECT_TRUE(eventually([&] { return !display.isViewable(*settings); })) << "Settings stayed open";
                ASSERT_TRUE(settlesActive(window));
            }
        }
        ::kill(app, SIGTERM);
        EXPECT_EQ(exitStatus(app), 0);
    }
}

// A checklist line moved as a user moves it: Home, Shift+Down (the line and its line end),
// Ctrl+X, the caret to the start of a later line, Ctrl+V. The line goes in whole, with its
// check box, before that line; the note file follows.
TEST_F(RealWindowTest, ACutChecklistLinePastesAsAWholeLine) {
    fs::path file;
    {
        VirtualScheduler scheduler;
        NoteStore store(home / "data/Inkslate", scheduler);
        store.update(store.currentID(), "# Packing\n- [ ] alpha one\n- [x] bravo two\n- [ ] charlie three\n- [ ] echo five\n");
        file = store.fileURL(store.currentID());
        store.flush();
    }
    pid_t app = launch();
    std::optional<xcb_window_t> found;
    ASSERT_TRUE(eventually([&] { return (found = display.clientOf(app)) && display.isViewable(*found); }))
        << "the note window never mapped";
    ASSERT_TRUE(settlesActive(*found)) << "the note window never got the focus";

    constexpr xcb_keysym_t keyHome = 0xff50, keyDown = 0xff54;
    display.chord({keysymControl, keyHome});
    display.chord({keyDown});
    display.chord({keyDown});
    display.chord({keyHome});
    display.chord({keysymShift, keyDown});
    display.chord({keysymControl, 'x'});
    ASSERT_TRUE(eventually([&] { return readFile(file).find("bravo") == std::string::npos; }))
        << "the cut never reached the note file:\n" << readFile(file);
    display.chord({keyDown});
    display.chord({keysymControl, 'v'});
    const std::string moved = "# Packing\n- [ ] alpha one\n- [ ] charlie three\n- [x] bravo two\n- [ ] echo five\n";
    EXPECT_TRUE(eventually([&] { return readFile(file) == moved; })) << readFile(file);
    ::kill(app, SIGTERM);
    EXPECT_EQ(exitStatus(app), 0);
}

// Two computers: the real executable twice, each with its own throw-away home and data folder,
// configured at one real sync service (on the store the parameter names, behind its recording
// proxy) and one fake Google on loopback, whose ID tokens the service verifies. Each signs in as its
// user does: Settings, "Sign In" (the fake's address is not Google's), the browser (a stand-in for the desktop's
// opener whose address the test approves at the fake Google), and the browser's hand-off of
// the redirect to a second launch of the executable, which passes it to the running one. What
// is typed on one reaches the other's note file and window at the other's next pass, asked for
// with Sync Now; a tab closed on one goes to the other's trash; both quit on SIGTERM and come
// back with the same notes and order. Buttons are pressed over the accessibility bus, as a
// screen reader does. Runs on the private bus of WithSecretService.sh inside
// WithWindowManager.sh.
class TwoComputersTest : public RealWindowTest, public ::testing::WithParamInterface<test::StoreBackend> {
protected:
    static constexpr const char* clientID = "1234-abc.apps.googleusercontent.com";

    void SetUp() override {
        if (!std::getenv("INKSLATE_SECRET_SERVICE")) GTEST_SKIP() << "needs a private Secret Service";
        RealWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static int argc = 1;
        static char name[] = "app_window_tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
        accessibility = std::make_unique<AtSpiClient>();
        if (!accessibility->problem().empty()) GTEST_SKIP() << accessibility->problem();
        other = home.string() + "-b";
        for (const char* folder : {"data", "config", "run", "home"}) fs::create_directories(other / folder);
        fs::permissions(other / "run", fs::perms::owner_all);
        for (const fs::path& where : {home, other}) {
            const fs::path data = where / "data/Inkslate";
            fs::create_directories(where / "config/Inkslate");
            std::ofstream(where / "config/Inkslate/defaults.json")
                << nlohmann::json{{"InkslateDataDirectory", data.string()},
                                  {"InkslateSyncURL", service.baseURL()},
                                  {"InkslateGoogleClientID", clientID},
                                  {"InkslateGoogleAuthorizationURL", google.authorizationEndpoint()},
                                  {"InkslateGoogleTokenURL", google.tokenEndpoint()}}
                       .dump();
            // The desktop's opener, first on the application's PATH: the browser of this
            // computer, which hands the address it is asked to open to the test.
            fs::create_directories(where / "browser");
            const fs::path opener = where / "browser/xdg-open", opened = where / "browser/opened";
            std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened.string() << ".part' && mv '"
                                  << opened.string() << ".part' '" << opened.string() << "'\n";
            fs::permissions(opener, fs::perms::owner_all);
        }
    }
    void TearDown() override {
        if (HasFailure() && !other.empty()) {
            for (const auto& chunk : service.chunks(service.accountID(identity)))
                std::cerr << "chunk " << chunk.seq << " " << chunk.docId << (chunk.isSnapshot ? " snapshot" : "") << "\n";
            for (const fs::path& where : {home, other}) {
                std::cerr << where << " index: " << readFile(where / "data/Inkslate/index.json") << "\n state: "
                          << readFile(where / "data/Inkslate/sync/state.json") << "\n";
                std::error_code error;
                for (auto it = fs::recursive_directory_iterator(where / "data/Inkslate", error);
                     it != fs::recursive_directory_iterator(); it.increment(error)) {
                    if (it->is_regular_file() && it->path().extension() == ".md")
                        std::cerr << it->path() << ": " << readFile(it->path()).substr(0, 80) << "\n";
                }
            }
            std::cerr << "Second computer's output:\n" << readFile(other / "app.log");
        }
        RealWindowTest::TearDown();
        accessibility.reset();
        application.reset();
        if (other.empty()) return;
        for (const fs::path& where : {home, other}) KeychainTokenStore((where / "data/Inkslate").string()).remove();
        std::error_code ignored;
        fs::remove_all(other, ignored);
    }

    std::vector<std::string> variables(const fs::path& where, bool dark) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> variables{"DBUS_SESSION_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                                           "XDG_CURRENT_DESKTOP=GNOME",
                                           "PATH=" + (where / "browser").string() + ":" + (path ? path : "/usr/bin:/bin"),
                                           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
        if (dark) variables.push_back("GTK_THEME=Adwaita:dark");
        return variables;
    }
    // The application's note window once mapped.
    std::optional<xcb_window_t> noteWindow(pid_t app) {
        std::optional<xcb_window_t> found;
        eventually([&] { return (found = display.clientOf(app)) && display.isViewable(*found); });
        return found;
    }
    // Types into the window once it has the focus, at the end of its note (so that typing
    // never splits a word another computer typed).
    void typeInto(xcb_window_t window, const std::string& text) {
        display.activate(window);
        ASSERT_TRUE(settlesActive(window)) << "the window never got the focus";
        display.chord({keysymControl, 0xff57 /* End */});
        display.type(text);
    }
    std::size_t chunkCount() { return service.chunks(service.accountID(identity)).size(); }

    // Settings of the application, from its note window with Ctrl+comma.
    std::optional<xcb_window_t> openSettings(pid_t app, xcb_window_t window) {
        display.activate(window);
        if (!settlesActive(window)) return std::nullopt;
        display.chord({keysymControl, ','});
        auto settings = otherWindowOf(app, window);
        if (settings && !settlesActive(*settings)) return std::nullopt;
        return settings;
    }
    void closeSettings(xcb_window_t settings) {
        display.activate(settings);
        EXPECT_TRUE(settlesActive(settings)) << "Settings lost the focus";
        display.chord({0xff1b /* Escape */});
        EXPECT_TRUE(eventually([&] { return !display.isViewable(settings); })) << "Settings stayed open";
    }

    // Signs the computer in as its user does, through the redirect hand-off, with `code` as the
    // authorisation code; answers the session the application keeps in the Secret Service.
    std::optional<SyncSession> signIn(const fs::path& where, pid_t app, xcb_window_t window, const std::string& code) {
        auto settings = openSettings(app, window);
        EXPECT_TRUE(settings) << "Settings never opened";
        if (!settings) return std::nullopt;
        EXPECT_TRUE(eventually([&] { return accessibility->press(app, QStringLiteral("Sign In")); }))
            << "no \"Sign In\" to press";
        const fs::path opened = where / "browser/opened";
        EXPECT_TRUE(eventually([&] { return fs::exists(opened); })) << "the browser was never opened";
        if (!fs::exists(opened)) return std::nullopt;
        std::string address = readFile(opened);
        address.erase(address.find_last_not_of('\n') + 1);
        fs::remove(opened);
        // The user approves; Google sends the browser to the redirect, which the browser hands to
        // the desktop entry the application registered for its scheme: "inkslate <redirect>".
        const std::string redirect = google.approve(address, identity, code);
        const std::string scheme = GoogleOAuth(clientID).callbackScheme();
        const std::string entry = readFile(where / "data/applications" / ("org.corvendal.inkslate-" + scheme + ".desktop"));
        EXPECT_NE(entry.find("MimeType=x-scheme-handler/" + scheme + ";"), std::string::npos) << entry;
        const auto exec = entry.find("Exec=\""), quote = entry.find('"', exec + 6);
        std::error_code error;
        EXPECT_TRUE(exec != std::string::npos && quote != std::string::npos &&
                    fs::equivalent(entry.substr(exec + 6, quote - exec - 6), INKSLATE_EXECUTABLE, error))
            << "the registered handler does not start this executable: " << entry;
        EXPECT_EQ(exitStatus(launchIn(where, variables(where, false), INKSLATE_EXECUTABLE, {redirect})), 0)
            << "the hand-off did not pass the redirect on and exit";
        const std::string data = (where / "data/Inkslate").string();
        std::optional<SyncSession> session;
        EXPECT_TRUE(eventually([&] {
            auto stored = KeychainTokenStore(data).load();
            if (stored) session = *stored;
            return session.has_value();
        })) << "the session never reached the Secret Service";
        closeSettings(*settings);
        return session;
    }
    // The passes of the computer whose session this is, as the service saw them begin.
    std::size_t pullsOf(const SyncSession& session) {
        std::size_t count = 0;
        for (const auto& request : service.requests(test::Route::pull))
            if (request.header("Authorization") == "Bearer " + session.token) ++count;
        return count;
    }
    // Sync Now in the computer's Settings, then Settings closed once the pass has begun.
    void syncNow(pid_t app, xcb_window_t window, const SyncSession& session) {
        auto settings = openSettings(app, window);
        ASSERT_TRUE(settings) << "Settings never opened";
        const std::size_t before = pullsOf(session);
        EXPECT_TRUE(eventually([&] { return accessibility->press(app, QStringLiteral("Sync Now")); }))
            << "no \"Sync Now\" to press";
        EXPECT_TRUE(eventually([&] { return pullsOf(session) > before; })) << "Sync Now started no pass";
        closeSettings(*settings);
    }
    // Sync Now until the condition holds: the other computer's push may land just after a pass.
    bool passUntil(pid_t app, xcb_window_t window, const SyncSession& session, const std::function<bool()>& condition) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            syncNow(app, window, session);
            if (HasFatalFailure()) return false;
            if (eventually(condition, 15s)) return true;
        }
        return false;
    }
    // The window on top of the other one, then its picture.
    void shoot(xcb_window_t window, const std::string& name) {
        bool active = false;
        for (int attempt = 0; attempt < 3 && !active; ++attempt) {
            display.activate(window);
            active = settlesActive(window);
        }
        EXPECT_TRUE(active) << name;
        saveWindow(window, name);
    }
    std::vector<std::string> idsOf(const fs::path& where) {
        auto index = nlohmann::json::parse(readFile(where / "data/Inkslate/index.json"), nullptr, false);
        std::vector<std::string> ids;
        if (index.is_object() && index.contains("order") && index["order"].is_array())
            for (const auto& id : index["order"]) ids.push_back(id.is_string() ? id.get<std::string>() : "");
        return ids;
    }
    nlohmann::json syncState(const fs::path& where) {
        auto state = nlohmann::json::parse(readFile(where / "data/Inkslate/sync/state.json"), nullptr, false);
        return state.is_object() ? state : nlohmann::json::object({{"cursor", -1}});
    }
    std::string orderOf(const fs::path& where) {
        auto index = nlohmann::json::parse(readFile(where / "data/Inkslate/index.json"), nullptr, false);
        return index.is_object() && index.contains("order") ? index["order"].dump() : std::string();
    }

    // When each pull reached the service, by its Authorization header: where passes begin.
    // Declared before the service, whose threads record into it.
    std::mutex pullsMutex;
    std::vector<std::pair<std::string, WindowPinger::Clock::time_point>> pullTimes;

    void recordPullTimes() {
        service.setBeforeHandling([this](const test::RecordedRequest& request) {
            if (request.route != test::Route::pull) return;
            std::lock_guard lock(pullsMutex);
            pullTimes.emplace_back(request.header("Authorization").value_or(""), WindowPinger::Clock::now());
        });
    }
    // When the session's first pull at or after `since` reached the service.
    std::optional<WindowPinger::Clock::time_point> pullAfter(const SyncSession& session,
                                                             WindowPinger::Clock::time_point since) {
        std::lock_guard lock(pullsMutex);
        for (const auto& [authorization, time] : pullTimes)
            if (authorization == "Bearer " + session.token && time >= since) return time;
        return std::nullopt;
    }
    std::string currentTabOf(const fs::path& where) {
        auto index = nlohmann::json::parse(readFile(where / "data/Inkslate/index.json"), nullptr, false);
        return index.is_object() && index.contains("currentTab") && index["currentTab"].is_string()
                   ? index["currentTab"].get<std::string>()
                   : std::string();
    }
    // One line on stderr: the pass's wall time and the longest a ping waited within it.
    void report(const std::string& pass, WindowPinger::Clock::time_point began, WindowPinger::Clock::time_point done,
                const WindowPinger& pinger, const std::string& remark = {}) {
        using namespace std::chrono;
        const auto figures = pinger.figuresSince(began);
        std::ostringstream line;
        line << std::fixed << std::setprecision(1) << pass << ": wall " << duration<double>(done - began).count()
             << " s, longest unanswered ping " << duration<double, std::milli>(figures.longestWait).count() << " ms ("
             << figures.answered << " of " << figures.sent << " pings answered";
        if (figures.firstSent && *figures.firstSent > began)
            line << "; pinging began " << duration<double, std::milli>(*figures.firstSent - began).count()
                 << " ms into the pass";
        line << remark << ")\n";
        std::cerr << line.str();
        EXPECT_TRUE(pinger.isWorking()) << pass << ": the pinging connection failed";
        EXPECT_GT(figures.answered, 0u) << pass << ": the window answered no ping";
    }

    // Two computers signed in to one account, A on home and B on other, B with A's notes;
    // answers the note B's window shows.
    struct Pair {
        pid_t a = 0, b = 0;
        xcb_window_t windowA = XCB_WINDOW_NONE, windowB = XCB_WINDOW_NONE;
        SyncSession sessionA, sessionB;
        std::string shown;
    };
    void signInBoth(Pair& pair) {
        pair.a = launchIn(home, variables(home, false));
        auto windowA = noteWindow(pair.a);
        ASSERT_TRUE(windowA) << "A's window never mapped";
        pair.windowA = *windowA;
        auto sessionA = signIn(home, pair.a, *windowA, "code-a-that-must-stay-private");
        ASSERT_TRUE(sessionA) << "A did not sign in";
        pair.sessionA = *sessionA;
        ASSERT_TRUE(eventually([&] { return chunkCount() >= 4; })) << "A never pushed its notes";
        pair.b = launchIn(other, variables(other, false));
        auto windowB = noteWindow(pair.b);
        ASSERT_TRUE(windowB) << "B's window never mapped";
        pair.windowB = *windowB;
        auto sessionB = signIn(other, pair.b, *windowB, "code-b-that-must-stay-private");
        ASSERT_TRUE(sessionB) << "B did not sign in";
        pair.sessionB = *sessionB;
        ASSERT_TRUE(eventually([&] { return filesContaining(other / "data/Inkslate/notes", "agenda").size() == 1; }))
            << "B never received A's notes";
        pair.shown = currentTabOf(other);
        ASSERT_TRUE(fs::exists(home / "data/Inkslate/notes" / (pair.shown + ".md")) &&
                    fs::exists(other / "data/Inkslate/notes" / (pair.shown + ".md")))
            << "B's shown note " << pair.shown << " is not on both";
    }
    // The note B shows becomes text on A while A is closed; A's pass at its relaunch pushes it.
    void pushShownNoteFromA(Pair& pair, const std::string& text, const std::string& pass) {
        ::kill(pair.a, SIGTERM);
        ASSERT_EQ(exitStatus(pair.a), 0);
        const fs::path fileA = home / "data/Inkslate/notes" / (pair.shown + ".md");
        std::ofstream(fileA, std::ios::binary | std::ios::trunc) << text;
        const std::int64_t seqBefore = service.latestSeq(service.accountID(identity));
        pair.a = launchIn(home, variables(home, false));
        ASSERT_TRUE(eventually(
            [&] {
                for (const auto& chunk : service.chunks(service.accountID(identity)))
                    if (chunk.seq > seqBefore && Uuid::parse(chunk.docId) == Uuid::parse(pair.shown)) return true;
                return false;
            },
            std::chrono::minutes(5)))
            << "A never pushed " << pass;
    }
    // As above, then B's Sync Now pulls it into the note its window shows, pinged as a window
    // manager does.
    void changeShownNoteOnA(Pair& pair, const std::string& text, const std::string& pass) {
        using Clock = WindowPinger::Clock;
        ASSERT_NO_FATAL_FAILURE(pushShownNoteFromA(pair, text, pass));
        const fs::path fileB = other / "data/Inkslate/notes" / (pair.shown + ".md");
        auto settings = openSettings(pair.b, pair.windowB);
        ASSERT_TRUE(settings) << "B's Settings never opened";
        WindowPinger pinger(pair.windowB, std::chrono::milliseconds(15));
        const auto pressed = Clock::now();
        ASSERT_TRUE(eventually([&] { return accessibility->press(pair.b, QStringLiteral("Sync Now")); }))
            << "no \"Sync Now\" to press";
        ASSERT_TRUE(eventually([&] { return pullAfter(pair.sessionB, pressed).has_value(); })) << "Sync Now started no pass";
        ASSERT_TRUE(eventually([&] { return readFile(fileB) == text; }, std::chrono::minutes(5)))
            << "B's note never got " << pass;
        const auto pulledAt = Clock::now();
        std::this_thread::sleep_for(3s);
        pinger.stop(std::chrono::minutes(1));
        report(pass, *pullAfter(pair.sessionB, pressed), pulledAt, pinger);
        closeSettings(*settings);
    }
    // What the window shows of its note, as a screen reader reads it: the paragraph at the top
    // of the view, the last heading at or above it, the caret's paragraph and the caret's offset
    // in it.
    struct ShownPlace {
        std::string top;
        std::string heading;
        std::string caretParagraph;
        int caretOffset = -1;
    };
    std::optional<ShownPlace> shownPlace(pid_t app) {
        auto text = accessibility->noteText(app);
        if (!text) return std::nullopt;
        const auto topOffset = accessibility->offsetAtTopOfView(*text);
        const auto caret = accessibility->caretOffset(*text);
        if (!topOffset || !caret) return std::nullopt;
        const auto top = accessibility->paragraphAt(*text, *topOffset);
        const auto caretParagraph = accessibility->paragraphAt(*text, *caret);
        if (!top || !caretParagraph) return std::nullopt;
        // The note's headings are a few hundred characters apart.
        const auto above = accessibility->text(*text, top->second - 4000, top->second + static_cast<int>(top->first.size()));
        if (!above) return std::nullopt;
        QString heading;
        for (const QString& paragraph : QString(*above).replace(QChar(0x2029), u'\n').split(u'\n'))
            if (paragraph.startsWith(QStringLiteral("Week "))) heading = paragraph;
        return ShownPlace{top->first.toStdString(), heading.toStdString(), caretParagraph->first.toStdString(),
                          *caret - caretParagraph->second};
    }

    fs::path other;
    test::RealSyncService service{GetParam(), clientID};
    test::FakeGoogleOAuth google{clientID, &service.openId()};
    test::FakeIdentity identity{"google-ann", "ann@example.com", "Ann"};
    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<AtSpiClient> accessibility;
};

// The same on both stores: one test, since each starts a PostgreSQL cluster.
class TwoComputersStoresTest : public TwoComputersTest {};

std::string storeName(const ::testing::TestParamInfo<test::StoreBackend>& info) { return test::backendName(info.param); }
INSTANTIATE_TEST_SUITE_P(OnService, TwoComputersTest, ::testing::Values(test::StoreBackend::sqlite), storeName);
INSTANTIATE_TEST_SUITE_P(OnService, TwoComputersStoresTest,
                         ::testing::Values(test::StoreBackend::sqlite, test::StoreBackend::postgres), storeName);

TEST_P(TwoComputersStoresTest, TypingClosingAndRelaunchingReachTheOtherComputer) {
    const fs::path notesA = home / "data/Inkslate/notes", notesB = other / "data/Inkslate/notes";
    pid_t a = launchIn(home, variables(home, false));
    auto windowA = noteWindow(a);
    ASSERT_TRUE(windowA) << "A's window never mapped";
    const std::string codeA = "code-a-that-must-stay-private", codeB = "code-b-that-must-stay-private";
    auto sessionA = signIn(home, a, *windowA, codeA);
    ASSERT_TRUE(sessionA) << "A did not sign in";
    EXPECT_EQ(sessionA->user.id, service.accountID(identity));
    // A's first pass places its three notes in the account.
    ASSERT_TRUE(eventually([&] { return chunkCount() >= 4; })) << "A never pushed its notes";

    pid_t b = launchIn(other, variables(other, false));
    auto windowB = noteWindow(b);
    ASSERT_TRUE(windowB) << "B's window never mapped";
    auto sessionB = signIn(other, b, *windowB, codeB);
    ASSERT_TRUE(sessionB) << "B did not sign in";
    EXPECT_EQ(sessionB->user.id, sessionA->user.id);
    EXPECT_NE(sessionB->token, sessionA->token);
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, "agenda").size() == 1; }))
        << "B never received A's notes";
    // Neither the codes nor the sessions appear in what the applications wrote out.
    for (const fs::path& where : {home, other}) {
        const std::string output = readFile(where / "app.log");
        for (const std::string& secret : {codeA, codeB, sessionA->token, sessionB->token})
            EXPECT_EQ(output.find(secret), std::string::npos) << where << " logged a secret";
    }

    // A paragraph typed on A; A pushes 2 s after it, B pulls at the pass its Sync Now asks for.
    const std::string marker = "quokkaparagraph";
    const std::size_t before = chunkCount();
    typeInto(*windowA, marker);
    ASSERT_TRUE(eventually([&] { return filesContaining(notesA, marker).size() == 1; })) << "A never saved the typing";
    ASSERT_TRUE(eventually([&] { return chunkCount() > before; })) << "A never pushed the typing";
    ASSERT_TRUE(passUntil(b, *windowB, *sessionB, [&] { return filesContaining(notesB, marker).size() == 1; }))
        << "B's note file never got A's typing";
    shoot(*windowA, "two-computers-a-light");
    shoot(*windowB, "two-computers-b-light");

    // The last tab dragged to the front on B moves on A.
    const auto before3 = idsOf(other);
    ASSERT_EQ(before3.size(), 3u);
    const std::vector<std::string> moved{before3[2], before3[0], before3[1]};
    display.activate(*windowB);
    ASSERT_TRUE(settlesActive(*windowB));
    const auto [width, height] = display.size(*windowB);
    (void)height;
    display.drag(*windowB, width * 5 / 6, 12, width / 12, 12);
    ASSERT_TRUE(eventually([&] { return idsOf(other) == moved; })) << "the drag did not move B's tab";
    ASSERT_TRUE(passUntil(a, *windowA, *sessionA, [&] { return idsOf(home) == moved; })) << "A's tabs did not follow B's move";

    // A picture pasted on A reaches B's assets folder byte for byte and shows in B's window.
    pid_t owner = launchIn(home, variables(home, false), CLIPBOARD_OWNER);
    ASSERT_TRUE(eventually([&] { return display.hasSelectionOwner("CLIPBOARD"); })) << "nothing holds the clipboard";
    display.activate(*windowA);
    ASSERT_TRUE(settlesActive(*windowA));
    display.chord({keysymControl, 'v'});
    const fs::path assetsA = notesA / "assets", assetsB = notesB / "assets";
    auto pictures = [](const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto it = fs::directory_iterator(folder, error); it != fs::directory_iterator(); it.increment(error))
            if (it->path().extension() == ".png") found.push_back(it->path());
        return found;
    };
    ASSERT_TRUE(eventually([&] { return pictures(assetsA).size() == 1; })) << "A did not take the pasted picture";
    ::kill(owner, SIGTERM);
    exitStatus(owner);
    const fs::path picture = pictures(assetsA).front();
    ASSERT_TRUE(passUntil(b, *windowB, *sessionB, [&] {
        return fs::exists(assetsB / picture.filename()) && readFile(assetsB / picture.filename()) == readFile(picture) &&
               filesContaining(notesB, picture.filename().string()).size() == 1;
    })) << "B never received the picture and the note that shows it";
    display.activate(*windowB);
    ASSERT_TRUE(settlesActive(*windowB));
    display.chord({keysymControl, 0xff09 /* Tab */});  // the note with the picture, after the moved one
    shoot(*windowB, "two-computers-b-picture-light");

    // The note holding the typing closed on A is trashed on B.
    const fs::path typed = filesContaining(notesA, marker).front();
    const std::size_t beforeClose = chunkCount();
    display.activate(*windowA);
    ASSERT_TRUE(settlesActive(*windowA));
    display.chord({keysymControl, 'w'});
    ASSERT_TRUE(eventually([&] { return !fs::exists(typed); })) << "A did not close the tab";
    ASSERT_TRUE(eventually([&] { return chunkCount() > beforeClose; })) << "A never pushed the close";
    ASSERT_TRUE(passUntil(b, *windowB, *sessionB, [&] { return filesContaining(notesB, marker).empty(); })) << "B kept the closed note";
    EXPECT_EQ(filesContaining(other / "data/Inkslate/Trash", marker).size(), 1u) << "B's trash does not hold the closed note";

    // Both quit on SIGTERM and come back with the same notes and order.
    ::kill(a, SIGTERM);
    ::kill(b, SIGTERM);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
    const std::string orderA = orderOf(home), orderB = orderOf(other);
    EXPECT_EQ(orderA, orderB);
    EXPECT_EQ(filesContaining(notesA, "agenda").size(), 1u);
    const nlohmann::json stateA = syncState(home), stateB = syncState(other);
    EXPECT_EQ(stateA["accountID"], service.accountID(identity));
    EXPECT_EQ(stateA["appliedOrder"], nlohmann::json::parse(orderA));
    EXPECT_EQ(stateB["appliedOrder"], nlohmann::json::parse(orderB));

    a = launchIn(home, variables(home, true));
    windowA = noteWindow(a);
    b = launchIn(other, variables(other, true));
    windowB = noteWindow(b);
    ASSERT_TRUE(windowA && windowB);
    shoot(*windowA, "two-computers-a-dark");
    shoot(*windowB, "two-computers-b-dark");
    EXPECT_EQ(orderOf(home), orderA);
    EXPECT_EQ(orderOf(other), orderB);
    EXPECT_EQ(filesContaining(notesB, "agenda").size(), 1u);
    EXPECT_TRUE(filesContaining(notesB, marker).empty());
    // The relaunched computers kept their sessions and their sync state: same account, same
    // reconciled order, and nothing pulled again from the start.
    EXPECT_EQ(KeychainTokenStore((home / "data/Inkslate").string()).load(), sessionA);
    EXPECT_EQ(KeychainTokenStore((other / "data/Inkslate").string()).load(), sessionB);
    for (const auto& [where, before] : {std::pair{home, stateA}, std::pair{other, stateB}}) {
        const nlohmann::json after = syncState(where);
        EXPECT_EQ(after["accountID"], before["accountID"]);
        EXPECT_EQ(after["appliedOrder"], before["appliedOrder"]);
        EXPECT_GE(after["cursor"].get<std::int64_t>(), before["cursor"].get<std::int64_t>());
    }
    ::kill(a, SIGTERM);
    ::kill(b, SIGTERM);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
}

// Ctrl+Q, pressed in Settings while a pass sends a 1 MB note that the service holds back: the
// process ends without waiting for the service, having saved what it merged, and a launch made
// meanwhile waits for it and opens a window of its own. That launch's pass then sends the note,
// which keeps its text exactly.
TEST_P(TwoComputersTest, QuittingDuringAPassEndsAndALaunchMeanwhileOpensItsWindow) {
    using Clock = std::chrono::steady_clock;
    const fs::path notes = home / "data/Inkslate/notes";
    pid_t first = launchIn(home, variables(home, false));
    auto window = noteWindow(first);
    ASSERT_TRUE(window) << "the window never mapped";
    auto session = signIn(home, first, *window, "code-a-that-must-stay-private");
    ASSERT_TRUE(session) << "no sign-in";
    ASSERT_TRUE(eventually([&] { return chunkCount() >= 4; })) << "the notes were never pushed";
    ::kill(first, SIGTERM);
    ASSERT_EQ(exitStatus(first), 0);

    // Another editor replaces a note that the window does not show by the megabyte.
    const auto ids = idsOf(home);
    auto chosen = std::find_if(ids.begin(), ids.end(), [&](const std::string& id) { return id != currentTabOf(home); });
    ASSERT_NE(chosen, ids.end());
    const fs::path file = notes / (*chosen + ".md");
    const std::string text = test::megabyteMarkdown();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    // The service holds the pass's push until the test lets it go.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false;
    };
    auto hold = std::make_shared<Hold>();
    service.setBeforeHandling([hold](const test::RecordedRequest& request) {
        if (request.route != test::Route::prepare) return;
        std::unique_lock lock(hold->mutex);
        hold->held = true;
        hold->changed.notify_all();
        hold->changed.wait_for(lock, 150s, [&] { return hold->released; });
    });
    auto release = [hold] {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
        hold->changed.notify_all();
    };
    struct Releasing {
        std::function<void()> release;
        ~Releasing() { release(); }
    } releasing{release};

    const std::int64_t seqBefore = service.latestSeq(service.accountID(identity));
    pid_t quitting = launchIn(home, variables(home, false));
    window = noteWindow(quitting);
    ASSERT_TRUE(window) << "the relaunched window never mapped";
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(hold->mutex);
        return hold->held;
    }, 5min)) << "the pass never began to push";

    auto settings = openSettings(quitting, *window);
    ASSERT_TRUE(settings) << "Settings never opened";
    display.chord({keysymControl, 'q'});
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(300ms);
    int status = 0;
    const bool stillQuitting = ::waitpid(quitting, &status, WNOHANG) == 0;
    pid_t launched = launchIn(home, variables(home, false));
    std::optional<Clock::duration> quitTook;
    if (!stillQuitting) quitTook = Clock::now() - pressed;
    while (!quitTook && Clock::now() - pressed < 60s) {
        if (::waitpid(quitting, &status, WNOHANG) == quitting) quitTook = Clock::now() - pressed;
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(quitTook) << "Ctrl+Q did not end the process";
    std::erase(running, quitting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    {
        std::lock_guard lock(hold->mutex);
        EXPECT_FALSE(hold->released);
    }
    std::cerr << std::fixed << std::setprecision(2) << "Ctrl+Q to the end of the process: "
              << std::chrono::duration<double>(*quitTook).count() << " s; the next launch came "
              << (stillQuitting ? "while it was still quitting" : "after it had ended") << "\n";

    // The launch made meanwhile runs on its own, with a window.
    auto launchedWindow = noteWindow(launched);
    ASSERT_TRUE(launchedWindow) << "the launch made while quitting opened no window";
    EXPECT_EQ(::waitpid(launched, &status, WNOHANG), 0) << "the launch made while quitting ended";

    release();
    const auto pushed = [&] {
        for (const auto& chunk : service.chunks(service.accountID(identity)))
            if (chunk.seq > seqBefore && Uuid::parse(chunk.docId) == Uuid::parse(*chosen)) return true;
        return false;
    };
    ASSERT_TRUE(eventually(pushed, 5min)) << "the big note was never pushed";
    ::kill(launched, SIGTERM);
    EXPECT_EQ(exitStatus(launched), 0);
    EXPECT_EQ(readFile(file), text);
    EXPECT_EQ(idsOf(home), ids);
}

// Ctrl+Q while a pass applies a peer's change for minutes on the worker (each pulled page
// waits ten minutes, as a big change took to apply): the process ends at once, having written
// the keys typed just before, and a launch made meanwhile opens its window as soon as it has
// gone. That launch's pass pulls the change again, and nothing is lost or doubled.
TEST_P(TwoComputersTest, QuittingDuringAPassThatAppliesForLongEndsAtOnceAndKeepsTheTyping) {
    using Clock = std::chrono::steady_clock;
    const fs::path notesB = other / "data/Inkslate/notes";
    pid_t a = launchIn(home, variables(home, false));
    auto windowA = noteWindow(a);
    ASSERT_TRUE(windowA) << "A's window never mapped";
    ASSERT_TRUE(signIn(home, a, *windowA, "code-a-that-must-stay-private")) << "A did not sign in";
    ASSERT_TRUE(eventually([&] { return chunkCount() >= 4; })) << "A never pushed its notes";

    auto slow = variables(other, false);
    slow.push_back("INKSLATE_TEST_PAGE_APPLY_SECONDS=600");
    pid_t b = launchIn(other, slow);
    auto windowB = noteWindow(b);
    ASSERT_TRUE(windowB) << "B's window never mapped";
    ASSERT_NO_FATAL_FAILURE(typeInto(*windowB, "quokkabefore"));
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, "quokkabefore").size() == 1; })) << "B never saved the typing";
    auto session = signIn(other, b, *windowB, "code-b-that-must-stay-private");
    ASSERT_TRUE(session) << "B did not sign in";
    // B's first pass pulled A's notes and now applies them on its worker, for ten minutes.
    ASSERT_TRUE(eventually([&] { return pullsOf(*session) > 0; })) << "B's pass never pulled";
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(filesContaining(notesB, "agenda").empty()) << "B applied A's notes at once";

    ASSERT_NO_FATAL_FAILURE(typeInto(*windowB, "quokkaquit"));
    display.chord({keysymControl, 'q'});
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(300ms);
    int status = 0;
    const bool stillQuitting = ::waitpid(b, &status, WNOHANG) == 0;
    pid_t launched = launchIn(other, variables(other, false));
    std::optional<Clock::duration> quitTook;
    if (!stillQuitting) quitTook = Clock::now() - pressed;
    while (!quitTook && Clock::now() - pressed < 60s) {
        if (::waitpid(b, &status, WNOHANG) == b) quitTook = Clock::now() - pressed;
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(quitTook) << "Ctrl+Q did not end the process within a minute";
    std::erase(running, b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::cerr << std::fixed << std::setprecision(2) << "Ctrl+Q during a ten-minute apply to the end of the process: "
              << std::chrono::duration<double>(*quitTook).count() << " s; the next launch came "
              << (stillQuitting ? "while it was still quitting" : "after it had ended") << "\n";
    // Far below the worker's ten minutes, and the 30 s a launch waits for a quitting instance.
    EXPECT_LT(*quitTook, 10s);
    // The keys typed just before are on disk, in the note that holds the earlier typing.
    const auto typed = filesContaining(notesB, "quokkaquit");
    ASSERT_EQ(typed.size(), 1u) << "the keys typed before Ctrl+Q were not saved";
    EXPECT_NE(readFile(typed.front()).find("quokkabefore"), std::string::npos);

    // The launch made meanwhile runs on its own, with a window; its pass applies A's notes.
    auto launchedWindow = noteWindow(launched);
    ASSERT_TRUE(launchedWindow) << "the launch made while quitting opened no window";
    EXPECT_EQ(::waitpid(launched, &status, WNOHANG), 0) << "the launch made while quitting ended";
    EXPECT_TRUE(eventually([&] { return filesContaining(notesB, "agenda").size() == 1; }, 5min))
        << "the relaunched B never applied A's notes";
    EXPECT_EQ(filesContaining(notesB, "quokkaquit").size(), 1u);
    ::kill(launched, SIGTERM);
    ::kill(a, SIGTERM);
    EXPECT_EQ(exitStatus(launched), 0);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(filesContaining(notesB, "quokkaquit").size(), 1u);
    EXPECT_EQ(filesContaining(notesB, "agenda").size(), 1u);
}

// A 1 MB note reworded whole for some rounds, a long history on both computers. Ctrl+Q on B
// while its pass applies A's next rewording (each pulled page waits ten minutes), a line typed
// just before: B's next launch brings the rewording into the note file with the line kept, once.
// Prints the time from that launch to the arrival beside a normal pass on the same history.
TEST_P(TwoComputersTest, QuittingDuringAPassWithALongHistoryKeepsTheLineAndRelaunchesQuickly) {
    using Clock = WindowPinger::Clock;
    using std::chrono::duration;
    recordPullTimes();
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(signInBoth(pair));
    const fs::path notesB = other / "data/Inkslate/notes";
    const fs::path fileB = notesB / (pair.shown + ".md");
    // Every section's words changed from one round to the next.
    const auto reworded = [](int round) {
        static const char* const herbs[] = {"sage", "thyme", "mint", "dill"};
        static const char* const places[] = {"by the beans", "near the leeks", "under the pear"};
        std::string text = test::megabyteMarkdown();
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"basil", herbs[round % 4]},
                                       {"beside the tomatoes", places[round % 3]}})
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    };
    constexpr int rounds = 6;
    for (int round = 1; round <= rounds; ++round)
        ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, reworded(round), "Whole-text round " + std::to_string(round) +
                                                                               (round == rounds ? ", a normal pass" : "")));

    // B starts again with passes that apply slowly; its launch pass pulls A's next rewording.
    ::kill(pair.b, SIGTERM);
    ASSERT_EQ(exitStatus(pair.b), 0);
    const std::string next = reworded(rounds + 1);
    ASSERT_NO_FATAL_FAILURE(pushShownNoteFromA(pair, next, "the last rewording"));
    auto slow = variables(other, false);
    slow.push_back("INKSLATE_TEST_PAGE_APPLY_SECONDS=600");
    const auto slowLaunch = Clock::now();
    pid_t b = launchIn(other, slow);
    auto windowB = noteWindow(b);
    ASSERT_TRUE(windowB) << "B's window never mapped";
    ASSERT_TRUE(eventually([&] { return pullAfter(pair.sessionB, slowLaunch).has_value(); }, 2min)) << "B's pass never pulled";
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(readFile(fileB), reworded(rounds)) << "B applied the rewording at once";

    const std::string marker = "quokkarelaunch";
    ASSERT_NO_FATAL_FAILURE(typeInto(*windowB, marker));
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, marker).size() == 1; })) << "B never saved the line";
    display.chord({keysymControl, 'q'});
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(b, &status, WNOHANG) == b; }, 60s)) << "Ctrl+Q did not end B";
    std::erase(running, b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The relaunch: the rewording arrives and the line stays where it was typed, once.
    const auto withoutMarker = [&] {
        std::string text = readFile(fileB);
        if (const auto at = text.find(marker); at != std::string::npos) text.erase(at, marker.size());
        return text;
    };
    const auto launched = Clock::now();
    pair.b = launchIn(other, variables(other, false));
    const bool arrived = eventually([&] { return withoutMarker() == next; }, 5min);
    const auto arrival = Clock::now();
    ASSERT_TRUE(arrived) << "the relaunched B never got the rewording";
    const auto pulled = pullAfter(pair.sessionB, launched);
    ASSERT_TRUE(pulled);
    std::cerr << std::fixed << std::setprecision(1) << "Relaunch after Ctrl+Q during a pass: launch to note file "
              << duration<double>(arrival - launched).count() << " s, wall from its pull "
              << duration<double>(arrival - *pulled).count() << " s (a normal pass on this history: round " << rounds
              << " above)\n";
    EXPECT_EQ(filesContaining(notesB, marker), std::vector<fs::path>{fileB});
    auto relaunchedB = noteWindow(pair.b);
    EXPECT_TRUE(relaunchedB) << "the relaunched B opened no window";
    ::kill(pair.b, SIGTERM);
    ::kill(pair.a, SIGTERM);
    EXPECT_EQ(exitStatus(pair.b), 0);
    EXPECT_EQ(exitStatus(pair.a), 0);
    EXPECT_EQ(withoutMarker(), next);
    EXPECT_EQ(filesContaining(notesB, marker).size(), 1u);
}

// A note of about 1 MB, saved by another editor while A was closed: A's pass at its relaunch
// pushes it, B's Sync Now pulls it whole, and keys typed on B during the pull land in B's note.
// Both windows are pinged as a window manager does; each pass prints its wall time and the
// longest a ping waited for an answer, that is how long the pass kept keystrokes waiting.
TEST_P(TwoComputersTest, MegabyteNoteCrossesWhileTheWindowsAnswer) {
    using Clock = WindowPinger::Clock;
    constexpr std::chrono::milliseconds pingInterval = 15ms;
    constexpr std::chrono::minutes bigDeadline = 5min, answerDeadline = 1min;
    recordPullTimes();
    const fs::path notesA = home / "data/Inkslate/notes", notesB = other / "data/Inkslate/notes";
    pid_t a = launchIn(home, variables(home, false));
    auto windowA = noteWindow(a);
    ASSERT_TRUE(windowA) << "A's window never mapped";
    auto sessionA = signIn(home, a, *windowA, "code-a-that-must-stay-private");
    ASSERT_TRUE(sessionA) << "A did not sign in";
    ASSERT_TRUE(eventually([&] { return chunkCount() >= 4; })) << "A never pushed its notes";
    pid_t b = launchIn(other, variables(other, false));
    auto windowB = noteWindow(b);
    ASSERT_TRUE(windowB) << "B's window never mapped";
    auto sessionB = signIn(other, b, *windowB, "code-b-that-must-stay-private");
    ASSERT_TRUE(sessionB) << "B did not sign in";
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, "agenda").size() == 1; }))
        << "B never received A's notes";

    ::kill(a, SIGTERM);
    ASSERT_EQ(exitStatus(a), 0);
    // The big note is in a tab neither window shows: the figures are the passes', not a layout
    // of 1 MB, and B's typing goes to another note.
    const auto idsA = idsOf(home), idsB = idsOf(other);
    const std::string shownA = currentTabOf(home), shownB = currentTabOf(other);
    auto chosen = std::find_if(idsA.begin(), idsA.end(), [&](const std::string& id) {
        return id != shownA && id != shownB && std::find(idsB.begin(), idsB.end(), id) != idsB.end();
    });
    ASSERT_NE(chosen, idsA.end()) << orderOf(home) << " " << orderOf(other);
    const std::string id = *chosen;
    const fs::path fileA = notesA / (id + ".md"), fileB = notesB / (id + ".md");
    ASSERT_TRUE(fs::exists(fileA) && fs::exists(fileB));
    // Another editor replaces the note's few lines by the megabyte.
    const std::string text = test::megabyteMarkdown();
    std::ofstream(fileA, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(readFile(fileA), text);

    // A's pass begins at its launch: its window is pinged from the moment it maps.
    const std::int64_t seqBefore = service.latestSeq(service.accountID(identity));
    const auto launched = Clock::now();
    a = launchIn(home, variables(home, false));
    std::optional<xcb_window_t> mappedA;
    while (!((mappedA = display.clientOf(a)) && display.isViewable(*mappedA)) && Clock::now() - launched < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(mappedA) << "A's relaunched window never mapped";
    WindowPinger pingerA(*mappedA, pingInterval);
    const auto pushed = [&] {
        for (const auto& chunk : service.chunks(service.accountID(identity)))
            if (chunk.seq > seqBefore && Uuid::parse(chunk.docId) == Uuid::parse(id)) return true;
        return false;
    };
    ASSERT_TRUE(eventually(pushed, bigDeadline)) << "A never pushed the big note";
    const auto pushedAt = Clock::now();
    // What the pass does after its push (saving) follows at once: watched a few seconds more.
    std::this_thread::sleep_for(5s);
    pingerA.stop(answerDeadline);
    const auto beganA = pullAfter(*sessionA, launched);
    ASSERT_TRUE(beganA) << "A's relaunch started no pass";
    report("A push pass", *beganA, pushedAt, pingerA);

    // B: Sync Now in Settings, then keys typed into the note window while the pull runs.
    const std::string keys = "quokkakeys";
    auto settings = openSettings(b, *windowB);
    ASSERT_TRUE(settings) << "B's Settings never opened";
    WindowPinger pingerB(*windowB, pingInterval);
    const auto pressed = Clock::now();
    ASSERT_TRUE(eventually([&] { return accessibility->press(b, QStringLiteral("Sync Now")); })) << "no \"Sync Now\" to press";
    ASSERT_TRUE(eventually([&] { return pullAfter(*sessionB, pressed).has_value(); })) << "Sync Now started no pass";
    typeInto(*windowB, keys);
    const bool typedWhilePulling = readFile(fileB) != text;
    ASSERT_TRUE(eventually([&] { return readFile(fileB) == text; }, bigDeadline)) << "B's note file never held the whole text";
    const auto pulledAt = Clock::now();
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, keys).size() == 1; }, bigDeadline))
        << "the keys typed on B never reached its note";
    std::this_thread::sleep_for(5s);
    pingerB.stop(answerDeadline);
    report("B pull pass", *pullAfter(*sessionB, pressed), pulledAt, pingerB,
           typedWhilePulling ? "; keys typed while the note was still arriving" : "; keys typed after the note arrived");
    EXPECT_NE(filesContaining(notesB, keys).front(), fileB);
    closeSettings(*settings);

    // Nothing lost: both keep the whole text and the same notes, B its typing.
    ::kill(a, SIGTERM);
    ::kill(b, SIGTERM);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
    EXPECT_EQ(readFile(fileA), text);
    EXPECT_EQ(readFile(fileB), text);
    EXPECT_EQ(filesContaining(notesB, keys).size(), 1u);
    auto sorted = [](std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(sorted(idsOf(home)), sorted(idsOf(other)));
}

// The note B shows becomes 1 MB on A, then A changes one paragraph near its start while B
// shows its end: B's passes load each change into the shown text while its window answers, and
// the second leaves B's view where it was (the same picture), its caret at the end and the
// change in its undo history.
TEST_P(TwoComputersTest, ChangesToTheShownNoteKeepTheViewWhereItWas) {
    recordPullTimes();
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(signInBoth(pair));
    pid_t& a = pair.a;
    const pid_t b = pair.b;
    const xcb_window_t* windowB = &pair.windowB;
    const fs::path fileB = other / "data/Inkslate/notes" / (pair.shown + ".md");
    auto changeOnA = [&](const std::string& text, const std::string& pass) { changeShownNoteOnA(pair, text, pass); };
    std::string text = test::megabyteMarkdown();
    ASSERT_NO_FATAL_FAILURE(changeOnA(text, "B pass replacing the shown text"));

    // B's user goes to the end of the note; what the window shows there is its picture.
    display.activate(*windowB);
    ASSERT_TRUE(settlesActive(*windowB));
    display.chord({keysymControl, 0xff57 /* End */});
    const auto [width, height] = display.size(*windowB);
    std::vector<std::uint32_t> shown;
    // Still once the scrolling and a repaint are over.
    ASSERT_TRUE(eventually([&] {
        auto now = display.pixels(*windowB, width, height);
        const bool still = !now.empty() && now == shown;
        shown = std::move(now);
        return still;
    })) << "B's window never settled at the end of the note";

    // As long as it was, so that the text below it stays where it was.
    const std::size_t paragraph = text.find("water bed 2", text.size() / 10);
    text.replace(paragraph, 11, "water pot 2");
    ASSERT_NO_FATAL_FAILURE(changeOnA(text, "B pass changing one paragraph of the shown text"));
    display.activate(*windowB);
    ASSERT_TRUE(settlesActive(*windowB));
    // The view did not move: the lower three quarters of the window (the text, without the tab
    // bar) show what they showed, up to the blinking caret.
    auto changed = [&] {
        const auto now = display.pixels(*windowB, width, height);
        if (now.size() != shown.size()) return shown.size();
        std::size_t count = 0;
        for (std::size_t i = shown.size() / 4; i < shown.size(); ++i) count += now[i] != shown[i];
        return count;
    };
    std::size_t differing = changed();
    for (int look = 0; look < 5 && differing > shown.size() / 200; ++look) {
        std::this_thread::sleep_for(200ms);
        differing = std::min(differing, changed());
    }
    EXPECT_LE(differing, shown.size() / 200) << "B's view moved when the pass changed a paragraph far above it";
    saveWindow(*windowB, "two-computers-b-shown-note-changed");
    // The change is in B's undo history: undo takes it back (saved as B's own edit), redo
    // brings it again.
    display.chord({keysymControl, 'z'});
    EXPECT_TRUE(eventually([&] { return readFile(fileB).find("water pot 2") == std::string::npos; }))
        << "undo did not take back the change the pass brought";
    display.chord({keysymControl, 0xffe1 /* Shift */, 'z'});
    EXPECT_TRUE(eventually([&] { return readFile(fileB).find("water pot 2") != std::string::npos; }))
        << "redo did not bring the change again";
    display.chord({keysymControl, 0xff57 /* End */});
    const std::string keys = "quokkakeys";
    display.type(keys);
    ASSERT_TRUE(eventually([&] { return readFile(fileB).find(keys) != std::string::npos; })) << "B never saved the keys";
    const std::string saved = readFile(fileB);
    EXPECT_GT(saved.find(keys), saved.rfind("the shed a roof.")) << "the keys did not land at the end, where B's caret was";
    EXPECT_NE(saved.find("water pot 2"), std::string::npos);

    ::kill(a, SIGTERM);
    ::kill(b, SIGTERM);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
}

// B's user has the caret in a line of the note B shows when A moves that line to the top of its
// list (the list has as many lines as before): the keys B types right after its pass land in
// that line, where the window shows the caret.
TEST_P(TwoComputersTest, KeysTypedAfterAPassThatMovedTheCaretsLineLandInThatLine) {
    recordPullTimes();
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(signInBoth(pair));
    const fs::path fileB = other / "data/Inkslate/notes" / (pair.shown + ".md");
    // The caret's paragraph and its offset in it, as a screen reader reads them.
    struct Caret {
        std::string paragraph;
        int offset = -1;
    };
    const auto caretOf = [&](pid_t app) -> std::optional<Caret> {
        auto text = accessibility->noteText(app);
        const auto caret = text ? accessibility->caretOffset(*text) : std::nullopt;
        const auto paragraph = caret ? accessibility->paragraphAt(*text, *caret) : std::nullopt;
        if (!paragraph) return std::nullopt;
        return Caret{paragraph->first.toStdString(), *caret - paragraph->second};
    };
    const std::string list =
        "# Packing\n- [ ] alpha one\n- [ ] bravo two\n- [ ] charlie three\n- [ ] delta four\n- [ ] echo five\n";
    ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, list, "B pass bringing the list"));

    // B's user finds "delta" and puts the caret after it.
    display.activate(pair.windowB);
    ASSERT_TRUE(settlesActive(pair.windowB));
    display.chord({keysymControl, 'f'});
    std::this_thread::sleep_for(500ms);
    display.type("delta");
    std::optional<Caret> place;
    ASSERT_TRUE(eventually([&] { return (place = caretOf(pair.b)) && place->paragraph == "delta four"; }))
        << "the find bar never reached \"delta four\"";
    display.chord({0xff1b /* Escape */});
    display.chord({0xff53 /* Right */});
    ASSERT_TRUE(eventually([&] { return (place = caretOf(pair.b)) && place->offset == 5; }))
        << "the caret never went after \"delta\"";

    const std::string moved =
        "# Packing\n- [ ] delta four\n- [ ] alpha one\n- [ ] bravo two\n- [ ] charlie three\n- [ ] echo five\n";
    ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, moved, "B pass moving the caret's line"));
    place = caretOf(pair.b);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->paragraph, "delta four");
    EXPECT_EQ(place->offset, 5);
    display.activate(pair.windowB);
    ASSERT_TRUE(settlesActive(pair.windowB));
    display.type(" and");
    const std::string typed =
        "# Packing\n- [ ] delta and four\n- [ ] alpha one\n- [ ] bravo two\n- [ ] charlie three\n- [ ] echo five\n";
    EXPECT_TRUE(eventually([&] { return readFile(fileB) == typed; })) << "B's note holds " << readFile(fileB);

    ::kill(pair.a, SIGTERM);
    ::kill(pair.b, SIGTERM);
    EXPECT_EQ(exitStatus(pair.a), 0);
    EXPECT_EQ(exitStatus(pair.b), 0);
}

// A replaces the whole note B shows by the same note with other words in every section, while
// B's view is deep in it with the caret after a heading: at 55% of the note, two screens above its
// end, and where paragraphs are removed or added below and above, far from the place. After B's
// pass the view shows the same paragraphs (the paragraph at its top is the one it was, with A's
// words), the caret stays in its paragraph at its offset, what the window shows stays as it was
// while the layout settles above the view, and the first key lands at the caret without moving
// the view.
TEST_P(TwoComputersTest, ReplacingTheShownTextKeepsTheParagraphsInView) {
    recordPullTimes();
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(signInBoth(pair));
    const fs::path fileB = other / "data/Inkslate/notes" / (pair.shown + ".md");
    std::string text = test::megabyteMarkdown();
    ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, text, "B pass replacing the shown text"));

    // A's words in every section, some longer, some shorter: offsets drift far from where they
    // were. Each rewording undoes the one before.
    const auto replacing = [](std::vector<std::pair<std::string, std::string>> words) {
        return [words](std::string changed) {
            for (const auto& [from, to] : words) {
                for (std::size_t at = changed.find(from); at != std::string::npos; at = changed.find(from, at + to.size()))
                    changed.replace(at, from.size(), to);
            }
            return changed;
        };
    };
    const std::function<std::string(std::string)> otherWords = replacing(
        {{"basil", "rosemary"}, {"needs paint", "wants a coat"}, {"beside the tomatoes", "by the beans"},
         {"then check the soil", "then feel the soil"}});
    const std::function<std::string(std::string)> firstWords = replacing(
        {{"rosemary", "basil"}, {"wants a coat", "needs paint"}, {"by the beans", "beside the tomatoes"},
         {"then feel the soil", "then check the soil"}});
    // Paragraphs away from the reader: after the title, and the note's last two lines.
    const auto afterTitle = [](const std::string& changed) { return changed.find("\n\n") + 2; };
    const auto lastLines = [](const std::string& changed) { return changed.rfind("\nNotes:") + 1; };
    const auto unchanged = [](std::string changed) { return changed; };
    struct Row {
        const char* name;
        const char* find;  // the heading the caret goes after
        const std::function<std::string(std::string)>& words;
        std::function<std::string(std::string)> paragraphs;
    };
    const Row rows[] = {
        {"deep in the note", "week 1199", otherWords, unchanged},
        {"two screens above the end", "week 2157", firstWords, unchanged},
        {"paragraphs removed below and added above", "week 1620", otherWords,
         [&](std::string changed) {
             changed.erase(lastLines(changed));
             return changed.insert(afterTitle(changed), "A line on top.\n\nAnother.\n\n");
         }},
        {"paragraphs added below and removed above", "week 1620", firstWords,
         [&](std::string changed) {
             changed += "One more line.\n\nAnd another.\n";
             const std::size_t top = afterTitle(changed);
             return changed.erase(top, afterTitle(changed.substr(top)));
         }},
    };
    const auto [width, height] = display.size(pair.windowB);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool last = &row == std::end(rows) - 1;
        // B's user finds the heading and puts the caret after it.
        display.activate(pair.windowB);
        ASSERT_TRUE(settlesActive(pair.windowB));
        display.chord({keysymControl, 'f'});
        std::this_thread::sleep_for(500ms);
        display.type(row.find);
        const std::string heading = "Week " + std::string(row.find).substr(5);
        std::optional<ShownPlace> before;
        ASSERT_TRUE(eventually([&] { return (before = shownPlace(pair.b)) && before->caretParagraph == heading; }))
            << "the find bar never reached \"" << heading << "\"";
        display.chord({0xff1b /* Escape */});
        display.chord({0xff53 /* Right */});
        ASSERT_TRUE(eventually([&] { return (before = shownPlace(pair.b)) && before->caretOffset == static_cast<int>(heading.size()); }))
            << "the caret never went after \"" << heading << "\"";
        std::vector<std::uint32_t> picture;
        ASSERT_TRUE(eventually([&] {
            auto now = display.pixels(pair.windowB, width, height);
            const bool still = !now.empty() && now == picture;
            picture = std::move(now);
            return still;
        })) << "B's window never settled";
        before = shownPlace(pair.b);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->caretParagraph, heading);
        ASSERT_FALSE(before->heading.empty()) << "no heading above " << before->top;
        saveWindow(pair.windowB, std::string("two-computers-b-before-replacement-") + std::to_string(&row - rows));

        text = row.paragraphs(row.words(text));
        ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, text, std::string("B pass replacing the shown text, ") + row.name));

        // While the layout settles above the view, the window shows what it showed at first: the
        // lower three quarters (the text, without the tab bar), up to the blinking caret.
        display.activate(pair.windowB);
        ASSERT_TRUE(settlesActive(pair.windowB));
        const auto first = display.pixels(pair.windowB, width, height);
        ASSERT_FALSE(first.empty());
        std::size_t looks = 0, moved = 0;
        for (const auto end = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < end; ++looks) {
            const auto now = display.pixels(pair.windowB, width, height);
            std::size_t differing = 0;
            for (std::size_t i = first.size() / 4; i < first.size() && now.size() == first.size(); ++i) differing += now[i] != first[i];
            if (now.size() != first.size() || differing > first.size() / 200) {
                if (moved++ == 0) saveWindow(pair.windowB, "two-computers-b-while-settling");
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(moved, 0u) << "of " << looks << " looks at B's window while its layout settled";
        const auto after = shownPlace(pair.b);
        ASSERT_TRUE(after);
        saveWindow(pair.windowB, std::string("two-computers-b-after-replacement-") + std::to_string(&row - rows));
        std::cerr << row.name << ": top paragraph before: \"" << before->top.substr(0, 60) << "\" under \"" << before->heading
                  << "\"; after: \"" << after->top.substr(0, 60) << "\" under \"" << after->heading << "\"\nCaret paragraph before: \""
                  << before->caretParagraph << "\" at " << before->caretOffset << "; after: \"" << after->caretParagraph << "\" at "
                  << after->caretOffset << "\n";
        EXPECT_EQ(after->top, row.words(before->top)) << "the view does not show the paragraph it showed";
        EXPECT_EQ(after->heading, before->heading) << "the view does not show the section it showed";
        EXPECT_EQ(after->caretParagraph, before->caretParagraph);
        EXPECT_EQ(after->caretOffset, before->caretOffset);
        // A key typed here would be B's own text in the next row's pass.
        if (!last) continue;

        // The first key lands where the caret is shown, and the view stays.
        display.type("z");
        EXPECT_TRUE(eventually([&] { return readFile(fileB).find("## " + heading + "z\n") != std::string::npos; }))
            << "the key did not land after \"" << heading << "\"";
        const auto typed = shownPlace(pair.b);
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->top, after->top) << "the view moved at the first key";
        EXPECT_EQ(typed->heading, after->heading) << "the view moved at the first key";
        EXPECT_EQ(typed->caretParagraph, heading + "z");
    }

    ::kill(pair.a, SIGTERM);
    ::kill(pair.b, SIGTERM);
    EXPECT_EQ(exitStatus(pair.a), 0);
    EXPECT_EQ(exitStatus(pair.b), 0);
}

// Both computers show the 1 MB note. In turn one rewords it (select all, then paste the same
// note with other words in every section) and the other's Sync Now brings the rewording; in one
// round the rewording is undone and redone before the pass. Each round's figures are printed;
// after each, both hold exactly the same text, neither side's words merged nor anything doubled.
TEST_P(TwoComputersTest, RewordingBackAndForthArrivesOnTheOtherComputer) {
    using Clock = WindowPinger::Clock;
    using std::chrono::duration;
    recordPullTimes();
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(signInBoth(pair));
    const std::string base = test::megabyteMarkdown();
    ASSERT_NO_FATAL_FAILURE(changeShownNoteOnA(pair, base, "B pass bringing the 1 MB note"));
    auto relaunchedA = noteWindow(pair.a);
    ASSERT_TRUE(relaunchedA) << "A's relaunched window never mapped";
    const fs::path where[2] = {home, other};
    const pid_t apps[2] = {pair.a, pair.b};
    const xcb_window_t windows[2] = {*relaunchedA, pair.windowB};
    const SyncSession sessions[2] = {pair.sessionA, pair.sessionB};
    const char* names[2] = {"A", "B"};
    const fs::path files[2] = {home / "data/Inkslate/notes" / (pair.shown + ".md"),
                               other / "data/Inkslate/notes" / (pair.shown + ".md")};
    const std::string account = service.accountID(identity);

    // What the window shows of its note (its markup hidden), paragraph separators as line breaks.
    const auto shownText = [&](int side) {
        auto node = accessibility->noteText(apps[side]);
        auto all = node ? accessibility->text(*node, 0, std::numeric_limits<int>::max()) : std::nullopt;
        return all ? QString(*all).replace(QChar(0x2029), u'\n').toStdString() : std::string();
    };
    // Empty when the texts are the same; else where they part, and how many sections each holds.
    const auto difference = [](const std::string& got, const std::string& want) -> std::string {
        if (got == want) return {};
        const auto sections = [](const std::string& text) {
            std::size_t count = 0;
            for (std::size_t at = text.find("## Week "); at != std::string::npos; at = text.find("## Week ", at + 1)) ++count;
            return count;
        };
        const std::size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
                               got.begin();
        const std::size_t from = at < 40 ? 0 : at - 40;
        return "differs at " + std::to_string(at) + " of " + std::to_string(got.size()) + " (wanted " +
               std::to_string(want.size()) + "): \"" + got.substr(from, 100) + "\" instead of \"" + want.substr(from, 100) +
               "\"; sections " + std::to_string(sections(got)) + ", wanted " + std::to_string(sections(want));
    };
    // Each computer shows the note: Ctrl+Tab until its current tab is the note.
    for (int side = 0; side < 2; ++side) {
        for (int turn = 0; turn < 8 && currentTabOf(where[side]) != pair.shown; ++turn) {
            const std::string before = currentTabOf(where[side]);
            display.activate(windows[side]);
            ASSERT_TRUE(settlesActive(windows[side]));
            display.chord({keysymControl, 0xff09 /* Tab */});
            eventually([&] { return currentTabOf(where[side]) != before; }, 5s);
        }
        ASSERT_EQ(currentTabOf(where[side]), pair.shown) << names[side] << " does not show the note";
    }
    ASSERT_TRUE(eventually([&] { return readFile(files[0]) == base && readFile(files[1]) == base; }));
    ASSERT_TRUE(eventually([&] { return shownText(0).size() > base.size() / 2 && shownText(0) == shownText(1); }))
        << "the windows show other texts: " << difference(shownText(1), shownText(0));

    // The note with other words in every section, some longer, some shorter; without its last
    // line break, as a paste replacing the whole text leaves it.
    const auto reworded = [](std::string text, const std::vector<std::pair<std::string, std::string>>& words) {
        for (const auto& [from, to] : words)
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        if (text.ends_with('\n')) text.pop_back();
        return text;
    };
    const std::string first = reworded(base, {{"basil", "rosemary"}, {"needs paint", "wants a coat"},
                                              {"beside the tomatoes", "by the beans"}, {"then check the soil", "then feel the soil"}});
    const std::string second = reworded(base, {{"basil", "sage"}, {"the budget", "a plan"}, {"beside the tomatoes", "near the leeks"}});
    const std::string original = reworded(base, {});

    // Select all and paste the text, held on the clipboard as another note window holds what it
    // copied: its markdown under the application's own type, and as plain text.
    const auto reword = [&](int side, const std::string& text) {
        const fs::path copied = where[side] / "copied.md";
        std::ofstream(copied, std::ios::binary | std::ios::trunc) << text;
        ASSERT_TRUE(eventually([&] { return !display.hasSelectionOwner("CLIPBOARD"); })) << "the clipboard stayed held";
        const pid_t owner = launchIn(where[side], variables(where[side], false), CLIPBOARD_OWNER,
                                   {copied.string(), "org.corvendal.inkslate.markdown"});
        ASSERT_TRUE(eventually([&] { return display.hasSelectionOwner("CLIPBOARD"); })) << "nothing holds the clipboard";
        display.activate(windows[side]);
        ASSERT_TRUE(settlesActive(windows[side]));
        display.chord({keysymControl, 'a'});
        display.chord({keysymControl, 'v'});
        const bool saved = eventually([&] { return readFile(files[side]) == text; }, 2min);
        ::kill(owner, SIGTERM);
        exitStatus(owner);
        ASSERT_TRUE(saved) << names[side] << " never saved the rewording: " << difference(readFile(files[side]), text);
    };
    struct Round {
        int from;
        const std::string* text;
        bool undoAndRedo;
    };
    const std::vector<Round> rounds{{0, &first, false}, {1, &original, false}, {0, &second, false},
                                    {1, &first, true},  {0, &original, false}, {1, &second, false}};
    const std::string* current = &original;
    for (std::size_t number = 1; const Round& round : rounds) {
        const int from = round.from, to = 1 - round.from;
        const std::string& text = *round.text;
        const std::int64_t seqBefore = service.latestSeq(account);
        const auto pasted = Clock::now();
        ASSERT_NO_FATAL_FAILURE(reword(from, text));
        const auto saved = Clock::now();
        if (round.undoAndRedo) {
            display.chord({keysymControl, 'z'});
            ASSERT_TRUE(eventually([&] { return readFile(files[from]) == *current; }, 2min))
                << "undo did not take the rewording back: " << difference(readFile(files[from]), *current);
            display.chord({keysymControl, keysymShift, 'z'});
            ASSERT_TRUE(eventually([&] { return readFile(files[from]) == text; }, 2min))
                << "redo did not bring the rewording again: " << difference(readFile(files[from]), text);
        }
        // What the receiving window is to show: what the rewording window shows.
        const std::string shownOnSender = shownText(from);
        ASSERT_GT(shownOnSender.size(), base.size() / 2);
        const auto pushedNote = [&] {
            for (const auto& chunk : service.chunks(account))
                if (chunk.seq > seqBefore && Uuid::parse(chunk.docId) == Uuid::parse(pair.shown)) return true;
            return false;
        };
        ASSERT_TRUE(eventually(pushedNote, 5min)) << names[from] << " never pushed the rewording";
        const auto pushed = Clock::now();
        // Every push of the round made (an undo and redo push each): the service quiet for 3 s.
        for (std::int64_t seq = -1; seq != service.latestSeq(account);) {
            seq = service.latestSeq(account);
            std::this_thread::sleep_for(3s);
        }

        auto settings = openSettings(apps[to], windows[to]);
        ASSERT_TRUE(settings) << names[to] << "'s Settings never opened";
        const auto pressed = Clock::now();
        ASSERT_TRUE(eventually([&] { return accessibility->press(apps[to], QStringLiteral("Sync Now")); }))
            << "no \"Sync Now\" to press";
        ASSERT_TRUE(eventually([&] { return pullAfter(sessions[to], pressed).has_value(); })) << "Sync Now started no pass";
        ASSERT_TRUE(eventually([&] { return readFile(files[to]) == text; }, 10min))
            << names[to] << "'s note never got round " << number << ": " << difference(readFile(files[to]), text);
        const auto arrived = Clock::now();
        closeSettings(*settings);
        ASSERT_TRUE(eventually([&] { return shownText(to) == shownOnSender; }, 5min))
            << names[to] << "'s window never showed round " << number << ": " << difference(shownText(to), shownOnSender);
        const auto shown = Clock::now();
        std::ostringstream line;
        line << std::fixed << std::setprecision(2) << "Round " << number << " (" << names[from] << " rewords"
             << (round.undoAndRedo ? ", undoes and redoes" : "") << ", " << names[to] << " syncs): paste to saved "
             << duration<double>(saved - pasted).count() << " s, saved to pushed " << duration<double>(pushed - saved).count()
             << " s; Sync Now to note file " << duration<double>(arrived - pressed).count() << " s, to shown text "
             << duration<double>(shown - pressed).count() << " s (pass began "
             << duration<double>(*pullAfter(sessions[to], pressed) - pressed).count() << " s after the press)\n";
        std::cerr << line.str();
        // Both hold exactly the round's text: neither side's words merged, nothing doubled.
        EXPECT_EQ(difference(readFile(files[from]), text), "") << names[from] << " after round " << number;
        EXPECT_EQ(difference(shownText(from), shownOnSender), "") << names[from] << "'s window after round " << number;
        current = &text;
        ++number;
    }

    // Quitting ends at once and both keep the last rewording.
    ::kill(pair.a, SIGTERM);
    ::kill(pair.b, SIGTERM);
    EXPECT_EQ(exitStatus(pair.a), 0);
    EXPECT_EQ(exitStatus(pair.b), 0);
    for (int side = 0; side < 2; ++side) EXPECT_EQ(difference(readFile(files[side]), *current), "") << names[side];
}

// Both computers sign in through the service's own sign-in page, each as its user does:
// Settings, "Sign In", and the desktop's browser, which here is headless Chromium driven through
// Selenium (HeadlessBrowser.py, each computer's xdg-open). It types the account's name and
// password into the page, follows the page to the redirect on the application's scheme and hands
// that to the handler the application registered: a second launch of the executable, which
// passes it to the running one. Then a line typed on each reaches the other, and Sign Out ends
// both sessions at the service without a GLib warning.
class OwnSignInTest : public TwoComputersTest {
protected:
    static constexpr const char* accountName = "ann";

    void SetUp() override {
        TwoComputersTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh installs it";
        if (std::system("/usr/bin/python3 -c 'import selenium' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Python's Selenium is missing: scripts/install-deps.sh installs it";
        // A password of this run only.
        password = "pw-" + Uuid::random().string();
        ASSERT_NO_FATAL_FAILURE(setUpService());
        for (const fs::path& where : {home, other}) {
            nlohmann::json defaults = settings;
            defaults["InkslateDataDirectory"] = (where / "data/Inkslate").string();
            std::ofstream(where / "config/Inkslate/defaults.json", std::ios::trunc) << defaults.dump();
            const fs::path opener = where / "browser/xdg-open";
            fs::copy_file(fs::path(INKSLATE_SOURCE_DIR) / "tests/app/window/HeadlessBrowser.py", opener,
                          fs::copy_options::overwrite_existing);
            fs::permissions(opener, fs::perms::owner_all);
            const fs::path account = where / "browser/ACCOUNT";
            std::ofstream(account) << nlohmann::json{{"name", accountName}, {"password", password}}.dump();
            fs::permissions(account, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    void TearDown() override {
        if (HasFailure() && !other.empty())
            for (const fs::path& where : {home, other})
                std::cerr << where << " browser:\n" << readFile(where / "browser/log");
        TwoComputersTest::TearDown();
    }

    // As the one who runs the service sets it up: `inkslate-sync-server account add NAME` on the
    // service's database, the password on standard input, then `inkslate-sync-server settings`
    // for the settings file the application needs.
    void setUpService() {
        const std::string flags = " --data-folder '" + service.running().dataFolder().string() + "' --public-url '" +
                                  service.baseURL() + "'";
        FILE* add = ::popen((std::string(INKSLATE_SYNC_SERVER) + " account add " + accountName + flags + " >/dev/null")
                                .c_str(),
                            "w");
        ASSERT_NE(add, nullptr);
        std::fputs((password + "\n").c_str(), add);
        ASSERT_EQ(::pclose(add), 0) << "account add failed";
        FILE* printed = ::popen((std::string(INKSLATE_SYNC_SERVER) + " settings" + flags).c_str(), "r");
        ASSERT_NE(printed, nullptr);
        std::string text;
        for (char buffer[512]; std::fgets(buffer, sizeof buffer, printed);) text += buffer;
        ASSERT_EQ(::pclose(printed), 0) << "settings failed";
        settings = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(settings.is_object()) << text;
        ASSERT_TRUE(settings.contains("InkslateGoogleAuthorizationURL")) << text;
    }

    // Settings, "Sign In", and the browser does the rest; answers the session the application
    // keeps in the Secret Service.
    std::optional<SyncSession> signInOnPage(const fs::path& where, pid_t app, xcb_window_t window) {
        auto settingsWindow = openSettings(app, window);
        EXPECT_TRUE(settingsWindow) << "Settings never opened";
        if (!settingsWindow) return std::nullopt;
        EXPECT_TRUE(eventually([&] { return accessibility->press(app, QStringLiteral("Sign In")); }))
            << "no \"Sign In\" to press";
        const std::string data = (where / "data/Inkslate").string();
        std::optional<SyncSession> session;
        // Chromium starts, loads and posts the page: minutes on a loaded machine.
        EXPECT_TRUE(eventually(
            [&] {
                auto stored = KeychainTokenStore(data).load();
                if (stored) session = *stored;
                return session.has_value();
            },
            std::chrono::minutes(4)))
            << "the session never reached the Secret Service";
        closeSettings(*settingsWindow);
        return session;
    }
    // Settings, "Sign Out": the session ends at the service and leaves the Secret Service.
    void signOut(const fs::path& where, pid_t app, xcb_window_t window, const SyncSession& session) {
        auto settingsWindow = openSettings(app, window);
        ASSERT_TRUE(settingsWindow) << "Settings never opened";
        EXPECT_TRUE(eventually([&] { return accessibility->press(app, QStringLiteral("Sign Out")); }))
            << "no \"Sign Out\" to press";
        EXPECT_TRUE(eventually([&] { return !service.isSessionOpen(session.token); })) << "the session stayed open";
        EXPECT_TRUE(eventually([&] { return !KeychainTokenStore((where / "data/Inkslate").string()).load(); }))
            << "the session stayed in the Secret Service";
        closeSettings(*settingsWindow);
    }
    std::size_t chunksOf(const SyncSession& session) { return service.chunks(session.user.id).size(); }

    std::string password;
    nlohmann::json settings;
};

INSTANTIATE_TEST_SUITE_P(OnService, OwnSignInTest, ::testing::Values(test::StoreBackend::sqlite), storeName);

TEST_P(OwnSignInTest, BothComputersSignInOnTheServicesPageAndALineCrossesEachWay) {
    const fs::path notesA = home / "data/Inkslate/notes", notesB = other / "data/Inkslate/notes";
    pid_t a = launchIn(home, variables(home, false));
    auto windowA = noteWindow(a);
    ASSERT_TRUE(windowA) << "A's window never mapped";
    auto sessionA = signInOnPage(home, a, *windowA);
    ASSERT_TRUE(sessionA) << "A did not sign in";
    ASSERT_TRUE(eventually([&] { return chunksOf(*sessionA) >= 4; })) << "A never pushed its notes";

    pid_t b = launchIn(other, variables(other, false));
    auto windowB = noteWindow(b);
    ASSERT_TRUE(windowB) << "B's window never mapped";
    auto sessionB = signInOnPage(other, b, *windowB);
    ASSERT_TRUE(sessionB) << "B did not sign in";
    EXPECT_EQ(sessionB->user.id, sessionA->user.id);
    EXPECT_NE(sessionB->token, sessionA->token);
    ASSERT_TRUE(eventually([&] { return filesContaining(notesB, "agenda").size() == 1; }))
        << "B never received A's notes";

    // A line typed on A reaches B, and one typed on B reaches A.
    const std::string fromA = "wombatline", fromB = "numbatline";
    std::size_t before = chunksOf(*sessionA);
    typeInto(*windowA, fromA);
    ASSERT_TRUE(eventually([&] { return chunksOf(*sessionA) > before; })) << "A never pushed its typing";
    ASSERT_TRUE(passUntil(b, *windowB, *sessionB, [&] { return filesContaining(notesB, fromA).size() == 1; }))
        << "B's note never got A's typing";
    before = chunksOf(*sessionB);
    typeInto(*windowB, fromB);
    ASSERT_TRUE(eventually([&] { return chunksOf(*sessionB) > before; })) << "B never pushed its typing";
    ASSERT_TRUE(passUntil(a, *windowA, *sessionA, [&] { return filesContaining(notesA, fromB).size() == 1; }))
        << "A's note never got B's typing";

    ASSERT_NO_FATAL_FAILURE(signOut(home, a, *windowA, *sessionA));
    ASSERT_NO_FATAL_FAILURE(signOut(other, b, *windowB, *sessionB));
    ::kill(a, SIGTERM);
    ::kill(b, SIGTERM);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
    // Nothing secret was written out, and GLib had nothing to warn of.
    for (const fs::path& where : {home, other}) {
        const std::string output = readFile(where / "app.log") + readFile(where / "browser/log");
        for (const std::string& secret : {password, sessionA->token, sessionB->token})
            EXPECT_EQ(output.find(secret), std::string::npos) << where << " wrote out a secret";
        EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << where << ": " << output;
    }
}

// The README's run command, as a new user types it, on a build folder that is already built.
class RunCommandTest : public RealWindowTest {};

TEST_F(RunCommandTest, StartsTheApplicationWhichEndsCleanlyOnTerminate) {
    // The script checks the packages, configures and re-checks the build before it becomes the
    // application (exec), so the window belongs to the process started here.
    pid_t app = launch({"INKSLATE_BUILD_DIR=" INKSLATE_BINARY_DIR}, INKSLATE_SOURCE_DIR "/scripts/run.sh");
    std::optional<xcb_window_t> found;
    bool ended = false;
    ASSERT_TRUE(eventually([&] {
        ended = ::waitpid(app, nullptr, WNOHANG) == app;
        return ended || ((found = display.clientOf(app)) && display.isViewable(*found));
    }, 5min)) << "the note window never mapped";
    if (ended) std::erase(running, app);
    ASSERT_FALSE(ended) << "the run command ended before the window mapped";
    ::kill(app, SIGTERM);
    EXPECT_EQ(exitStatus(app), 0);
}

}  // namespace
}  // namespace inkslate
