/*
 * Checks in a bare SELECT that an empty string_view parameter binds as zero-length text, not as
 * SQL NULL.
 */
#include "db/sql.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

using StatementBind = StoreTest;

TEST_F(StatementBind, AnEmptyViewWithoutStorageBindsTheEmptyTextNotNull)
{
    Statement& s = store().prepared("SELECT ?1 IS NULL, length(?1)");
    s.bind(1, std::string_view {});
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_int(0), 0);
    EXPECT_EQ(s.column_int(1), 0);
}
