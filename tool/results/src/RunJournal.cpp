/*
 * Saves a search's trainings as lines of text and reads them back, so that a later run with
 * matching options can go on from them. The first record is a JSON header built from the run's
 * key; each later one holds one fold's training with its measured steps. ReadRunJournal checks the
 * header, decodes the rest and returns a ResumedJournal, from which RunJournal::Open decides
 * between continuing and writing a new header. Finished then appends a record per call, and Remove
 * deletes the file. Encoder and decoder rely on the same order of fields, so they must change
 * together.
 */
#include "kelvorn/tool/RunJournal.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {
namespace {

using nlohmann::ordered_json;

// Written into the header and compared on reading, so raising it makes journals with the old
// number be refused.
constexpr int JournalFormat = 1;
// The space belongs to the tag: cutting off the tag's length leaves the text at the start of the
// JSON or of the first field.
constexpr std::string_view HeaderTag = "H ";
constexpr std::string_view TrainingTag = "T ";

// These words are stored in the header and compared as part of the reading, so changing one makes
// existing journals no longer match.
const char* HeaderName(tables::HeaderLine header) {
    switch (header) {
        case tables::HeaderLine::Yes: return "yes";
        case tables::HeaderLine::No: return "no";
        case tables::HeaderLine::Auto: break;
    }
    return "auto";
}

// Serves both to write a new header and to build the one a read journal is compared with. A field
// added here is checked on resuming only once SameRun has an entry for it as well.
ordered_json HeaderJson(const JournalKey& key) {
    // The halving's rungs are in its header alone, so that the other searches' headers stay as they were.
    const DataSet& data = *key.Data;
    // The delimiter becomes a string of one character because a bare char would be stored as a
    // number.
    ordered_json reading{{"header", HeaderName(key.Reading.Header)},
                         {"delimiter", std::string(1, key.Reading.Delimiter)},
                         {"label", key.Reading.Label},
                         {"ignore", key.Reading.Ignore},
                         {"drop_missing", key.Reading.DropMissing}};
    ordered_json header{
        {"journal", SearchProgramName},
        {"format", JournalFormat},
        {"version", key.Version},
        {"kernel", key.Kernel},
        {"data", {{"sha256", data.Sha256}, {"rows", data.Rows}, {"columns", data.Columns}, {"reading", reading}}},
        {"search", key.Search},
        {"populations", key.Populations},
        {"target", key.Target},
        {"validation", key.Validation ? ordered_json(*key.Validation) : ordered_json(nullptr)},
        {"folds", key.Folds ? ordered_json(*key.Folds) : ordered_json(nullptr)},
        {"test", key.Test ? ordered_json(*key.Test) : ordered_json(nullptr)},
        {"shard", key.Part ? ordered_json{{"index", key.Part->Index}, {"count", key.Part->Count}} : ordered_json(nullptr)},
        {"seed", key.Seed ? ordered_json(*key.Seed) : ordered_json(nullptr)},
    };
    // Left out when unset, unlike the fields above that become null; the comparison in
    // ReadRunJournal therefore tests for presence before it looks at values.
    if (key.Eta) header["eta"] = *key.Eta;
    if (key.MinEpochs) header["min_epochs"] = *key.MinEpochs;
    return header;
}

// The fields a journal's run must share with this one, and what each one stands for in a message.
const std::pair<const char*, const char*> SameRun[] = {
    {"/journal", "another program"},
    {"/format", "another format of journal"},
    {"/version", "another version of the program (its errors may differ in their last bits)"},
    {"/kernel", "another kernel of the library (its errors may differ in their last bits)"},
    {"/data/sha256", "another data file"},
    {"/data/reading", "another reading of the data file (--header, --delimiter, --label, --ignore, --drop-missing)"},
    {"/data/rows", "another reading of the data file"},
    {"/data/columns", "another reading of the data file"},
    {"/search", "another search (--search)"},
    {"/populations", "another number of populations (--populations)"},
    {"/target", "another target (--target)"},
    {"/validation", "other held-out rows (--validation)"},
    {"/folds", "other held-out rows (--folds)"},
    {"/test", "other test rows (--test)"},
    {"/shard", "another part of the map (--shard)"},
    {"/eta", "another factor between the rungs (--eta)"},
    {"/min_epochs", "another first rung (--min-epochs)"},
};

// Numbers as the hexadecimal digits of their bits, so that they come back exactly and quickly.
void AddBits(std::string& text, std::uint64_t bits) {
    // A 64-bit value has at most 16 hexadecimal digits, so the conversion always fits. Leading
    // zeros are not written: 1.0 gives 3ff0000000000000, but 0.0 gives just 0.
    char digits[17];
    const auto end = std::to_chars(digits, digits + sizeof digits, bits, 16).ptr;
    text.append(digits, end);
}

// Splits a record at single spaces, moving forward with each call. A trailing space means one
// more, empty field: "a " gives "a", then an empty field, and only then is it done.
class Fields {
public:
    explicit Fields(std::string_view text) : Text_(text) {}
    // The next field up to a space (or the end); nothing past the end.
    std::optional<std::string_view> Next() {
        if (Done_) return std::nullopt;
        const std::size_t space = Text_.find(' ');
        const std::string_view field = Text_.substr(0, space);
        // The last field leaves Text_ as it was, so Done_ alone tells that it has been handed out.
        if (space == std::string_view::npos) {
            Done_ = true;
        } else {
            Text_.remove_prefix(space + 1);
        }
        return field;
    }
    template <typename Number>
    std::optional<Number> Whole(int base = 10) {
        // The field is used up even when it does not parse, so later calls still line up with
        // their own fields.
        const std::optional<std::string_view> field = Next();
        return field ? Parse<Number>(*field, base) : std::nullopt;
    }
    template <typename Number>
    static std::optional<Number> Parse(std::string_view field, int base) {
        Number value{};
        const auto [end, status] = std::from_chars(field.data(), field.data() + field.size(), value, base);
        // from_chars stops quietly at the first foreign character, so the end is compared too:
        // "12x" is refused. A number too large for its type, such as 40000 for an int16_t, is
        // refused through the status.
        if (field.empty() || status != std::errc() || end != field.data() + field.size()) return std::nullopt;
        return value;
    }
    // What is left, whole.
    std::string_view Rest() const { return Done_ ? std::string_view() : Text_; }
    bool Done() const { return Done_; }

private:
    std::string_view Text_;
    bool Done_ = false;
};

// Reverses AddBits: 3fe0000000000000 gives 0.5. The decimal text "0.5" is refused, since parsing
// stops at the point.
std::optional<double> DoubleOf(std::string_view field) {
    const std::optional<std::uint64_t> bits = Fields::Parse<std::uint64_t>(field, 16);
    return bits ? std::optional(std::bit_cast<double>(*bits)) : std::nullopt;
}

// Keeps a failure of several lines within one record. Backslashes are doubled so that a backslash
// followed by the letter n in the original text is not read back as a line break.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

std::optional<std::string> Unescaped(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            plain += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape; stopping here also keeps the next
        // read inside the text.
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '\\') plain += '\\';
        else if (text[i] == 'n') plain += '\n';
        else return std::nullopt;
    }
    return plain;
}

}  // namespace

