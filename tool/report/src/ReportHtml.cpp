/*
 * Turns a search's report data into one HTML page, held as a string with its style, scripts and
 * data embedded. ReportHtml has FiguresOf work out the figures once, writes the readable sections
 * from them, and then writes the same figures as JSON ahead of the scripts. The section functions
 * append to one shared Page, so the order of calls is the order of the page. Text is escaped by
 * where it goes: Html for markup, EmbeddedJson for the data, ScriptText for the scripts. Errors
 * travel as whole ten-thousandths and become decimals in the readable text.
 */
#include "kelvorn/tool/ReportHtml.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ReportAssets.h"
#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/ReportFigures.h"
#include "kelvorn/evaluation/NetworkParameters.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

// ---- texts ----

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read without a size check, so `text` must not be empty; Html calls this
    // with at least one byte left.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // These bounds apply to the second byte alone. Some lead bytes narrow them below; the third
    // and fourth bytes take the full range 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They,
    // stray continuation bytes and leads above 0xF4 keep length 0 and are refused.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        else if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0, a second byte below 0x90 would encode a code point under U+10000, which has
        // a shorter form.
        if (lead == 0xF0) low = 0x90;
        else if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    // A sequence cut off by the end of the text is refused here, before the later bytes are read.
    if (length == 0 || text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    // Starts at the third byte, since the second has been held to its narrower range; a two-byte
    // sequence skips the loop.
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Text for HTML: markup characters escaped, well-formed UTF-8 kept, and every other byte that would
// not show (control characters, bytes of no valid sequence) written as \xHH.
std::string Html(std::string_view text) {
    std::string html;
    html.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A refused sequence falls through and gives up one byte, so reading resumes at the
            // next one. The bytes E2 82 41 come out as \xE2\x82A: neither of the first two starts
            // a valid sequence, and the 'A' is kept.
            if (const std::size_t length = Utf8SequenceLength(text.substr(i)); length != 0) {
                html.append(text, i, length);
                i += length;
                continue;
            }
        }
        // Moves on before the switch, because a `continue` inside it goes straight to the next
        // round of the loop.
        ++i;
        switch (c) {
            case '&': html += "&amp;"; continue;
            case '<': html += "&lt;"; continue;
            case '>': html += "&gt;"; continue;
            // With both kinds of quote escaped, the result can also stand inside a quoted
            // attribute value.
            case '"': html += "&quot;"; continue;
            case '\'': html += "&#39;"; continue;
            default: break;
        }
        // Takes in tabs and line feeds too, so a line feed shows as \x0A. Bytes from 0x80 up
        // arrive here only when no valid sequence starts at them.
        if (c < 0x20 || c >= 0x7F) {
            constexpr char Hex[] = "0123456789ABCDEF";
            html += "\\x";
            // The high four bits give the first digit and the low four the second: 0x1B becomes
            // "1B".
            html += Hex[c >> 4];
            html += Hex[c & 0xF];
        } else {
            html += static_cast<char>(c);
        }
    }
    return html;
}

// The tool's texts for an error and for a setting's number.
std::string Error(std::int64_t tenThousandths) {
    // The argument counts ten-thousandths, so 495 stands for 0.0495. The page's JSON carries the
    // same integers unconverted.
    return evaluation::FourDecimal::FromTenThousandths(tenThousandths).Text();
}
std::string Number(double value) { return engine::ShortestText(value); }

// Goes through NetworkParameters so that DescribeSettings words the setting. The neuron count is
// cast to 16 bits and has to fit there to come through unchanged.
std::string Setting(const ReportSetting& setting) {
    evaluation::NetworkParameters parameters;
    parameters.LearningRate = setting.LearningRate;
    parameters.Momentum = setting.Momentum;
    parameters.Neurons = static_cast<std::int16_t>(setting.Neurons);
    parameters.Epochs = setting.Epochs;
    return DescribeSettings(parameters);
}

std::string Seconds(double seconds) { return engine::FixedText(seconds, 2) + " s"; }

std::string Count(std::size_t count) {
    // Thousands apart with commas: "484,096".
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in "484096" that
        // is at i = 3, with three left. The test for i = 0 prevents a leading comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// A count of exactly 1 takes `one`; 0 takes `many`, as in "0 rows". Callers may put the verb into
// both forms ("setting has", "settings have") so that it agrees with the count.
std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
    return Count(count) + " " + std::string(count == 1 ? one : many);
}

