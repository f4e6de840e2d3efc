#pragma once
// Training files and what loading them gives, shared by the tests of the file line source, of the
// parsing core and of the load; and the elements of a table as a list.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kelvorn/loader/LoadFailure.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::testsupport {

// Neurons before a load.
inline constexpr std::int16_t Untouched = -7;

// The table's elements, row after row.
inline std::vector<double> Elements(const loader::TrainingTable& table) {
    return std::vector<double>(table.Elements().begin(), table.Elements().end());
}

// A first line of n commas ("0,0,...,0").
inline std::string Commas(int n) {
    std::string line = "0";
    for (int i = 0; i < n; ++i) line += ",0";
    return line;
}

// A file's text and what its load gives.
struct FileCase {
    std::string Name;
    std::string Contents;
    loader::LoadFailure Failure;  // None: the load succeeds
    std::int16_t Neurons;
    std::int32_t Columns;           // C + 1; 0 when no table is made
    std::int32_t Rows;
    std::vector<double> Elements;  // row after row; empty to skip the comparison
    std::int32_t Line = 0;          // where a failure is reported
    std::int32_t Field = 0;
};
inline void PrintTo(const FileCase& c, std::ostream* out) { *out << c.Name; }

inline std::vector<FileCase> FileCases() {
    using loader::LoadFailure;
    std::vector<FileCase> cases = {
        {"two commas give three columns and a spare", "1,2,3\n4,5,6\n", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"one column reads only the first field later", "7\n8,9\n", LoadFailure::None, 1, 2, 2,
         {7, 0, 8, 0}},
        {"spaces around fields", "  1 ,  2  ,3   \n 4,5 , 6", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"a short row repeats its last field", "1,2,3\n5,6\n9\n", LoadFailure::None, 3, 4, 3,
         {1, 2, 3, 0, 5, 6, 6, 0, 9, 9, 9, 0}},
        {"a long row's extra fields are not read", "1,2,3\n5,6,7,8,x\n", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 5, 6, 7, 0}},
        {"CR LF line ends", "1,2\r\n3,4\r\n", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"LF line ends", "1,2\n3,4\n", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"CR line ends", "1,2\r3,4\r", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"mixed line ends and no final one", "1\r\n2\n3\r4", LoadFailure::None, 1, 2, 4,
         {1, 0, 2, 0, 3, 0, 4, 0}},
        {"negative, signed and exponent fields", "-1.5,+2,3e2\n", LoadFailure::None, 3, 4, 1,
         {-1.5, 2, 300, 0}},
        {"two line ends at the end", "1,2\n3,4\n\n", LoadFailure::NotANumber, 2, 3, 3,
         {1, 2, 0, 3, 4, 0, 0, 0, 0}, 3, 1},
        {"an empty middle line", "1,2\n\n3,4\n", LoadFailure::NotANumber, 2, 3, 3,
         {1, 2, 0, 0, 0, 0, 0, 0, 0}, 2, 1},
        {"a line of spaces", "1,2\n   \n", LoadFailure::NotANumber, 2, 3, 2, {1, 2, 0, 0, 0, 0}, 2,
         1},
        {"two commas in a row", "1,2,3\n4,,6\n", LoadFailure::NotANumber, 3, 4, 2,
         {1, 2, 3, 0, 4, 0, 0, 0}, 2, 2},
        {"a comma that ends a short line", "1,2,3\n4,5,\n", LoadFailure::NotANumber, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 0, 0}, 2, 3},
        {"a header line", "a,b,c\n1,2,3\n", LoadFailure::NotANumber, 3, 4, 2,
         std::vector<double>(8, 0.0), 1, 1},
        {"nan", "1,2\n3,nan\n", LoadFailure::NotANumber, 2, 3, 2, {1, 2, 0, 3, 0, 0}, 2, 2},
        {"infinity", "1,-inf\n", LoadFailure::NotANumber, 2, 3, 1, {1, 0, 0}, 1, 2},
        {"a number too large for a double", "1e999,1\n", LoadFailure::NotANumber, 2, 3, 1,
         {0, 0, 0}, 1, 1},
        {"a tab is not trimmed", "1,\t2\n", LoadFailure::NotANumber, 2, 3, 1, {1, 0, 0}, 1, 2},
        {"only a line end", "\n", LoadFailure::NotANumber, 1, 2, 1, {0, 0}, 1, 1},
        {"an empty file", "", LoadFailure::EmptyFile, Untouched, 0, 0, {}, 1, 0},
        // A spreadsheet program's byte-order mark is not data; anywhere but first it is no number.
        {"a byte-order mark first", "\xEF\xBB\xBF" "0.5,1\n2,3\n", LoadFailure::None, 2, 3, 2,
         {0.5, 1, 0, 2, 3, 0}},
        {"only a byte-order mark", "\xEF\xBB\xBF", LoadFailure::EmptyFile, Untouched, 0, 0, {}, 1, 0},
        {"a byte-order mark on the second line", "1,2\n\xEF\xBB\xBF" "3,4\n", LoadFailure::NotANumber, 2,
         3, 2, {1, 2, 0, 0, 0, 0}, 2, 1},
    };

    // Comma positions count in the text not yet split; the limit is 32,766.
    const std::string below = std::string(32764, ' ') + "1,2";  // comma at 32,766
    const std::string at = std::string(32765, ' ') + "1,2";     // comma at 32,767
    cases.push_back({"first line comma at position 32,766", below + "\n", LoadFailure::None, 2, 3, 1,
                     {1, 2, 0}});
    cases.push_back({"first line comma at position 32,767", at + "\n", LoadFailure::Overflow, Untouched,
                     0, 0, {}, 1, 1});
    cases.push_back({"fill comma at position 32,767", "5,6\n" + at + "\n", LoadFailure::Overflow, 2, 3,
                     2, {5, 6, 0, 0, 0, 0}, 2, 1});
    cases.push_back({"spaces after a comma do not count towards the position",
                     "1," + std::string(40000, ' ') + "2,3\n", LoadFailure::None, 3, 4, 1, {1, 2, 3, 0}});
    // C + 1 must fit 16 bits: 32,765 commas are the most.
    std::vector<double> widest(32767, 0.0);
    cases.push_back({"32,765 commas", Commas(32765) + "\n", LoadFailure::None, 32766, 32767, 1, widest});
    cases.push_back({"32,766 commas", Commas(32766) + "\n", LoadFailure::Overflow, Untouched, 0, 0, {}, 1,
                     0});
    return cases;
}

}  // namespace kelvorn::testsupport
