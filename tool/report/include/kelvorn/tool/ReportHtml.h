#pragma once
// The report of a batch search as one self-contained HTML page: its chart library, script, style and
// data are all inside it, so it opens from the file in any browser with no network.

#include <string>

#include "kelvorn/tool/ReportData.h"

namespace kelvorn::tool {

// The page for the data. Throws std::invalid_argument for an exhaustive part whose vectors do not
// have the sizes ReportExhaustive states.
std::string ReportHtml(const ReportData& data);

}  // namespace kelvorn::tool
