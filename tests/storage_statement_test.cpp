/*
 * Checks that binding an empty string_view stores empty text, so the setting reads back as "" and
 * not as its default.
 */
#include "support/store_fixture.h"

using StatementBinding = StoreTest;

TEST_F(StatementBinding, AnEmptyViewBindsTheEmptyTextNotNull)
{
    Statement& insert = store().prepared("INSERT INTO setting(key,value) VALUES('empty',?1)");
    insert.bind(1, std::string_view {});
    ASSERT_TRUE(insert.run()) << insert.error();
    EXPECT_EQ(store().setting_or("empty", "default"), "");
}
