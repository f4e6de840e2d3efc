// The parts of an exhaustive map read back from their results and logs, checked to make one map,
// and merged.

#include "kelvorn/tool/MapParts.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <sys/stat.h>

#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/Sha256.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

// A refusal: the message says what and which file.
struct Refused {
    std::string Why;
};

struct Part;

// A log as it was read: its path, its text and the text's digest, which pairs it with its result.
struct Log {
    std::string Path;
    std::string Text;
    std::string Sha256;
    const Part* TakenBy = nullptr;  // the part it was paired with
};

// One part: its result document and its log.
struct Part {
    std::string Path;
    json Result;
    int Index = 0;
    const Log* RowsLog = nullptr;
};

// What the merge was given: the parts' results and the logs, in the order given.
struct Given {
    std::vector<Part> Parts;
    std::vector<Log> Logs;
};

std::string ReadWhole(const std::string& path) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) throw Refused{path + " is not a regular file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refused{"cannot read " + path};
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) throw Refused{"cannot read " + path};
    return std::move(whole).str();
}

std::string Digest(const std::string& text) {
    Sha256 digest;
    digest.Add(text);
    return digest.Hex().value_or("");
}

// Refuses a file named twice, by the same path or by two (a link, "./", another folder's ".."),
// which would otherwise count a part or its log twice.
void RefuseRepeatedFiles(const std::vector<std::string>& files) {
    std::map<std::pair<dev_t, ino_t>, const std::string*> seen;
    for (const std::string& path : files) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) continue;  // said when it is read
        const auto [at, added] = seen.emplace(std::pair(status.st_dev, status.st_ino), &path);
        if (added) continue;
        const std::string& earlier = *at->second;
        throw Refused{earlier == path ? path + " is given twice"
                                      : path + " is given twice: it is the same file as " + earlier};
    }
}

// The setting a row of a map's log names, from its first four fields; nothing for a row that names
// no setting of the space.
// A whole field as a number, written the way the log writes it: no sign but '-', no spaces, nothing
// after it, whatever the locale.
template <typename T>
bool NumberOf(std::string_view field, T& value) {
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && stop == end;
}

std::optional<space::Setting> SettingOfRow(std::span<const std::string_view> fields) {
    if (fields.size() < 4) return std::nullopt;
    double rate = 0, momentum = 0;
    int neurons = 0, epochs = 0;
    if (!NumberOf(fields[0], rate) || !NumberOf(fields[1], momentum) || !NumberOf(fields[2], neurons) ||
        !NumberOf(fields[3], epochs))
        return std::nullopt;
    rate *= 2;
    momentum *= 8;
    const space::Setting setting{{static_cast<int>(rate), static_cast<int>(momentum), neurons}, epochs / EpochStep};
    if (rate != setting.Of.Rate || momentum != setting.Of.Momentum || epochs % EpochStep != 0 || rate < 0 ||
        rate >= space::Rates || momentum < 0 || momentum >= space::Momenta || neurons < 0 ||
        neurons >= space::NeuronCounts || setting.Steps < 0 || setting.Steps >= space::EpochCounts)
        return std::nullopt;
    return setting;
}

// The comma-separated fields of a line, as views into it.
std::vector<std::string_view> FieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return fields;
}

// The lines of a text, as views into it: what follows the last line break is a line too when not empty.
class Lines {
public:
    explicit Lines(std::string_view text) : Text_(text) {}
    bool Next(std::string_view& line) {
        if (At_ >= Text_.size()) return false;
        const std::size_t end = Text_.find('\n', At_);
        line = Text_.substr(At_, end == std::string_view::npos ? std::string_view::npos : end - At_);
        At_ = end == std::string_view::npos ? Text_.size() : end + 1;
        return true;
    }

private:
    std::string_view Text_;
    std::size_t At_ = 0;
};

// The training numbers of part `index` of `count`.
std::set<int> TrainingsOf(int index, int count) {
    std::set<int> trainings;
    for (const space::Training& training : TrainingsOfPart(Shard{index, count})) trainings.insert(space::IndexOf(training));
    return trainings;
}

// The rows of a log: its lines but the header.
std::int64_t RowsOf(const Log& log) {
    const auto lines = std::count(log.Text.begin(), log.Text.end(), '\n');
    const bool unfinished = !log.Text.empty() && log.Text.back() != '\n';
    return std::max<std::int64_t>(0, lines + (unfinished ? 1 : 0) - 1);
}

