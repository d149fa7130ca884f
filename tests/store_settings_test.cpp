/*
 * Checks the store's settings layer: parsing of integer text, the numeric and flag readers with
 * their fallbacks, plain read, write and delete of key-value pairs, all-or-nothing batch writes,
 * and encrypted secret values. SettingsTest cases use the store pointer supplied by
 * StorePointerTest. Some cases also read the setting table directly with query_int and query_text
 * to see what was actually stored. Each table-driven case writes a value, or deletes the key for
 * the absent case, before reading it, so the outcome never depends on the previous case.
 */
#include "base/integers.h"
#include "db/store.h"
#include "support/store_fixture.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

class SettingsTest : public StorePointerTest { };

}

TEST(SettingInteger, AcceptsAnOptionalSignAndDigitsOnly)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Text just past either int64 limit gives nullopt rather than wrapping or saturating. Leading
    // zeros are accepted. Whitespace, decimals, exponents, hex prefixes and a bare or doubled sign
    // are rejected.
    const Case cases[] = {
        { "0", 0 }, { "120", 120 }, { "+120", 120 }, { "-5", -5 }, { "007", 7 }, { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", std::nullopt }, { "-9223372036854775809", std::nullopt },
        { "99999999999999999999", std::nullopt }, { "", std::nullopt }, { "+", std::nullopt }, { "-", std::nullopt },
        { "+-1", std::nullopt }, { "--1", std::nullopt }, { " 120", std::nullopt }, { "120 ", std::nullopt },
        { "12 0", std::nullopt }, { "1.5", std::nullopt }, { "1e3", std::nullopt }, { "0x10", std::nullopt },
        { "abc", std::nullopt }, { "\xd9\xa1\xd9\xa2", std::nullopt }, // Arabic-Indic digits are not ASCII digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_setting_integer(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(SettingsTest, NumericReadersFallBackAndClamp)
{
    struct Case {
        const char* key;
        std::optional<const char*> stored;
        std::int64_t expected;
    };
    // Idle seconds fall back to 300 when missing or unparseable, but pass 0 and negatives through
    // unchanged. The increment falls back to 1 for missing, unparseable, zero or negative text and
    // is capped at 60, so "90" reads as 60 while the int64 minimum reads as 1.
    const Case cases[] = {
        { "idle_secs", std::nullopt, 300 },
        { "idle_secs", "+120", 120 },
        { "idle_secs", " 120", 300 },
        { "idle_secs", "abc", 300 },
        { "idle_secs", "", 300 },
        { "idle_secs", "0", 0 },
        { "idle_secs", "-5", -5 },
        { "increment", std::nullopt, 1 },
        { "increment", "15", 15 },
        { "increment", "0", 1 },
        { "increment", "-3", 1 },
        { "increment", "90", 60 },
        { "increment", "60", 60 },
        { "increment", "", 1 },
        { "increment", "x", 1 },
        { "increment", "-9223372036854775808", 1 },
    };
    for (const Case& c : cases) {
        // Deleting the key for the nullopt case forces the default path even when an earlier case
        // stored a value under the same key.
        if (c.stored)
            ASSERT_TRUE(store->set_setting(c.key, *c.stored));
        else
            ASSERT_TRUE(store->delete_setting(c.key));
        const std::int64_t read
            = std::string_view(c.key) == "idle_secs" ? store->idle_threshold_seconds() : store->rounding_minutes();
        EXPECT_EQ(read, c.expected) << c.key << " = " << c.stored.value_or("(none)");
    }
}

TEST_F(SettingsTest, FlagsAreOnOnlyForExactlyOne)
{
    struct Case {
        std::optional<const char*> stored;
        bool on;
    };
    // Only the exact text "1" turns a flag on; "true", "01" and "1 " all read as off, as does a
    // missing key.
    const Case cases[] = {
        { std::nullopt, false },
        { "1", true },
        { "0", false },
        { "true", false },
        { "01", false },
        { "1 ", false },
        { "", false },
    };
    for (const Case& c : cases) {
        // Both keys receive the same stored value, so one case table checks strict_mode and
        // is_paused together.
        for (const char* key : { "allowlist_mode", "paused" }) {
            if (c.stored)
                ASSERT_TRUE(store->set_setting(key, *c.stored));
            else
                ASSERT_TRUE(store->delete_setting(key));
        }
        EXPECT_EQ(store->strict_mode(), c.on) << c.stored.value_or("(none)");
        EXPECT_EQ(store->is_paused(), c.on) << c.stored.value_or("(none)");
    }
}

TEST_F(SettingsTest, ValuesReadBackAndAnEmptyValueIsNotTheDefault)
{
    EXPECT_EQ(store->setting_or("cal_choice", "unset"), "unset");
    ASSERT_TRUE(store->set_setting("cal_choice", ""));
    // A stored empty string is returned as is; the fallback applies only when the key is absent.
    EXPECT_EQ(store->setting_or("cal_choice", "unset"), "");

    ASSERT_TRUE(store->set_setting("theme_mode", "light"));
    ASSERT_TRUE(store->set_setting("theme_mode", "custom"));
    EXPECT_EQ(store->setting_or("theme_mode", "dark"), "custom");
    // Writing an existing key replaces its row instead of adding a second one.
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM setting WHERE key='theme_mode'"), 1);

    ASSERT_TRUE(store->delete_setting("theme_mode"));
    // After deletion the fallback is returned again.
    EXPECT_EQ(store->setting_or("theme_mode", "dark"), "dark");

    // Keys and values are data, never SQL.
    const std::string odd = "x'); DROP TABLE setting; --";
    ASSERT_TRUE(store->set_setting(odd, odd));
    EXPECT_EQ(store->setting_or(odd, ""), odd);
}

TEST_F(SettingsTest, SettingsThatBelongTogetherAreWrittenAllOrNone)
{
    ASSERT_TRUE(store->set_settings({ { "cal_choice", "desktop" }, { "show_calendar", "1" } }));
    EXPECT_EQ(store->setting_or("cal_choice", ""), "desktop");
    EXPECT_EQ(store->setting_or("show_calendar", ""), "1");

    // The second write is refused after the first one went through: the first is taken back.
    {
        // RefusedWrites makes the update of the show_calendar row fail while `shown` is alive.
        // cal_choice was already changed earlier in the same call, so reading "desktop" back
        // proves that earlier change was rolled back.
        RefusedWrites shown(*store, { { "UPDATE", "setting", "NEW.key='show_calendar'" } });
        auto refused = store->set_settings({ { "cal_choice", "none" }, { "show_calendar", "0" } });
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("disk says no"), std::string::npos) << refused.error();
        EXPECT_EQ(store->setting_or("cal_choice", ""), "desktop");
        EXPECT_EQ(store->setting_or("show_calendar", ""), "1");
    }

    // No transaction is left open behind it.
    ASSERT_TRUE(store->set_settings({ { "cal_choice", "none" }, { "show_calendar", "0" } }));
    EXPECT_EQ(store->setting_or("cal_choice", ""), "none");
    EXPECT_EQ(store->setting_or("show_calendar", ""), "0");
}

TEST_F(SettingsTest, SecretSettingsAreStoredEncrypted)
{
    EXPECT_EQ(store->secret_setting("brief_openai_key"), "");

    const std::string key = "sk-proj-0123456789abcdef";
    ASSERT_TRUE(store->set_secret_setting("brief_openai_key", key));
    const std::string first = query_text(*store, "SELECT value FROM setting WHERE key='brief_openai_key'");
    ASSERT_TRUE(store->set_secret_setting("brief_openai_key", key));
    const std::string second = query_text(*store, "SELECT value FROM setting WHERE key='brief_openai_key'");
    // The plaintext must not appear in the column.
    EXPECT_EQ(first.find("sk-proj"), std::string::npos);
    // The stored length depends only on the key length: a 24-character key gives 2 * (24 + 28) =
    // 104 characters.
    EXPECT_EQ(first.size(), 2 * (key.size() + 28));
    // Two writes of the same key produce different stored text, so encryption is not
    // deterministic.
    EXPECT_NE(first, second);
    EXPECT_EQ(std::string_view(store->secret_setting("brief_openai_key")), key);

    // A value that does not decrypt (written by hand, or under a lost key) reads as empty.
    ASSERT_TRUE(store->set_setting("brief_openai_key", "sk-plain"));
    EXPECT_EQ(store->secret_setting("brief_openai_key"), "");

    // An empty secret is stored as an empty value, not as ciphertext.
    ASSERT_TRUE(store->set_secret_setting("brief_openai_key", ""));
    EXPECT_EQ(query_text(*store, "SELECT value FROM setting WHERE key='brief_openai_key'"), "");

    ASSERT_TRUE(store->set_secret_setting("brief_openai_key", key));
    ASSERT_TRUE(store->delete_setting("brief_openai_key"));
    EXPECT_EQ(store->secret_setting("brief_openai_key"), "");
    // Deleting a secret removes its row entirely rather than leaving an empty value.
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM setting WHERE key='brief_openai_key'"), 0);
}