// A script's text as it may stand inside <script>: "</script" would end the element and "<!--"
// would change how the rest is read, so both get a backslash after the "<", which leaves them the
// same text inside a string, the only place in a script where they can occur.
std::string ScriptText(std::string_view script) {
    // `word` must be given in lower case, since only the script's letters are folded. Folding is
    // needed because HTML matches the end tag in any case, so "</SCRIPT" closes the element too.
    // `at` must lie within the script, or the subtraction would wrap around.
    const auto startsHere = [&](std::size_t at, std::string_view word) {
        if (script.size() - at < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = script[at + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
        }
        return true;
    };
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        text += script[i];
        // The "<" is already in `text`, so the backslash lands right after it and the next rounds
        // copy the rest: "</script>" becomes "<\/script>" and "<!--" becomes "<\!--".
        if (script[i] == '<' && (startsHere(i, "</script") || startsHere(i, "<!--"))) text += '\\';
    }
    return text;
}

// ---- the page's data, read by its script ----

// Every item is an object of named fields, read by name in the page's script.
json RankedJson(const RankedSetting& ranked) {
    // A setting without a time gets 0 seconds, so the field is a number in every item, but the
    // script cannot tell a missing time from a time of zero. The error stays in ten-thousandths.
    return {{"seconds", ranked.Seconds.value_or(0.0)},
            {"error", ranked.Error},
            {"learningRate", ranked.Setting.LearningRate},
            {"momentum", ranked.Setting.Momentum},
            {"neurons", ranked.Setting.Neurons},
            {"epochs", ranked.Setting.Epochs},
            {"generation", ranked.Generation},
            {"individual", ranked.Individual}};
}

// The slices become an array of arrays without names, so a slice is known by its place alone;
// reordering figures.Slices changes which setting the script finds at an index.
json GeneticJson(const GeneticFigures& figures) {
    json generations = json::array();
    for (const GenerationPoint& point : figures.Generations) {
        generations.push_back({{"generation", point.Generation}, {"bestSoFar", point.BestSoFar}, {"shown", point.Shown}});
    }
    json improvements = json::array();
    for (const RankedSetting& ranked : figures.Improvements) improvements.push_back(RankedJson(ranked));
    json slices = json::array();
    for (const std::vector<SlicePoint>& slice : figures.Slices) {
        json points = json::array();
        for (const SlicePoint& point : slice) {
            points.push_back({{"value", point.Value},
                              {"error", point.Error},
                              {"firstGeneration", point.FirstGeneration},
                              {"count", point.Count}});
        }
        slices.push_back(points);
    }
    return {{"generations", generations},       {"perPoint", figures.GenerationsPerPoint},
            {"showsReported", figures.ShowsReported}, {"improvements", improvements},
            {"slices", slices}};
}

json ExhaustiveFiguresJson(const ExhaustiveFigures& figures) {
    json byNeurons = json::array();
    for (const RankedSetting& ranked : figures.ByNeurons) byNeurons.push_back(RankedJson(ranked));
    json maps = json::array();
    for (const HeatMap& map : figures.Maps) {
        json cells = json::array();
        for (const HeatCell& cell : map.Cells) {
            // The learning rate's and the momentum's places in the space (0..15).
            cells.push_back({{"rate", cell.LearningRate}, {"momentum", cell.Momentum}, {"error", cell.Error},
                             {"epochs", cell.Epochs}});
        }
        maps.push_back({{"neurons", map.Neurons}, {"cells", cells}});
    }
    json curves = json::array();
    for (const EpochCurve& curve : figures.Curves) {
        json errors = json::array();
        // A missing error becomes null instead of being skipped. Dropping it would shift the later
        // errors to wrong places, as an entry's index is all that says which epoch count it
        // belongs to.
        for (const std::optional<std::int64_t>& error : curve.Errors) errors.push_back(error ? json(*error) : json());
        curves.push_back({{"best", RankedJson(curve.Best)}, {"errors", errors}});
    }
    json improvements = json::array();
    for (const RankedSetting& ranked : figures.Improvements) improvements.push_back(RankedJson(ranked));
    json progress = json::array();
    for (const auto& [seconds, done] : figures.Progress) progress.push_back({{"seconds", seconds}, {"done", done}});
    // Without a best setting the field is null, though still present. "trainings" is the full
    // number the space calls for, not the number done so far.
    return {{"best", figures.Best ? RankedJson(*figures.Best) : json()},
            {"neurons", byNeurons},
            {"maps", maps},
            {"colourLimit", figures.ColourLimit},
            {"curves", curves},
            {"improvements", improvements},
            {"progress", progress},
            {"trainings", ReportExhaustive::Trainings}};
}