// Whether the first row of `log` is a setting of `trainings`: the sign of the part a log was
// written for, when its digest no longer says so.
bool FirstRowIsOf(const Log& log, const std::set<int>& trainings) {
    Lines lines(log.Text);
    std::string_view line;
    if (!lines.Next(line) || !lines.Next(line)) return false;
    const std::optional<space::Setting> setting = SettingOfRow(FieldsOf(line));
    return setting && trainings.count(space::IndexOf(setting->Of));
}

Given ReadGiven(const std::vector<std::string>& files) {
    RefuseRepeatedFiles(files);
    Given given;
    for (const std::string& path : files) {
        std::string text = ReadWhole(path);
        if (text.rfind("learning_rate,momentum,neurons,epochs,error,", 0) == 0) {
            std::string digest = Digest(text);
            given.Logs.push_back({path, std::move(text), std::move(digest)});
            continue;
        }
        json document = json::parse(text, nullptr, false);
        if (document.is_discarded() || !document.is_object() || document.value("program", "") != SearchProgramName)
            throw Refused{path + " is neither a result nor a log of " + SearchProgramName};
        const std::string search = document.value("search", "");
        if ((search != "exhaustive" && search != "halving") || !document.contains("shard"))
            throw Refused{path + " is not a part of an exhaustive map or a halving (--search exhaustive --shard I/N)"};
        if (!document.contains("log")) throw Refused{path + " was written without its log (--log)"};
        given.Parts.push_back({path, std::move(document), 0, nullptr});
        given.Parts.back().Index = given.Parts.back().Result["shard"]["index"].get<int>();
    }
    if (given.Parts.empty()) throw Refused{"no part's result was given"};
    return given;
}

// What is wrong with a part whose log, as its result records it, is none of the logs given: the
// log that holds its rows was changed since (said with what changed), or it is missing.
Refused LogNotFound(const Part& part, const std::vector<Log>& logs) {
    const json& record = part.Result["log"];
    const std::string recordedSha = record["sha256"].get<std::string>();
    const std::int64_t recordedRows = record["rows"].get<std::int64_t>();
    const std::string which = "part " + std::to_string(part.Index) + " (" + part.Path + ")";
    const std::set<int> trainings = TrainingsOf(part.Index, part.Result["shard"]["count"].get<int>());
    for (const Log& log : logs) {
        if (log.TakenBy || !FirstRowIsOf(log, trainings)) continue;
        const std::int64_t rows = RowsOf(log);
        const std::string size = rows == recordedRows
                                     ? "its " + std::to_string(rows) + " rows are as many as the result records"
                                     : "it has " + std::to_string(rows) + " rows, the result records " +
                                           std::to_string(recordedRows);
        return Refused{"the log " + log.Path + " of " + which + " was changed: its sha256 is " + log.Sha256 +
                       ", the result records " + recordedSha + "; " + size};
    }
    return Refused{"the log of " + which + " is missing: none of the logs given has its " +
                   std::to_string(recordedRows) + " rows with sha256 " + recordedSha};
}

// Pairs each part with its log by the digest its result records; refuses a part without its log and
// a log that is no part's.
void PairLogs(std::vector<Part>& parts, std::vector<Log>& logs) {
    for (Part& part : parts) {
        const std::string recorded = part.Result["log"]["sha256"].get<std::string>();
        // Parts that measured nothing have the same log, the header alone: each takes one of them.
        for (Log& log : logs) {
            if (log.TakenBy || log.Sha256 != recorded) continue;
            log.TakenBy = &part;
            part.RowsLog = &log;
            break;
        }
    }
    for (const Part& part : parts)
        if (!part.RowsLog) throw LogNotFound(part, logs);
    for (const Log& log : logs) {
        if (log.TakenBy) continue;
        for (const Log& other : logs)
            if (other.TakenBy && other.Sha256 == log.Sha256)
                throw Refused{log.Path + " is the log " + other.Path + " of part " +
                              std::to_string(other.TakenBy->Index) + " again: a log given twice"};
        throw Refused{log.Path + " is the log of none of the parts given"};
    }
}

// The fields that must agree between the parts, and what each one stands for in a message.
const std::pair<const char*, const char*> SameInEveryPart[] = {
    {"/version", "another version of the program (its errors may differ in their last bits)"},
    {"/kernel", "another kernel of the library (its errors may differ in their last bits)"},
    {"/data/sha256", "another data file"},
    {"/data/columns", "another choice of columns (--label, --ignore)"},
    {"/data/column_names", "another choice of columns (--label, --ignore)"},
    {"/data/dropped_rows", "another choice of rows (--drop-missing)"},
    {"/search", "another search"},
    {"/eta", "another --eta"},
    {"/min_epochs", "another --min-epochs"},
    {"/shard/count", "another number of parts"},
    {"/target", "another target"},
    {"/scoring", "other held-out rows (--validation, --folds)"},
    {"/test", "other test rows (--test)"},
};

