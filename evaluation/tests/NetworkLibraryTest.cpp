// The library's view of the TrainingTable and its 1-based element access.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kelvorn/evaluation/NetworkLibrary.h"

namespace {

using kelvorn::evaluation::Element;
using kelvorn::evaluation::LibraryTable;
using kelvorn::loader::TrainingTable;

TEST(LibraryTable, SharesTheTablesElementsColumnsFastest) {
    TrainingTable table;
    EXPECT_EQ(LibraryTable(table).elements, nullptr);

    table.Reset(3, 2);
    table.At(1, 1) = 11;
    table.At(3, 1) = 31;
    table.At(2, 2) = 22;
    const tavro_table view = LibraryTable(table);
    EXPECT_EQ(view.columns, 3);
    EXPECT_EQ(view.rows, 2);
    EXPECT_EQ(std::vector<double>(view.elements, view.elements + 6),
              (std::vector<double>{11, 0, 31, 0, 22, 0}));

    // Element reads and writes the same element as the table's own numbering.
    EXPECT_EQ(Element(view, 3, 1), 31);
    Element(view, 1, 2) = 12;
    EXPECT_EQ(table.At(1, 2), 12);
    EXPECT_THROW(Element(view, 4, 1), std::out_of_range);
    EXPECT_THROW(Element(view, 1, 3), std::out_of_range);
    EXPECT_THROW(Element(view, 0, 1), std::out_of_range);
    TrainingTable none;
    EXPECT_THROW(Element(LibraryTable(none), 1, 1), std::out_of_range);
}

}  // namespace