json PredictionJson(const PredictionFigure& figure) {
    json item{{"rows", figure.Rows}};
    // The item has one of two shapes, never both: single points while Density is empty, otherwise
    // bins with their range and number. A figure with no rows to show takes the first shape with
    // an empty array.
    if (figure.Density.empty()) {
        json points = json::array();
        for (const PredictionPoint& point : figure.Points)
            points.push_back({{"actual", point.Actual}, {"predicted", point.Predicted}});
        item["points"] = points;
    } else {
        item["low"] = figure.Low;
        item["high"] = figure.High;
        item["bins"] = DensityBins;
        json density = json::array();
        for (const auto& [actual, predicted, rows] : figure.Density)
            density.push_back({{"actualBin", actual}, {"predictedBin", predicted}, {"rows", rows}});
        item["density"] = density;
    }
    return item;
}

// A part the report does not have is left out as a key, not set to null. The same optionals decide
// in ReportHtml which sections are written, so the two must be changed together.
json PageJson(const ReportData& data, const ReportFigures& figures) {
    json page{{"target", data.Run.Target}, {"elapsed", data.Run.ElapsedSeconds}};
    if (figures.Genetic) page["genetic"] = GeneticJson(*figures.Genetic);
    if (figures.Exhaustive) page["exhaustive"] = ExhaustiveFiguresJson(*figures.Exhaustive);
    if (figures.Network) {
        json network{{"all", PredictionJson(figures.Network->All)}};
        if (figures.Network->HeldOut) network["heldOut"] = PredictionJson(*figures.Network->HeldOut);
        page["network"] = network;
    }
    return page;
}

// JSON inside <script type="application/json">: a "<" can only stand in a string, where \u003c
// reads the same and cannot end the script.
std::string EmbeddedJson(const json& document) {
    // Written on one line with no indentation. The replace handler puts U+FFFD in place of invalid
    // UTF-8 in a string, where the library's default would throw and lose the whole page.
    const std::string dumped = document.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string text;
    text.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '<') text += "\\u003c";
        else text += c;
    }
    return text;
}

// ---- the page's text ----

class Page {
public:
    // Appends `html` untouched, so the caller must have escaped any text in it. Facts and Chart
    // differ: they take plain text and escape it themselves, and text escaped beforehand would
    // show its entities.
    void Add(std::string_view html) { Text_ += html; }

    void Facts(std::string_view caption, const std::vector<ReportField>& fields) {
        Text_ += "<table class=\"facts\"><caption>" + Html(caption) + "</caption>\n";
        for (const ReportField& field : fields) {
            Text_ += "<tr><th>" + Html(field.Name) + "</th><td>" + Html(field.Value) + "</td></tr>\n";
        }
        Text_ += "</table>\n";
    }

    // A chart's place: its heading, a note on what it shows, and the box the script draws into.
    void Chart(std::string_view id, std::string_view title, std::string_view note, std::string_view kind = {}) {
        // `kind` and `id` are written as they stand, unlike the title and the note, so they must
        // be plain names. `kind` adds a class: "quarter" gives class="chart quarter".
        Text_ += "<figure class=\"chart";
        if (!kind.empty()) Text_ += " " + std::string(kind);
        Text_ += "\"><h3>" + Html(title) + "</h3>";
        if (!note.empty()) Text_ += "<p class=\"note\">" + Html(note) + "</p>";
        // The script finds the box by this id, so renaming a chart here means renaming it in the
        // page's script as well.
        Text_ += "<div class=\"view\" id=\"chart-" + std::string(id) + "\"></div></figure>\n";
    }

    // Moves the text out, so this is the last call to make on a page.
    std::string Take() { return std::move(Text_); }

private:
    std::string Text_;
};

