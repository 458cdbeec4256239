/*
 * Checks keyboard shortcuts in their forms: the stored JSON, X11 key codes with modifier masks,
 * and Qt key combinations. HotKey converts between them, and GlobalHotKey loads and saves one
 * under a name. The last test needs a machine without an X server and is skipped elsewhere.
 */
#include "app/shell/system/HotKey.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <xcb/xproto.h>

#include "app/shell/system/GlobalHotKey.h"
#include "app/shell/system/X11Desktop.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

TEST(HotKeyTest, StoredFormRoundTripsAndRejectsOtherShapes) {
    HotKey key = HotKey::toggleWindowDefault();
    // 768 is 512 for Shift plus 256 for Command, the Carbon modifier bits.
    EXPECT_EQ(key.toJson(), nlohmann::json::parse(R"({"carbonKeyCode":2,"carbonModifiers":768})"));
    // The two optionals mean different things. An empty outer one says the JSON could not be read,
    // while an empty inner one says the shortcut was switched off, which is stored as false.
    EXPECT_EQ(HotKey::fromJson(key.toJson()), std::optional<std::optional<HotKey>>(key));
    EXPECT_EQ(HotKey::fromJson(false), std::optional<std::optional<HotKey>>(std::optional<HotKey>{}));
    for (const char* bad : {"null", "true", "\"ctrl+d\"", R"({"carbonKeyCode":-1,"carbonModifiers":0})",
                            R"({"carbonKeyCode":2})"})
        EXPECT_FALSE(HotKey::fromJson(nlohmann::json::parse(bad))) << bad;
}

// Command becomes Control on X11, so Carbon's own Control has to move to Mod4, and Option becomes
// Mod1. Key code 2 with Command and Shift thus gives code 40 with Control and Shift. Each case is
// also converted back, so no two of these modifiers may share a mask.
TEST(HotKeyTest, PositionsAndModifiersMapToX11) {
    struct Case {
        HotKey key;
        std::uint8_t code;
        std::uint16_t mods;
    } cases[] = {
        {HotKey::toggleWindowDefault(), 40, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},
        {{0x31, HotKey::optionKey}, 65, XCB_MOD_MASK_1},
        {{0x7C, HotKey::controlKey | HotKey::cmdKey}, 114, XCB_MOD_MASK_4 | XCB_MOD_MASK_CONTROL},
        {{0x12, HotKey::cmdKey}, 10, XCB_MOD_MASK_CONTROL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.x11KeyCode(), c.code);
        EXPECT_EQ(c.key.x11Modifiers(), c.mods);
        EXPECT_EQ(HotKey::fromX11(c.code, c.mods), c.key);
    }
    // A key code without an X11 counterpart gives no value.
    EXPECT_FALSE((HotKey{0x7F, HotKey::cmdKey}).x11KeyCode());
    EXPECT_EQ(HotKey::fromKeyCombination(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_D)),
              HotKey::toggleWindowDefault());
    // Shift alone is not enough for a shortcut, as Shift+D is just how a capital D is typed.
    EXPECT_FALSE(HotKey::fromKeyCombination(QKeyCombination(Qt::ShiftModifier, Qt::Key_D)));
    EXPECT_EQ(HotKey::toggleWindowDefault().keySequence(), QKeySequence("Ctrl+Shift+D"));
}

TEST(GlobalHotKeyTest, WithoutX11ItSaysSoAndStillStoresTheChoice) {
    if (X11Desktop::isAvailable()) GTEST_SKIP() << "runs without an X server";
    QTemporaryDir folder;
    UserDefaults defaults(std::filesystem::path(folder.path().toStdString()) / "d.json");
    GlobalHotKey hotKey("toggleWindow", HotKey::toggleWindowDefault(), defaults);
    EXPECT_EQ(hotKey.key(), HotKey::toggleWindowDefault());
    EXPECT_NE(hotKey.problem().find("X11"), std::string::npos);
    // Switching off is stored as false instead of removing the entry. A missing entry means the
    // default, so the second object below would otherwise come up with Ctrl+Shift+D again.
    hotKey.setKey(std::nullopt);
    EXPECT_EQ(defaults.value("KeyboardShortcuts_toggleWindow"), nlohmann::json(false));
    EXPECT_FALSE(GlobalHotKey("toggleWindow", HotKey::toggleWindowDefault(), defaults).key());
}

}  // namespace
}  // namespace inkslate
