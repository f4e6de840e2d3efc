#pragma once
// The option table of each program: every option once, with what it takes, its help and how it is
// bound to its field; and the program's description, examples, exit statuses and file formats. The
// parser, --help, the man page and the tools guide's tables are all made from it.

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kelvorn::tool::options {

// One option (or positional) of a program.
struct Entry {
    std::string Names;  // as CLI11 takes them: "-s,--seed"; a positional by its name alone: "DATA"
    std::string Value;  // what it takes ("N", "FILE"); empty for a flag
    std::string Help;   // one line: --help's, the guide's and the man page's
    // Adds the option to the parser, bound to its field.
    std::function<void(CLI::App& app, const Entry& entry)> Bind;
    std::string Default = {};  // what holds without the option ("required" for a positional that must be given)
    std::string Shown = {};    // how the guide and the man page name it, where not by Names ("FILE...")
};

// The help line of an entry: its help, and its default where it has one.
std::string HelpLine(const Entry& entry);

struct ExitStatus {
    std::string Status;  // "0", "130, 143"
    std::string Meaning;
};

// A file the program writes or reads, for the man page.
struct FileFormat {
    std::string Title;                    // "The log (--log)"
    std::vector<std::string> Paragraphs;  // plain text
};

struct Program {
    std::string Name;         // "kelvorn-search", "kelvorn-search merge"
    std::string Summary;      // the man page's one line
    std::string Usage;        // after the name: "[OPTIONS] DATA"
    std::string Description;  // --help's paragraphs, lines of at most 100 columns
    std::vector<std::string> Examples;
    std::vector<Entry> Options;
    std::vector<ExitStatus> ExitStatuses;
    std::vector<FileFormat> Formats;
};

// --help's text before the options: the description, the examples and the exit statuses.
std::string HelpText(const Program& program);
// The man page of a program and its subcommands (the first is the program), in roff.
std::string ManPageOf(const std::vector<Program>& programs, const std::string& version);
// The program's options as a Markdown table, between the tools guide's markers.
std::string GuideTableOf(const Program& program);

}  // namespace kelvorn::tool::options