// Gives plain text, which the caller has to escape. Generation 0 means that the setting has none,
// and only the time, if known, goes in brackets. Otherwise the text ends like "(generation 12,
// individual 7, scored at 3.50 s)".
std::string BestText(const RankedSetting& best) {
    std::string text = "error " + Error(best.Error) + " with " + Setting(best.Setting);
    if (best.Generation != 0) {
        text += " (generation " + std::to_string(best.Generation) + ", individual " + std::to_string(best.Individual);
        text += best.Seconds ? ", scored at " + Seconds(*best.Seconds) + ")" : ")";
    } else if (best.Seconds) {
        text += " (scored at " + Seconds(*best.Seconds) + ")";
    }
    return text;
}

// The sentence with its first letter a capital and a full stop at its end.
std::string Sentence(std::string text) {
    // Changes ASCII letters only, so a first byte that belongs to a UTF-8 sequence is left whole.
    // Empty text would give a lone full stop, which RunSection avoids by testing for it first.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text + ".";
}

void RunSection(Page& page, const ReportData& data, const ReportFigures& figures) {
    const ReportRun& run = data.Run;
    page.Add("<section id=\"run\"><h2>The run</h2>\n<div class=\"row\">\n");
    std::vector<ReportField> file{{"Path", run.Data.Path},
                                  {"Rows", Count(static_cast<std::size_t>(run.Data.Rows))},
                                  {"Columns", std::to_string(run.Data.Columns)}};
    if (!run.Data.ColumnNames.empty()) {
        std::string inputs;
        // The last column is the value to learn, so the loop stops before it: columns a, b, c give
        // the inputs "a, b" and the value "c". A single column leaves the inputs empty.
        for (std::size_t i = 0; i + 1 < run.Data.ColumnNames.size(); ++i)
            inputs += (i == 0 ? "" : ", ") + run.Data.ColumnNames[i];
        file.push_back({"Inputs", inputs});
        file.push_back({"Value to learn", run.Data.ColumnNames.back()});
    }
    // The row depends on whether the number is known, not on its size, so a known 0 is shown as
    // well.
    if (run.Data.DroppedRows) file.push_back({"Rows left out", Count(static_cast<std::size_t>(*run.Data.DroppedRows)) + " (a missing value)"});
    file.push_back({"SHA-256", run.Data.Sha256});
    page.Facts("Data file", file);
    // Target 0 means the search looks for the least error; any other target is printed as an error
    // to come near to.
    std::vector<ReportField> options{{"Search", run.Search},
                                     {"Target", run.Target == 0 ? "0.0000 (the least error)" : Error(run.Target)}};
    options.insert(options.end(), run.Options.begin(), run.Options.end());
    page.Facts("Options", options);
    std::vector<ReportField> outcome{{"Elapsed", Seconds(run.ElapsedSeconds)}};
    outcome.insert(outcome.end(), run.Outcome.begin(), run.Outcome.end());
    page.Facts("Outcome", outcome);
    page.Add("</div>\n");
    // Where both searches have figures, an exhaustive best replaces the genetic one; an exhaustive
    // search with no best yet leaves it standing.
    std::optional<RankedSetting> best;
    if (figures.Genetic) best = figures.Genetic->Best;
    if (figures.Exhaustive && figures.Exhaustive->Best) best = figures.Exhaustive->Best;
    if (best) page.Add("<p class=\"best\">Best: " + Html(BestText(*best)) + "</p>\n");
    if (best && !run.ErrorNote.empty()) page.Add("<p class=\"note\">" + Html(Sentence(run.ErrorNote)) + "</p>\n");
    // With nothing scored, a running search shows its own pending text if it has one, otherwise
    // "yet"; an ended search gets the final wording.
    if (!best) {
        if (data.Live && !data.Live->Pending.empty()) page.Add("<p class=\"best\">" + Html(data.Live->Pending) + "</p>\n");
        else if (data.Live) page.Add("<p class=\"best\">No setting scored yet.</p>\n");
        else page.Add("<p class=\"best\">No setting was scored.</p>\n");
    }
    page.Add("</section>\n");
}