void CheckParts(Given& given) {
    std::vector<Part>& parts = given.Parts;
    const json& first = parts.front().Result;
    for (const Part& part : parts) {
        for (const auto& [pointer, meaning] : SameInEveryPart) {
            const json::json_pointer at(pointer);
            const json mine = part.Result.contains(at) ? part.Result[at] : json();
            const json theirs = first.contains(at) ? first[at] : json();
            if (mine != theirs) throw Refused{part.Path + " is a part of " + meaning + " than " + parts.front().Path};
        }
        // The seed decides the held-out rows.
        if (part.Result.contains("scoring") && part.Result["seed"] != first["seed"])
            throw Refused{part.Path + " holds out other rows (another --seed) than " + parts.front().Path};
    }
    const int count = first["shard"]["count"].get<int>();
    std::map<int, const Part*> seen;
    for (const Part& part : parts) {
        const auto [at, added] = seen.emplace(part.Index, &part);
        if (!added)
            throw Refused{"part " + std::to_string(part.Index) + " is given twice (" + at->second->Path + " and " +
                          part.Path + ")"};
    }
    for (int index = 1; index <= count; ++index)
        if (!seen.count(index)) throw Refused{"part " + std::to_string(index) + " of " + std::to_string(count) + " is missing"};
    PairLogs(parts, given.Logs);
}

// Reads the rows of the log `text` (named `path` in messages) into the map, each for `accept` to
// refuse (a message) or take; a setting given twice is refused.
void ReadRows(const std::string& path, const std::string& text, bool heldOut, SettingsMap& map,
              const std::function<std::optional<std::string>(const space::Setting&)>& accept) {
    std::vector<bool> taken(space::Settings, false);
    Lines lines(text);
    std::string_view line;
    const std::string header = MapCsvHeader(heldOut);
    if (!lines.Next(line) || line != std::string_view(header).substr(0, header.size() - 1))
        throw Refused{path + " has another header than its result's scoring needs"};
    int number = 1;
    while (lines.Next(line)) {
        ++number;
        const auto where = [&] { return path + ", line " + std::to_string(number) + ": "; };
        const std::vector<std::string_view> fields = FieldsOf(line);
        const auto bad = [&] { return Refused{where() + "\"" + std::string(line) + "\" is not a row of the map"}; };
        const std::optional<space::Setting> named = SettingOfRow(fields);
        if (fields.size() != (heldOut ? 7u : 6u) || !named) throw bad();
        const space::Setting setting = *named;
        if (const std::optional<std::string> refused = accept(setting)) throw Refused{where() + *refused};
        const std::size_t index = space::IndexOf(setting);
        if (taken[index]) throw Refused{where() + "the setting is given twice"};
        taken[index] = true;
        const std::optional<evaluation::FourDecimal> error = evaluation::FourDecimal::FromText(fields[4]);
        const std::optional<evaluation::FourDecimal> training =
            heldOut ? evaluation::FourDecimal::FromText(fields[5]) : std::optional(evaluation::FourDecimal());
        float seconds = 0.0f;
        if (!error || !training || !NumberOf(fields.back(), seconds)) throw bad();
        map.States[index] = error->IsEmpty() ? SettingsMap::State::Failed : SettingsMap::State::Scored;
        map.Errors[index] = *error;
        if (heldOut) map.TrainingErrors[index] = *training;
        map.Seconds[index] = seconds;
    }
}

// Puts the rows of a part's log into the map; a setting that is not the part's is refused.
void ReadLog(const Part& part, bool heldOut, SettingsMap& map) {
    const std::set<int> mine = TrainingsOf(part.Index, part.Result["shard"]["count"].get<int>());
    ReadRows(part.RowsLog->Path, part.RowsLog->Text, heldOut, map, [&](const space::Setting& setting) {
        return mine.count(space::IndexOf(setting.Of)) ? std::nullopt
                                                      : std::optional("the setting is not one of part " +
                                                                      std::to_string(part.Index) + "'s");
    });
}

