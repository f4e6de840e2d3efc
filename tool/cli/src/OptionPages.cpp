// The pages made from the option tables: --help's text, the man page and the guide's tables.

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "OptionTable.h"

namespace kelvorn::tool::options {
namespace {

// Cuts at each comma, so "-s,--seed" gives two names. An empty text gives none, and a comma at the
// end adds no empty name.
std::vector<std::string> Split(const std::string& names) {
    std::vector<std::string> parts;
    std::istringstream in(names);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

// How the guide and the man page name an entry: "-s", "--seed", or its positional's name.
std::vector<std::string> ShownNames(const Entry& entry) {
    // A Shown name is taken whole, so the merge's positional can be bound as "FILE" and still be
    // printed as "FILE...".
    return entry.Shown.empty() ? Split(entry.Names) : std::vector<std::string>{entry.Shown};
}

// Text for roff within a line: backslashes and minus signs written as roff's.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each character is looked at once, so the backslashes added here are not escaped again:
        // "--seed" becomes "\-\-seed".
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// Lines of text for roff, none taken for a request.
std::string Roff(const std::string& text) {
    std::string lines;
    // Escaping comes before the guard below, whose own backslash must reach roff as it is.
    std::istringstream in(Escaped(text));
    for (std::string line; std::getline(in, line);) {
        // Roff reads a line that starts with a dot or an apostrophe as a request; the zero-width
        // \& in front keeps it text.
        if (!line.empty() && (line.front() == '.' || line.front() == '\'')) line = "\\&" + line;
        // A last line without a newline gets one too, so a caller can append the next request
        // directly.
        lines += line + "\n";
    }
    return lines;
}

// The description's paragraphs, one roff paragraph each.
std::string RoffParagraphs(const std::string& text) {
    std::string out, paragraph;
    std::istringstream in(text);
    const auto flush = [&] {
        // Without this test, blank lines in a row would leave empty paragraphs.
        if (!paragraph.empty()) out += ".PP\n" + Roff(paragraph);
        paragraph.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) flush();
        else paragraph += line + "\n";
    }
    // The last paragraph has no blank line after it to close it.
    flush();
    return out;
}

// An option as the man page heads it: ".BR \-s ", " \-\-seed" then its value.
std::string RoffOption(const Entry& entry) {
    std::string head;
    const std::vector<std::string> names = ShownNames(entry);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool positional = names[i].front() != '-';
        head += (i ? ", " : "") + std::string(positional ? "\\fI" : "\\fB") + Escaped(names[i]) + "\\fR";
    }
    // A positional shows no value: the merge's would read "FILE... FILE".
    if (!entry.Value.empty() && entry.Names.front() == '-') head += " \\fI" + Escaped(entry.Value) + "\\fR";
    // .TP takes the next line as its tag and what follows as the indented text, so the whole
    // heading must stay on one line.
    return ".TP\n" + head + "\n" + Roff(HelpLine(entry));
}

// ManPageOf has already put the first program's name, summary and usage under NAME and SYNOPSIS,
// so its part starts at DESCRIPTION with top-level headings. A later program gets one heading of
// its own, with subsections under it.
std::string RoffSection(const Program& program, bool first) {
    std::string page;
    if (!first) page += ".SH \"" + Escaped(program.Name) + "\"\n" +
                        Roff(program.Summary);
    if (!first) page += ".PP\n.B " + Roff(program.Name) + Roff(program.Usage);
    page += first ? ".SH DESCRIPTION\n" : "";
    page += RoffParagraphs(program.Description);
    page += first ? ".SH OPTIONS\n" : ".SS Options\n";
    for (const Entry& entry : program.Options) page += RoffOption(entry);
    page += first ? ".SH \"EXIT STATUS\"\n" : ".SS \"Exit status\"\n";
    for (const ExitStatus& status : program.ExitStatuses)
        page += ".TP\n.B " + Roff(status.Status) + Roff(status.Meaning);
    return page;
}

}  // namespace