void GeneticSection(Page& page, const GeneticFigures& figures) {
    page.Add("<section id=\"genetic\"><h2>Genetic search</h2>\n<p>" +
             Html(Plural(figures.Candidates, "candidate", "candidates") + " scored, " + Count(figures.Cached) +
                  " of them answered from the cache (settings met before).") +
             "</p>\n");
    std::string note = std::string("The best candidate so far, and ") +
                       (figures.ShowsReported ? "the candidate each generation reported."
                                              : "each generation's best candidate.");
    // With one generation per point the first sentence is already exact, so the grouping is
    // mentioned only above that.
    if (figures.GenerationsPerPoint > 1) {
        note += " Each point stands for " + std::to_string(figures.GenerationsPerPoint) +
                " generations and shows the best of them.";
    }
    page.Chart("generations", "Error by generation", note);
    page.Chart("genetic-time", "Best error against time",
               "Each candidate that came nearer the target, at the seconds since the start when it was scored.");
    std::string sliceNote = "Every candidate's error against each of its four settings. The colour is the generation "
                            "that first met the pair; a larger point stands for more candidates.";
    // One sentence serves all the slices, so it quotes the coarsest step among them. A step of 1
    // is the errors' own resolution and joins no differing errors; a step of 5 reads as "errors
    // less than 0.0005 apart". The list must not be empty, since the result is dereferenced.
    const std::int64_t step = *std::max_element(figures.SliceErrorStep.begin(), figures.SliceErrorStep.end());
    if (step > 1) {
        sliceNote += " So many candidates that errors less than " + Error(step) +
                     " apart at one value are drawn as one point, at the least of them.";
    }
    page.Add("<h3>Error against each setting</h3>\n<p class=\"note\">" + Html(sliceNote) +
             "</p>\n<div class=\"row quarters\">\n");
    // These charts have no notes of their own because the shared one above covers them.
    page.Chart("slice-learning-rate", "Learning rate", "", "quarter");
    page.Chart("slice-momentum", "Momentum", "", "quarter");
    page.Chart("slice-neurons", "Neurons", "", "quarter");
    page.Chart("slice-epochs", "Epochs", "", "quarter");
    page.Add("</div>\n</section>\n");
}

// Ranks are the places in `top`, which is not sorted here, so it has to arrive best first. The
// heading counts the entries given, so a short list is announced with its true length.
void TopTable(Page& page, const std::vector<RankedSetting>& top) {
    page.Add("<h3>The best " + std::to_string(top.size()) +
             " settings</h3>\n<table class=\"top\"><thead><tr><th>Rank</th><th>Error</th><th>Learning rate</th>"
             "<th>Momentum</th><th>Neurons</th><th>Epochs</th><th>Scored at</th></tr></thead><tbody>\n");
    for (std::size_t i = 0; i < top.size(); ++i) {
        const RankedSetting& ranked = top[i];
        // The cells skip Html because they hold nothing but numbers formatted here, and a setting
        // without a time gets an empty cell.
        page.Add("<tr><td>" + std::to_string(i + 1) + "</td><td>" + Error(ranked.Error) + "</td><td>" +
                 Number(ranked.Setting.LearningRate) + "</td><td>" + Number(ranked.Setting.Momentum) +
                 "</td><td>" + std::to_string(ranked.Setting.Neurons) + "</td><td>" +
                 std::to_string(ranked.Setting.Epochs) + "</td><td>" +
                 (ranked.Seconds ? Seconds(*ranked.Seconds) : std::string("")) + "</td></tr>\n");
    }
    page.Add("</tbody></table>\n");
}

