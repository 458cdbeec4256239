/*
 * Checks how typed settings sit on top of a JSON defaults file: what is read when a value is
 * missing or has the wrong type, what reaches the disk, and which assignments emit a change
 * signal. Each test works in its own temporary folder. Where a stored value matters, the test
 * opens a second UserDefaults on the same path, so that it sees the file and not the first
 * object's memory.
 */
#include "app/shell/settings/AppSettings.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // The "cfg" folder does not exist at first. Tests that store a value without calling writeFile
    // therefore also rely on saving to create it.
    std::filesystem::path file() const { return std::filesystem::path(folder.path().toStdString()) / "cfg" / "defaults.json"; }
    void writeFile(const std::string& bytes) {
        std::filesystem::create_directories(file().parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a UserDefaults opens the file.
        std::ofstream(file()) << bytes;
    }
    QTemporaryDir folder;
};

TEST_F(AppSettingsTest, EmptyDefaultsFallBack) {
    // The variable stays set for the rest of the process, so each test that checks the fallback
    // directory sets it for itself.
    qputenv("XDG_DATA_HOME", "/xdg/data");
    UserDefaults defaults(file());
    AppSettings settings(defaults);
    EXPECT_FALSE(settings.isAlwaysOnTop());
    EXPECT_FALSE(settings.lastSeenVersion());
    EXPECT_EQ(settings.palette(), Palette::yellow);
    EXPECT_EQ(settings.dataDirectory(), std::filesystem::path("/xdg/data/Inkslate"));
    EXPECT_FALSE(std::filesystem::exists(file()));  // reading writes nothing
}

// Each value falls back by itself when it has the wrong type or an unknown name. A root that is
// not an object, or text that is not JSON, behaves like an empty file.
TEST_F(AppSettingsTest, StoredValuesAreReadAndIllTypedOnesFallBack) {
    struct Case {
        const char* json;
        bool onTop;
        std::optional<std::string> version;
        Palette palette;
    } cases[] = {
        {R"({"isAlwaysOnTop":true,"lastSeenVersion":"1.2","palette":"blue"})", true, "1.2", Palette::blue},
        {R"({"isAlwaysOnTop":"yes","lastSeenVersion":3,"palette":"Yellow"})", false, std::nullopt, Palette::yellow},
        {R"({"palette":"teal"})", false, std::nullopt, Palette::yellow},
        {R"([1,2])", false, std::nullopt, Palette::yellow},
        {"not json", false, std::nullopt, Palette::yellow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        // Built inside the loop, after the file is rewritten, so that each case is read afresh.
        UserDefaults defaults(file());
        AppSettings settings(defaults);
        EXPECT_EQ(settings.isAlwaysOnTop(), c.onTop);
        EXPECT_EQ(settings.lastSeenVersion(), c.version);
        EXPECT_EQ(settings.palette(), c.palette);
    }
}

TEST_F(AppSettingsTest, UnknownPaletteStaysStoredUntilSet) {
    writeFile(R"({"palette":"teal"})");
    UserDefaults defaults(file());
    AppSettings settings(defaults);
    // Saving another setting rewrites the file. The unknown "teal" must survive that, although
    // palette() reports the fallback for it.
    settings.setAlwaysOnTop(true);
    EXPECT_EQ(UserDefaults(file()).stringValue("palette"), "teal");
    settings.setPalette(Palette::yellow);
    EXPECT_EQ(UserDefaults(file()).stringValue("palette"), "yellow");
}

TEST_F(AppSettingsTest, EveryAssignmentWritesOnlyChangesNotify) {
    UserDefaults defaults(file());
    AppSettings settings(defaults);
    QSignalSpy palette(&settings, &AppSettings::paletteChanged);
    QSignalSpy onTop(&settings, &AppSettings::alwaysOnTopChanged);

    // Yellow is already the effective value through the fallback, so no signal is due, yet the
    // explicit choice is still written to the file.
    settings.setPalette(Palette::yellow);
    EXPECT_EQ(palette.count(), 0);
    EXPECT_EQ(UserDefaults(file()).stringValue("palette"), "yellow");
    settings.setPalette(Palette::gray);
    EXPECT_EQ(palette.count(), 1);

    settings.setAlwaysOnTop(!settings.isAlwaysOnTop());
    EXPECT_EQ(onTop.count(), 1);
    EXPECT_TRUE(UserDefaults(file()).boolValue("isAlwaysOnTop"));

    settings.setLastSeenVersion("2.0");
    EXPECT_EQ(UserDefaults(file()).stringValue("lastSeenVersion"), "2.0");
    // Clearing the version leaves null when the key is read back, and the palette stored earlier
    // stays.
    settings.setLastSeenVersion(std::nullopt);
    EXPECT_TRUE(UserDefaults(file()).value("lastSeenVersion").is_null());
    EXPECT_EQ(UserDefaults(file()).stringValue("palette"), "gray");  // other keys kept
}

// A stored directory counts only if it is an absolute path. A tilde is not expanded, so "~/notes"
// is relative and falls back just like an empty string or a number.
TEST_F(AppSettingsTest, DataDirectoryMustBeAbsolute) {
    qputenv("XDG_DATA_HOME", "/xdg/data");
    struct Case {
        nlohmann::json stored;
        std::filesystem::path expected;
    } cases[] = {
        {"/srv/notes", "/srv/notes"},
        {"", "/xdg/data/Inkslate"},
        {"notes", "/xdg/data/Inkslate"},
        {"~/notes", "/xdg/data/Inkslate"},
        {42, "/xdg/data/Inkslate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // The cases share one file, and each set replaces the value left by the case before.
        UserDefaults defaults(file());
        (void)defaults.set("InkslateDataDirectory", c.stored);
        EXPECT_EQ(AppSettings(defaults).dataDirectory(), c.expected);
    }
}

TEST_F(AppSettingsTest, VersionWithoutBuildValueIsZero) {
    // A null pointer and an empty string both count as having no version.
    EXPECT_EQ(AppSettings::versionOrDefault(nullptr), "0.0.0");
    EXPECT_EQ(AppSettings::versionOrDefault(""), "0.0.0");
    EXPECT_EQ(AppSettings::versionOrDefault("1.4"), "1.4");
}

TEST_F(AppSettingsTest, UnwritableDefaultsFolderReportsFailure) {
    writeFile("{}");
    // A regular file stands where the parent folder should be, so creating the folder fails
    // whatever rights the user running the tests has.
    std::filesystem::path blocked = file().parent_path() / "blocked";
    std::ofstream(blocked) << "a file, not a folder";
    UserDefaults defaults(blocked / "defaults.json");
    EXPECT_FALSE(defaults.set("palette", "blue"));
    EXPECT_EQ(defaults.stringValue("palette"), "blue");  // kept in memory for this run
}

}  // namespace
}  // namespace inkslate