// dump without an indent writes the JSON on one line, with line breaks inside strings escaped, so
// the header stays a single record.
std::string JournalHeader(const JournalKey& key) { return std::string(HeaderTag) + HeaderJson(key).dump(); }

// "T fold rate momentum neurons first-epochs epochs-trained steps STEP... failure", each STEP
// "S,held-out-sum,training-mean,seconds" with S one of u (unmeasured), m (measured), f (failed); the
// failure, escaped, takes the rest of the line.
std::string EncodeTrainingRecord(const TrainingRecord& record) {
    // For example, fold 0, rate 0.5, momentum 0, 8 neurons, 10 first epochs, 10 epochs trained, no
    // steps and no failure give "T 0 3fe0000000000000 0 8 10 10 0 " with a space at the end.
    std::string text(TrainingTag);
    text += std::to_string(record.Fold) + ' ';
    AddBits(text, std::bit_cast<std::uint64_t>(record.Lineage.LearningRate));
    text += ' ';
    AddBits(text, std::bit_cast<std::uint64_t>(record.Lineage.Momentum));
    text += ' ' + std::to_string(record.Lineage.Neurons) + ' ' + std::to_string(record.FirstEpochs) + ' ' +
            std::to_string(record.EpochsTrained) + ' ' + std::to_string(record.Steps.size());
    for (const MeasuredStep& step : record.Steps) {
        text += step.Of == MeasuredStep::State::Measured ? " m," : step.Of == MeasuredStep::State::Failed ? " f," : " u,";
        AddBits(text, std::bit_cast<std::uint64_t>(step.Measure.HeldOutSum));
        text += ',';
        AddBits(text, std::bit_cast<std::uint64_t>(step.Measure.TrainingMean));
        text += ',';
        // The seconds are a float, so their 32 bits are written, at most 8 digits: 0.5 gives
        // 3f000000. The decoder reads them as 32 bits too.
        AddBits(text, std::bit_cast<std::uint32_t>(step.Seconds));
    }
    // The space is written even for an empty failure, because the decoder refuses a record whose
    // last step or step count ends the text.
    text += ' ' + Escaped(record.Failure);
    return text;
}