void ExhaustiveSection(Page& page, const ExhaustiveFigures& figures, std::int64_t target, bool timed) {
    // The factors in the sentence are typed by hand while the total comes from a constant: 16 × 16
    // × 31 × 61 = 484,096. A change to the space has to be made in both.
    std::string summary = "Every setting scored: " + Count(ReportExhaustive::Settings) +
                          " settings (16 learning rates × 16 momenta × 31 neuron counts × 61 epoch counts) from " +
                          Count(ReportExhaustive::Trainings) + " trainings. " +
                          Plural(figures.SettingsWithoutError, "setting has", "settings have") +
                          " no error (a failed training" + (figures.TrainingsNotRun != 0 ? " or one not run)." : ").");
    if (figures.TrainingsNotRun != 0) {
        summary += " The map is incomplete: " + Plural(figures.TrainingsNotRun, "training was", "trainings were") +
                   " not run.";
    }
    // Hits are counted against a target, so a search for the least error does not mention them.
    if (target != 0) summary += " " + Plural(figures.Hits, "setting hits", "settings hit") + " the target.";
    page.Add("<section id=\"exhaustive\"><h2>Exhaustive search</h2>\n<p>" + Html(summary) + "</p>\n");
    // Target 0 also changes the wording here: without a target the maps show the error itself,
    // with one the distance to it.
    const std::string measure = target == 0 ? "error" : "distance to the target " + Error(target);
    page.Add("<h3>Best " + Html(measure) + " over learning rate × momentum</h3>\n<p class=\"note\">" +
             Html("Each cell is the best over the epoch counts. The maps of the best neuron count and of the best "
                  "count in each third of the range; colours end at " + Error(static_cast<std::int64_t>(figures.ColourLimit)) +
                  " (nine in ten cells lie below it), grey cells have no error.") +
             "</p>\n<div class=\"row quarters\">\n");
    // The first map is labelled as the best neuron count, so the order of figures.Maps matters.
    // The ids heatmap-0, heatmap-1 and on follow that order, as does the "maps" array in the
    // page's JSON.
    for (std::size_t i = 0; i < figures.Maps.size(); ++i) {
        const HeatMap& map = figures.Maps[i];
        page.Chart("heatmap-" + std::to_string(i),
                   Plural(static_cast<std::size_t>(map.Neurons), "neuron", "neurons") + (i == 0 ? " (best)" : ""), "",
                   "quarter");
    }
    page.Add("</div>\n<div class=\"row halves\">\n");
    page.Chart("neurons", "Best error against neurons", "Each neuron count's best setting.", "half");
    page.Chart("epochs", "Error against epochs for the best trainings",
               "The five best (learning rate, momentum, neurons), after every 100 epochs.", "half");
    page.Add("</div>\n");
    TopTable(page, figures.Top);
    // Without times these two boxes are missing, although the JSON still has its "improvements"
    // and "progress" arrays, so the page's script cannot take the arrays as a sign that the boxes
    // exist.
    if (timed) {
        page.Add("<div class=\"row halves\">\n");
        page.Chart("exhaustive-time", "Best error against time",
                   "Each training that came nearer the target, at the seconds since the start when it finished.",
                   "half");
        page.Chart("progress", "Trainings done against time", "", "half");
        page.Add("</div>\n");
    }
    page.Add("</section>\n");
}

std::string PredictionNote(const PredictionFigure& figure, std::string_view what) {
    std::string note = std::string(what) + " against the actual value";
    // The same test as in PredictionJson, so the note describes the form in which the data is
    // sent.
    note += figure.Density.empty() ? ", one point per row"
                                   : ": too many rows for points, so the colour counts the rows in each small square";
    note += "; on the diagonal the prediction is exact.";
    if (figure.NotFinite != 0) {
        note += " " + Plural(figure.NotFinite, "row is", "rows are") + " left out for a value that is not a number.";
    }
    return note;
}

// "Held-out estimate 0.0495, test 0.0383 on 101 rows": what the search expected of the network
// against what it did on rows no training and no choice of settings saw.
std::string TestText(const ReportNetwork& network) {
    std::string text;
    // The held-out estimate comes first as the fairer comparison with the test; the error on the
    // trained rows stands in when there is none, and with neither the sentence begins at "Test".
    if (network.Estimate) text = "Held-out estimate " + Error(*network.Estimate) + ", test ";
    else if (network.Error) text = "Error on the rows trained on " + Error(*network.Error) + ", test ";
    else text = "Test ";
    const auto rows = static_cast<std::size_t>(network.TestRows);
    // TestError is dereferenced unchecked, so call this only when it is set, as NetworkSection
    // does.
    return text + Error(*network.TestError) + " on " + Plural(rows, "row", "rows") +
           " that no training and no choice of settings saw.";
}

// " The error the search said to expect on new rows was 0.0412.": its estimate beside the test error.
std::string ExpectedText(const ReportNetwork& network) {
    // Begins with a space because it is appended to TestText's sentence; without an expected error
    // it adds nothing.
    return network.Expected ? " The error the search said to expect on new rows was " + Error(*network.Expected) + "."
                            : std::string();
}

