/*
 * Checks the desktop entry that starts the application at login, from quoting a single argument to
 * writing and removing the file. The entry file itself is the only state: isEnabled reads it again
 * on each call, so edits made behind the object's back count at once.
 */
#include "app/shell/settings/LoginItem.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QTemporaryDir>

namespace inkslate {
namespace {

// Spaces and reserved characters put the argument in double quotes. Inside them $, a backtick and
// a quote each get two backslashes in front, and one backslash becomes four, because the entry's
// string escaping and the Exec quoting both apply. A percent sign is doubled even without quotes,
// since a single one starts a field code.
TEST(LoginItemTest, ExecArgumentsRoundTripThroughQuoting) {
    struct Case {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"/usr/bin/inkslate", "/usr/bin/inkslate"},
        {"/home/a b/inkslate", R"("/home/a b/inkslate")"},
        {"/opt/$HOME`x`/in\"k", R"("/opt/\\$HOME\\`x\\`/in\\"k")"},
        {"/opt/100%/inkslate", "/opt/100%%/inkslate"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/semi;colon", R"("/opt/semi;colon")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string quoted = LoginItem::quoteExecArgument(c.argument);
        EXPECT_EQ(quoted, c.quoted);
        // Parsing must undo the quoting exactly and still split off the flag that follows.
        EXPECT_EQ(LoginItem::parseExec(quoted + " --login-item"),
                  (std::vector<std::string>{c.argument, "--login-item"}));
    }
}

TEST(LoginItemTest, EnabledMeansOurEntryForThisExecutableAndNotHidden) {
    QTemporaryDir folder;
    std::filesystem::path root = folder.path().toStdString();
    std::filesystem::path exe = root / "my apps" / "inkslate";
    // Neither the autostart folder nor the entry exists yet, so enable has to create both.
    LoginItem item(root / "autostart" / "inkslate.desktop", exe);
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.enable());
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(item.desktopFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"" + exe.string() + "\" --login-item\n"), std::string::npos);

    // The same entry seen from another executable counts as disabled, since its Exec line names a
    // different program.
    EXPECT_FALSE(LoginItem(item.desktopFile(), root / "other").isEnabled());
    // The Exec line still matches, so only the appended Hidden key can turn the entry off.
    std::ofstream(item.desktopFile(), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(std::filesystem::exists(item.desktopFile()));
    EXPECT_TRUE(item.disable());  // already gone
}

TEST(LoginItemTest, UnwritableFolderIsAnError) {
    QTemporaryDir folder;
    // A plain file takes the folder's name, so the folder cannot be created. The error text has to
    // name the path.
    std::filesystem::path blocker = std::filesystem::path(folder.path().toStdString()) / "autostart";
    std::ofstream(blocker) << "a file where the folder should be";
    LoginItem item(blocker / "inkslate.desktop", "/usr/bin/inkslate");
    auto result = item.enable();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().describe().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace inkslate