std::string HelpLine(const Entry& entry) {
    // "required" marks a positional that must be given, not a value that holds without it, so it
    // is left out here; the guide's table still shows it.
    if (entry.Default.empty() || entry.Default == "required") return entry.Help;
    return entry.Help + "; default: " + entry.Default;
}

std::string HelpText(const Program& program) {
    std::string text = program.Description;
    text += program.Examples.size() == 1 ? "\nExample:\n" : "\nExamples:\n";
    for (const std::string& example : program.Examples) text += "  " + example + "\n";
    text += "\nExit status:\n";
    for (const ExitStatus& status : program.ExitStatuses) {
        // The status is padded to 10 columns after an indent of 2: "0" gets 9 spaces and "130,
        // 143" gets 2, so both meanings start after 12 characters. A status of 10 or more
        // characters still gets one space.
        std::string line = "  " + status.Status + std::string(status.Status.size() < 10 ? 10 - status.Status.size() : 1, ' ');
        // Wrapped at 100 columns, under the meaning's first word.
        std::istringstream words(status.Meaning);
        std::string current = line;
        for (std::string word; words >> word;) {
            // The 1 is the space before the word. A word too long for any line is still put on the
            // current one when that holds only the indent, so no line is left without words.
            if (current.size() + word.size() + 1 > 100 && current.size() > line.size()) {
                text += current + "\n";
                current = std::string(line.size(), ' ');
            }
            current += (current.size() == line.size() || current.back() == ' ' ? "" : " ") + word;
        }
        text += current + "\n";
    }
    return text;
}

std::string ManPageOf(const std::vector<Program>& programs, const std::string& version) {
    // The list must hold at least one program; the title, NAME and the file formats come from the
    // first alone.
    const Program& main = programs.front();
    std::string upper;
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (const char c : main.Name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string page = ".TH \"" + Escaped(upper) + "\" 1 \"\" \"" +
                       Escaped(main.Name + " " + version) +
                       "\" \"User Commands\"\n";
    page += ".SH NAME\n" + Roff(main.Name + " - " + main.Summary);
    page += ".SH SYNOPSIS\n";
    for (std::size_t i = 0; i < programs.size(); ++i)
        page += (i ? ".br\n" : "") + std::string(".B ") + Roff(programs[i].Name) + Roff(programs[i].Usage);
    for (std::size_t i = 0; i < programs.size(); ++i) page += RoffSection(programs[i], i == 0);
    if (!main.Formats.empty()) {
        page += ".SH \"FILE FORMATS\"\n";
        for (const FileFormat& format : main.Formats) {
            page += ".SS \"" + Escaped(format.Title) + "\"\n";
            for (const std::string& paragraph : format.Paragraphs) page += ".PP\n" + Roff(paragraph);
        }
    }
    page += ".SH EXAMPLES\n";
    for (const Program& program : programs)
        for (const std::string& example : program.Examples) page += ".PP\n.nf\n" + Roff(example) + ".fi\n";
    return page;
}

std::string GuideTableOf(const Program& program) {
    std::string table = "<!-- options: " + program.Name + " -->\n| option | meaning | default |\n|---|---|---|\n";
    for (const Entry& entry : program.Options) {
        std::string names;
        const std::vector<std::string> parts = ShownNames(entry);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            // The value goes inside the last name's code span only: "-s,--seed" with "N" becomes
            // `-s`, `--seed N`.
            names += (i ? ", " : "") + std::string("`") + parts[i] +
                     (last && !entry.Value.empty() && parts[i].front() == '-' ? " " + entry.Value : "") + "`";
        }
        table += "| " + names + " | " + entry.Help + " |" + (entry.Default.empty() ? "" : " " + entry.Default) + " |\n";
    }
    return table + "<!-- end options -->\n";
}

}  // namespace kelvorn::tool::options