ExhaustiveResult Merged(const std::vector<Part>& parts, bool heldOut, double target) {
    ExhaustiveResult result;
    if (heldOut) result.Map.TrainingErrors.assign(space::Settings, {});
    result.Complete = true;
    for (const Part& part : parts) {
        ReadLog(part, heldOut, result.Map);
        const json& r = part.Result;
        result.Trainings += r["trainings"].get<int>();
        result.TrainingsTotal += r["trainings_total"].get<int>();
        result.EpochsTrained += r["epochs_trained"].get<std::int64_t>();
        result.SettingsTotal += r["settings_total"].get<int>();
        result.FailedSettings += r["failed_settings"].get<int>();
        result.Complete = result.Complete && r["complete"].get<bool>();
        // The parts ran side by side: the map took as long as the longest.
        result.Elapsed = std::max(result.Elapsed, std::chrono::duration<double>(r["elapsed_seconds"].get<double>()));
        const std::string stoppedBy = r["stopped_by"].get<std::string>();
        if (stoppedBy == "time-limit" && !result.Stop) result.Stop = StopReason::TimeLimit;
        if (stoppedBy == "signal") result.Stop = StopReason::Interrupted;
    }
    for (std::size_t index = 0; index < space::Settings; ++index)
        if (result.Map.States[index] == SettingsMap::State::Scored) ++result.Settings;
    // The failure is the one of the part that holds the first failed setting of the map.
    for (std::size_t index = 0; index < space::Settings && result.Failed == FailureKind::None; ++index) {
        if (result.Map.States[index] != SettingsMap::State::Failed) continue;
        for (const Part& part : parts) {
            const int training = space::IndexOf(space::SettingAt(index).Of);
            const std::vector<space::Training> trainings =
                TrainingsOfPart(Shard{part.Index, part.Result["shard"]["count"].get<int>()});
            if (std::none_of(trainings.begin(), trainings.end(), [&](const space::Training& t) { return space::IndexOf(t) == training; }))
                continue;
            result.Failed = part.Result["stopped_by"] == "unmeasurable-error" ? FailureKind::Unmeasurable : FailureKind::Library;
            result.Failure = part.Result.value("failure", "");
        }
    }
    RankSettings(result.Map, target, result.Best, result.Hits);
    return result;
}

// The parts' halvings as one: each part halved its own share over the same rungs.
HalvingSummary HalvingOf(const std::vector<Part>& parts) {
    HalvingSummary summary;
    summary.PerPart = true;
    const json& first = parts.front().Result;
    summary.Rungs = {first["min_epochs"].get<int>(), first["eta"].get<int>()};
    for (const json& rung : first["rungs"]) summary.Counts.push_back({rung["epochs"].get<std::int32_t>(), 0, true});
    for (const Part& part : parts) {
        const json& rungs = part.Result["rungs"];
        if (rungs.size() != summary.Counts.size()) throw Refused{part.Path + " has other rungs than " + parts.front().Path};
        for (std::size_t i = 0; i < rungs.size(); ++i) {
            summary.Counts[i].Trainings += rungs[i]["trainings"].get<int>();
            summary.Counts[i].Complete = summary.Counts[i].Complete && rungs[i]["complete"].get<bool>();
        }
        summary.MapEpochs += part.Result["map_epochs"].get<std::int64_t>();
    }
    return summary;
}

// The whole map's run as the first part describes it, the parts agreeing on all that matters, and
// the threads of every part.
RunDescription DescriptionOf(const std::vector<Part>& parts, DataSet& data) {
    const json& first = parts.front().Result;
    data.Path = first["data"]["path"].get<std::string>();
    data.Rows = first["data"]["rows"].get<std::int32_t>();
    data.Columns = first["data"]["columns"].get<std::int32_t>();
    data.Sha256 = first["data"]["sha256"].get<std::string>();
    if (first["data"].contains("column_names"))
        data.ColumnNames = first["data"]["column_names"].get<std::vector<std::string>>();
    if (first["data"].contains("dropped_rows")) {
        data.DropMissing = true;
        data.DroppedRows = first["data"]["dropped_rows"].get<std::int32_t>();
    }
    RunDescription run;
    run.Jobs = 0;
    run.JobsRequested = 0;
    run.Version = first["version"].get<std::string>();
    run.Data = &data;
    run.Target = first["target"].get<double>();
    if (!first["seed"].is_null()) run.Seed = first["seed"].get<std::uint64_t>();
    // The parts ran side by side, each on threads of its own: the map's are their sum.
    for (const Part& part : parts) {
        run.Jobs += part.Result["jobs"].get<int>();
        run.JobsRequested += part.Result["jobs_requested"].get<int>();
    }
    run.Kernel = first["kernel"].get<std::string>();
    if (first.contains("scoring")) {
        const json& scoring = first["scoring"];
        if (scoring.contains("validation")) run.Validation = scoring["validation"].get<double>();
        if (scoring.contains("folds")) run.Folds = scoring["folds"].get<int>();
        run.HeldOutRows = scoring["held_out_rows"].get<std::vector<std::int32_t>>();
    }
    if (first.contains("test")) {
        const json& test = first["test"];
        run.Test = TestDescription{test["share"].get<double>(), test["rows"].get<std::int32_t>(),
                                   test["row_numbers_sha256"].get<std::string>(), std::nullopt};
    }
    return run;
}

}  // namespace

