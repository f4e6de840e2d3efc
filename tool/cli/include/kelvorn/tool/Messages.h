#pragma once
// The programs' messages on standard error.

#include <ostream>
#include <string>

#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {

// The program's messages on standard error, each a line of its own.
class Messages {
public:
    explicit Messages(std::ostream& err, const char* program = SearchProgramName) : Err_(err), Program_(program) {}
    void Say(const std::string& text) { Err_ << Program_ << ": " << Indented(text) << '\n'; }

private:
    // Later lines of a message are indented under its first.
    static std::string Indented(const std::string& message) {
        std::string text;
        for (const char c : message) {
            text += c;
            if (c == '\n') text += "  ";
        }
        return text;
    }
    std::ostream& Err_;
    const char* Program_;
};

}  // namespace kelvorn::tool
