#pragma once
// The report page's assets, embedded at build time (tool/report/ReportAssets.cmake).

#include <string_view>

namespace kelvorn::tool::report {

// The chart library as one script that defines the global `vega` (View, parse).
std::string_view ChartLibrary();
// The script that draws the page's charts from its embedded data.
std::string_view PageScript();
// The page's style sheet.
std::string_view PageStyle();

}  // namespace kelvorn::tool::report