bool MergeParts(const std::vector<std::string>& files, MergedMap& merged, std::string& why) {
    try {
        Given given = ReadGiven(files);
        CheckParts(given);
        const std::vector<Part>& parts = given.Parts;
        const bool heldOut = parts.front().Result.contains("scoring");
        merged.Result = Merged(parts, heldOut, parts.front().Result["target"].get<double>());
        merged.Run = DescriptionOf(parts, merged.Data);
        merged.Parts = parts.size();
        if (parts.front().Result["search"] == "halving") merged.Halving = HalvingOf(parts);
        return true;
    } catch (const Refused& refused) {
        why = refused.Why;
    } catch (const json::exception& e) {
        why = std::string("a result file is not as kelvorn-search writes it: ") + e.what();
    }
    return false;
}

}  // namespace kelvorn::tool

namespace kelvorn::tool {

bool ReadComparedMap(const std::string& result, const std::string& log, const RunDescription& run, SettingsMap& map,
                     std::string& why) {
    try {
        const json document = json::parse(ReadWhole(result), nullptr, false);
        if (document.is_discarded() || !document.is_object() || document.value("program", "") != SearchProgramName)
            throw Refused{result + " is not a result of " + SearchProgramName};
        if (document.value("search", "") != "exhaustive" || document.contains("shard"))
            throw Refused{result + " is not a whole exhaustive map (a part must be merged first)"};
        if (!document.value("complete", false)) throw Refused{result + " is not a complete map"};
        if (!document.contains("log")) throw Refused{result + " was written without its log (--log)"};
        // The fields a map of this run would have.
        const json mine = json::parse(ExhaustiveJson(run, ExhaustiveResult{}));
        for (const auto& [pointer, meaning] : SameInEveryPart) {
            const json::json_pointer at(pointer);
            if (std::string_view(pointer) == "/search" || std::string_view(pointer).starts_with("/shard")) continue;
            const json theirs = document.contains(at) ? document[at] : json();
            const json ours = mine.contains(at) ? mine[at] : json();
            if (theirs != ours) throw Refused{result + " is a map of " + meaning + " than this search"};
        }
        if (mine.contains("scoring") && document["seed"] != mine["seed"])
            throw Refused{result + " is a map of other held-out rows (another --seed) than this search"};
        const std::string text = ReadWhole(log);
        if (Digest(text) != document["log"]["sha256"].get<std::string>())
            throw Refused{log + " is not the log of " + result + " (or was changed)"};
        const bool heldOut = document.contains("scoring");
        map = SettingsMap{};
        if (heldOut) map.TrainingErrors.assign(space::Settings, {});
        ReadRows(log, text, heldOut, map, [](const space::Setting&) { return std::nullopt; });
        return true;
    } catch (const Refused& refused) {
        why = refused.Why;
    } catch (const json::exception& e) {
        why = result + " is not as kelvorn-search writes a result: " + e.what();
    }
    return false;
}

std::int64_t RankInMap(const SettingsMap& map, double target, const space::Setting& setting,
                       const evaluation::FourDecimal& error) {
    const double distance = engine::DistanceToTarget(target, error.ToDouble());
    std::int64_t above = 0;
    for (std::size_t index = 0; index < space::Settings; ++index) {
        if (map.States[index] != SettingsMap::State::Scored) continue;
        const space::Setting other = space::SettingAt(index);
        if (other == setting) continue;
        const double theirs = engine::DistanceToTarget(target, map.Errors[index].ToDouble());
        if (theirs < distance || (theirs == distance && space::PreferredOnTies(other, setting))) ++above;
    }
    return above + 1;
}

}  // namespace kelvorn::tool
