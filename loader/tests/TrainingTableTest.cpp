// The TrainingTable's layout, bounds and resetting.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/testing/LoaderCases.h"

namespace kelvorn::loader {
namespace {

using testsupport::Elements;

TEST(TrainingTable, LaysOutColumnsFastestAndChecksBounds) {
    TrainingTable table;
    EXPECT_FALSE(table.Exists());
    EXPECT_TRUE(table.Elements().empty());
    // Before any Reset the table has no cells, so even the first valid position, (1, 1), throws.
    EXPECT_THROW(table.At(1, 1), std::out_of_range);

    table.Reset(3, 2);
    ASSERT_TRUE(table.Exists());
    table.At(1, 1) = 11;
    table.At(3, 1) = 31;
    table.At(2, 2) = 22;
    EXPECT_EQ(table.Columns(), 3);
    EXPECT_EQ(table.Rows(), 2);
    // Elements run row by row with columns counted from 1: (3, 1) lands at index 2 and (2, 2) at 1
    // * 3 + 1 = 4, with untouched cells zero.
    EXPECT_EQ(Elements(table), (std::vector<double>{11, 0, 31, 0, 22, 0}));
    EXPECT_THROW(table.At(4, 1), std::out_of_range);
    EXPECT_THROW(table.At(1, 3), std::out_of_range);
    // Index 0 must throw too, since it would otherwise fall just before the first element.
    EXPECT_THROW(table.At(0, 1), std::out_of_range);

    table.Reset(2, 3);  // same element count: the old values must not survive
    EXPECT_EQ(Elements(table), std::vector<double>(6, 0.0));
}

}  // namespace
}  // namespace kelvorn::loader