// `label`: the name of the value to learn, empty where the file names no columns.
void NetworkSection(Page& page, const ReportNetwork& network, const NetworkFigures& figures, const std::string& label) {
    // The column name is still unescaped here; Chart escapes it as part of the title.
    const std::string actual = label.empty() ? std::string("actual") : "actual " + label;
    std::string summary = "Trained with " + Setting(network.Setting) + " " + network.TrainedOn;
    // Test rows were kept from the training, so the error is said to be on all rows only where no
    // test error exists.
    const std::string rows = network.TestError ? "all rows but the test rows" : "all rows";
    if (network.Error) summary += "; its error on " + rows + " is " + Error(*network.Error);
    if (network.Estimate) summary += ", beside the search's held-out estimate " + Error(*network.Estimate);
    if (network.Expected) summary += "; the error to expect on new rows is " + Error(*network.Expected);
    page.Add("<section id=\"network\"><h2>The saved network</h2>\n<p>" + Html(summary + ".") + "</p>\n");
    if (network.TestError) page.Add("<p class=\"best\">" + Html(TestText(network) + ExpectedText(network)) + "</p>\n");
    page.Add("<div class=\"row halves\">\n");
    page.Chart("predictions", "Predicted against " + actual + ", " + Plural(figures.All.Rows, "row", "rows"),
               PredictionNote(figures.All, "The saved network's prediction"), "half");
    // PageJson writes "heldOut" under the same condition, so the box and its data appear together.
    if (figures.HeldOut) {
        page.Chart("held-out", "Held-out prediction against " + actual + ", " + Plural(figures.HeldOut->Rows, "row", "rows"),
                   PredictionNote(*figures.HeldOut, "The prediction of the network that did not train on the row"),
                   "half");
    }
    page.Add("</div>\n</section>\n");
}

}  // namespace

// Wants data whose parts agree with one another: the sections below read data.Exhaustive and
// data.Network without a check, relying on FiguresOf to give figures only for parts that are
// there.
std::string ReportHtml(const ReportData& data) {
    const ReportFigures figures = FiguresOf(data);
    Page page;
    page.Add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    // A page of a search still running is read again every few seconds, so that an open browser
    // follows the rewrites; the page of the ended search stays as it is.
    if (data.Live)
        page.Add("<meta http-equiv=\"refresh\" content=\"" + std::to_string(std::max(1, data.Live->ReloadSeconds)) + "\">\n");
    // The empty data: icon keeps the browser from asking for a favicon, so the page needs no other
    // file for it.
    page.Add("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<link rel=\"icon\" href=\"data:,\">\n<title>Search report: " + Html(data.Run.Data.Path) + "</title>\n<style>\n");
    page.Add(report::PageStyle());
    const std::string search = data.Run.Search.empty() ? "a search" : "the " + data.Run.Search + " search";
    page.Add("</style>\n</head>\n<body>\n<header><h1>Search report</h1><p>kelvorn-search " + Html(data.Run.Version) +
             ": " + Html(search) + " of " + Html(data.Run.Data.Path) + "</p>");
    if (data.Live) {
        std::string running = "running, updated at " + data.Live->UpdatedAt;
        if (!data.Live->Progress.empty()) running += ": " + data.Live->Progress;
        page.Add("<p id=\"running\">" + Html(running) + "</p>");
    }
    page.Add("</header>\n<main>\n");
    RunSection(page, data, figures);
    if (figures.Genetic) GeneticSection(page, *figures.Genetic);
    if (figures.Exhaustive) {
        // The times come from the data itself, not the figures; with none recorded the section
        // leaves out its two time charts.
        ExhaustiveSection(page, *figures.Exhaustive, data.Run.Target, !data.Exhaustive->TrainingSeconds.empty());
    }
    // The label is the last column's name, the value to learn, as in RunSection.
    if (figures.Network) NetworkSection(page, *data.Network, *figures.Network,
                                       data.Run.Data.ColumnNames.empty() ? std::string() : data.Run.Data.ColumnNames.back());
    // The browser does not run an element of this type; it only holds the text. It stands after
    // the chart boxes and before the scripts, so both are in the document by the time the scripts
    // run.
    page.Add("</main>\n<script type=\"application/json\" id=\"report-data\">" + EmbeddedJson(PageJson(data, figures)) +
             "</script>\n<script>\n");
    // The library goes in ahead of the page's script because such script elements run in document
    // order, and the second may use what the first defines.
    page.Add(ScriptText(report::ChartLibrary()));
    page.Add("\n</script>\n<script>\n");
    page.Add(ScriptText(report::PageScript()));
    page.Add("\n</script>\n</body>\n</html>\n");
    return page.Take();
}

}  // namespace kelvorn::tool