// Gives nothing at the first thing that does not fit the encoder's layout, so a caller gets a
// whole record or none.
std::optional<TrainingRecord> DecodeTrainingRecord(std::string_view text) {
    if (text.substr(0, TrainingTag.size()) != TrainingTag) return std::nullopt;
    Fields fields(text.substr(TrainingTag.size()));
    TrainingRecord record;
    const std::optional<std::int32_t> fold = fields.Whole<std::int32_t>();
    // Taken as plain text here to keep the order of fields, and turned from bits into numbers once
    // all the leading fields are known to be there.
    const std::optional<std::string_view> rate = fields.Next(), momentum = fields.Next();
    const std::optional<std::int16_t> neurons = fields.Whole<std::int16_t>();
    const std::optional<std::int32_t> first = fields.Whole<std::int32_t>();
    const std::optional<std::int64_t> epochs = fields.Whole<std::int64_t>();
    const std::optional<std::size_t> steps = fields.Whole<std::size_t>();
    if (!fold || !rate || !momentum || !neurons || !first || !epochs || !steps) return std::nullopt;
    const std::optional<double> rateValue = DoubleOf(*rate), momentumValue = DoubleOf(*momentum);
    // The count comes from the file, so it is bounded before it drives the loop; 100000 steps
    // still pass.
    if (!rateValue || !momentumValue || *steps > 100000) return std::nullopt;
    record.Fold = *fold;
    record.Lineage = {*rateValue, *momentumValue, *neurons};
    record.FirstEpochs = *first;
    record.EpochsTrained = *epochs;
    for (std::size_t i = 0; i < *steps; ++i) {
        const std::optional<std::string_view> field = fields.Next();
        // The length is tested first, so that reading the second character stays inside the field.
        if (!field || field->size() < 2 || (*field)[1] != ',') return std::nullopt;
        MeasuredStep step;
        switch ((*field)[0]) {
            case 'm': step.Of = MeasuredStep::State::Measured; break;
            case 'f': step.Of = MeasuredStep::State::Failed; break;
            case 'u': step.Of = MeasuredStep::State::Unmeasured; break;
            default: return std::nullopt;
        }
        // In "m,3ff0000000000000,0,3f000000" the commas are found at 18 and 20, giving a held-out
        // sum of 1.0, a training mean of 0 and 0.5 seconds. A further comma would land in the
        // seconds and fail to parse there.
        const std::size_t a = field->find(',', 2), b = a == std::string_view::npos ? a : field->find(',', a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
        const std::string_view held = field->substr(2, a - 2), training = field->substr(a + 1, b - a - 1),
                               seconds = field->substr(b + 1);
        const std::optional<double> heldValue = DoubleOf(held), trainingValue = DoubleOf(training);
        const std::optional<std::uint32_t> secondsBits = Fields::Parse<std::uint32_t>(seconds, 16);
        if (!heldValue || !trainingValue || !secondsBits) return std::nullopt;
        step.Measure = {*heldValue, *trainingValue};
        step.Seconds = std::bit_cast<float>(*secondsBits);
        record.Steps.push_back(step);
    }
    if (fields.Done()) return std::nullopt;  // the failure's field, even when empty, ends the record
    // Rest rather than Next, since a failure's words may contain spaces.
    const std::optional<std::string> failure = Unescaped(fields.Rest());
    if (!failure) return std::nullopt;
    record.Failure = *failure;
    return record;
}

// Gives nothing, with `error` set, when the journal cannot be used; a result without Found when
// there is no header yet, so a new journal is to be started; and a result with Found and the
// decoded records when the run can go on.
std::optional<ResumedJournal> ReadRunJournal(const std::string& path, const JournalKey& key, std::string& error) {
    const std::optional<JournalContents> contents = ReadJournal(path, error);
    if (!contents) return std::nullopt;
    ResumedJournal resumed;
    if (contents->Records.empty()) return resumed;  // nothing, or a header cut as it was written
    const std::string& headerText = contents->Records.front();
    // Parsing without exceptions yields a discarded value for broken JSON, which is no object
    // either, so the one test below covers both a missing tag and a damaged header.
    const ordered_json header = headerText.rfind(HeaderTag, 0) == 0
                                    ? ordered_json::parse(headerText.substr(HeaderTag.size()), nullptr, false)
                                    : ordered_json(nullptr);
    if (!header.is_object()) {
        error = path + " is not a journal of " + SearchProgramName;
        return std::nullopt;
    }
    const ordered_json mine = HeaderJson(key);
    const auto other = [&](const std::string& what) {
        error = path + " is the journal of a run of " + what +
                "; give that run's options to go on from it, or remove it to start afresh";
        return std::nullopt;
    };
    for (const auto& [pointer, meaning] : SameRun) {
        // The pointer lets one table reach nested fields. Presence is compared first, so at() runs
        // only when both sides have the field: a journal with "eta" is refused by a run without
        // it.
        const ordered_json::json_pointer at(pointer);
        // A field only some searches have must be missing from both or the same in both.
        if (header.contains(at) != mine.contains(at) || (mine.contains(at) && header.at(at) != mine.at(at)))
            return other(meaning);
    }
    // The seed is not in SameRun because it conflicts only when both sides name one. A run without
    // a seed accepts the journal's and gets it back in resumed.Seed; a journal with a null seed
    // accepts any.
    const ordered_json& seed = header.value("seed", ordered_json(nullptr));
    // Negative, fractional or textual seeds stop here, so the conversions to 64 bits below cannot
    // fail or wrap.
    if (!seed.is_null() && !seed.is_number_unsigned()) {
        error = path + " is not a journal of " + SearchProgramName;
        return std::nullopt;
    }
    if (key.Seed && !seed.is_null() && seed.get<std::uint64_t>() != *key.Seed) return other("another seed (--seed)");
    if (!seed.is_null()) resumed.Seed = seed.get<std::uint64_t>();
    for (std::size_t i = 1; i < contents->Records.size(); ++i) {
        std::optional<TrainingRecord> record = DecodeTrainingRecord(contents->Records[i]);
        if (!record) {
            error = path + ", line " + std::to_string(i + 1) + ": the record was changed";
            return std::nullopt;
        }
        resumed.Records.push_back(std::move(*record));
    }
    // Set after every record has decoded, so one unreadable record refuses the whole journal
    // rather than resuming a part of it.
    resumed.Found = true;
    resumed.Length = contents->Length;
    return resumed;
}

// `resumed` must come from ReadRunJournal for the same path and key: its Length is handed on as
// the place to continue, and the header is not checked again here.
std::unique_ptr<RunJournal> RunJournal::Open(const std::string& path, const JournalKey& key,
                                             const ResumedJournal& resumed, std::string& error) {
    std::unique_ptr<JournalFile> file = JournalFile::Open(path, resumed.Found ? resumed.Length : 0, error);
    if (!file) return nullptr;
    // A new journal gets its header written and synced before the caller receives the object, so
    // no training record can come ahead of it. A resumed one already has its header.
    if (!resumed.Found && (!file->Append(JournalHeader(key)) || !file->Sync())) {
        error = file->Error();
        return nullptr;
    }
    return std::unique_ptr<RunJournal>(new RunJournal(path, std::move(file)));
}

void RunJournal::Finished(const TrainingRecord& record) {
    // File_ is empty after Remove, and a training reported then is dropped.
    if (File_) File_->Append(EncodeTrainingRecord(record));
}

bool RunJournal::Remove(std::string& error) {
    // The file object is let go before the unlink, so nothing more is appended through it. This
    // holds even when the removal then fails.
    File_.reset();
    // A file already gone counts as removed, so calling this twice succeeds both times.
    if (::unlink(Path_.c_str()) == 0 || errno == ENOENT) return true;
    error = "cannot remove " + Path_ + ": " + std::generic_category().message(errno);
    return false;
}

}  // namespace kelvorn::tool
