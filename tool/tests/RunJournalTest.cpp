// The journal of a run with --resume: its records read back whole up to a record cut by a kill, a
// changed record refused, a record synced within its interval though no other follows, a training's record read back exactly; the program going on from it to the
// outputs of a run never stopped, and refusing, with nothing written, the journal of another run.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <tuple>

#include "ToolTestSupport.h"
#include "kelvorn/tool/JournalFile.h"
#include "kelvorn/tool/RunJournal.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using fixtures::Outcome;

class JournalFileTest : public fixtures::TempFolder {};

// Lines [first, last) of the text, each with its line feed.
std::string Lines(const std::string& text, int first, int last) {
    std::istringstream in(text);
    std::string lines;
    int number = 0;
    // Numbers count from 0, so Lines(text, 0, 2) gives the first two lines. A last line that has
    // no line feed gains one here, which is why the cases that cut the file short use substr on
    // the text instead.
    for (std::string line; std::getline(in, line); ++number)
        if (number >= first && number < last) lines += line + "\n";
    return lines;
}

TEST_F(JournalFileTest, ACutLastRecordIsDroppedAndAChangedEarlierOneRefused) {
    // Whether a case expects a refusal is decided below by Error, not by Read: with an Error the
    // read must fail, without one it must give exactly the records in Read. The cases of a damaged
    // last record expect it to be dropped without an error, while damage before the last is an
    // error.
    const struct {
        const char* Name;
        // Gets the whole file's text and returns what is written back. The two "changed" cases put
        // another first character on a line and keep its length, so neither the size of the file
        // nor the number of its lines gives the change away.
        std::function<std::string(const std::string&)> Change;  // of the three records' file
        std::vector<std::string> Read;                         // none: refused
        // What follows the path in the message; the path itself is put before it when compared.
        std::string Error;
    } cases[] = {
        {"as written", [](const std::string& text) { return text; }, {"first", "second", "third"}, ""},
        {"the last cut in the middle", [](const std::string& text) { return text.substr(0, text.size() - 4); },
         {"first", "second"}, ""},
        {"the last cut before its line feed", [](const std::string& text) { return text.substr(0, text.size() - 1); },
         {"first", "second"}, ""},
        {"the last changed", [](const std::string& text) { return Lines(text, 0, 2) + "x" + Lines(text, 2, 3).substr(1); }, {"first", "second"},
         ""},
        {"zeros after the last, as a reboot may leave", [](const std::string& text) { return text + std::string(512, '\0'); },
         {"first", "second", "third"}, ""},
        {"the second changed", [](const std::string& text) { return Lines(text, 0, 1) + "S" + Lines(text, 1, 3).substr(1); }, {},
         ", line 2: the record was changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = In("run.journal");
        // The cases share one path, so what the case before left is removed first and each starts
        // from a file of just its own three records.
        fs::remove(path);
        std::string error;
        {
            // The writer lives in its own block so that it is closed before the file is read and
            // rewritten. A journal still held open would also refuse the second Open of the same
            // path further down.
            std::unique_ptr<JournalFile> file = JournalFile::Open(path, 0, error);
            ASSERT_TRUE(file) << error;
            for (const char* record : {"first", "second", "third"}) ASSERT_TRUE(file->Append(record));
        }
        fixtures::WriteFile(path, c.Change(fixtures::ReadFile(path)));
        // Two results are told apart here: nothing returned means the journal is refused and error
        // says why, while a value with fewer records than were written means that the damaged end
        // was dropped.
        const std::optional<JournalContents> read = ReadJournal(path, error);
        if (!c.Error.empty()) {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, path + c.Error);
            // A refused journal gives no length to go on from, so there is nothing to append to.
            continue;
        }
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->Records, c.Read);
        // What comes next follows the whole records: the cut one is gone.
        std::unique_ptr<JournalFile> file = JournalFile::Open(path, read->Length, error);
        ASSERT_TRUE(file) << error;
        // Had the broken end stayed in the file, this record would stand behind it and the damage
        // would no longer be at the end. With the third record cut, for example, the file must now
        // read first, second, next.
        ASSERT_TRUE(file->Append("next"));
        // Closes the journal before it is read again.
        file.reset();
        const std::optional<JournalContents> again = ReadJournal(path, error);
        ASSERT_TRUE(again) << error;
        std::vector<std::string> expected = c.Read;
        expected.push_back("next");
        EXPECT_EQ(again->Records, expected);
        // The whole file is sound again: neither the cut record nor the zeros after the last one
        // remain as a broken end.
        EXPECT_FALSE(again->CutLast);
    }
    std::string error;
    // A journal that is not there is no failure. A value comes back whose Exists is false, which
    // lets a caller tell a first run from a journal that is refused.
    const std::optional<JournalContents> missing = ReadJournal(In("none.journal"), error);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->Exists);
}

TEST_F(JournalFileTest, ASecondRunOfTheSameOutputsIsRefusedWhileTheFirstWrites) {
    std::string error;
    std::unique_ptr<JournalFile> first = JournalFile::Open(In("run.journal"), 0, error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->Append("first"));
    // Length 0 is passed on purpose: an Open that shortened the file before it found the other
    // writer would wipe the first record, and the read below would show it.
    EXPECT_FALSE(JournalFile::Open(In("run.journal"), 0, error));
    EXPECT_EQ(error, "cannot write " + In("run.journal") + ": another run is writing it (the same outputs at once)");
    // The hold on the journal ends with its writer, so the Open at the end of this test must
    // succeed on the same path.
    first.reset();
    const std::optional<JournalContents> read = ReadJournal(In("run.journal"), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->Records, std::vector<std::string>{"first"});  // the refused run cut nothing off
    EXPECT_TRUE(JournalFile::Open(In("run.journal"), read->Length, error)) << error;
}

TEST_F(JournalFileTest, ARecordNoOtherFollowsIsSyncedOnceItsIntervalIsUp) {
    // A training that ends just after a sync, with the next one far off (a large table), must not
    // wait for that next one to reach the disk: a reboot meanwhile would lose it.
    std::string error;
    // The interval is short so that the test ends soon, yet long enough that the second record
    // normally comes within it and has to wait for its sync.
    std::unique_ptr<JournalFile> file = JournalFile::Open(In("run.journal"), 0, error, std::chrono::milliseconds(200));
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Append("first"));
    EXPECT_EQ(file->Syncs(), 1u);  // the first record finds no sync within its interval
    // Nothing is appended after this record, so a sync made just on the next Append would never
    // come.
    ASSERT_TRUE(file->Append("second"));
    // Bounds the wait: a sync that never comes fails the check below after a minute instead of
    // hanging the test. Normally the loop ends after about the interval of 200 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (file->Syncs() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(file->Syncs(), 2u) << "the second record was never synced";
    EXPECT_TRUE(file->Error().empty());
}

TEST(TrainingRecordText, EveryFieldComesBackExactlyAndABrokenRecordIsNone) {
    TrainingRecord record;
    record.Fold = 2;
    record.Lineage = {7.5, 0.375, 30};
    record.FirstEpochs = 0;
    record.EpochsTrained = 2300;
    // Quotes, a backslash and a line feed are the characters that could break a quoted text on a
    // single line.
    record.Failure = "the library failed: it said \"no\" \\ twice\nand more";
    // Values that a short decimal form would lose: 0.1 + 0.2 is 0.30000000000000004 and not 0.3,
    // 1e-310 is below the smallest normal double, and a negative zero and an infinity need forms
    // of their own.
    record.Steps = {{MeasuredStep::State::Measured, {0.1 + 0.2, 1e-310}, 0.5f},
                    {MeasuredStep::State::Failed, {-0.0, std::numeric_limits<double>::infinity()}, 1.25e-3f},
                    {MeasuredStep::State::Unmeasured, {}, 0.0f}};
    const std::string text = EncodeTrainingRecord(record);
    // The journal keeps one record to a line, so the line feed within Failure must be written in
    // another form.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const std::optional<TrainingRecord> back = DecodeTrainingRecord(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
    // Checked apart because -0.0 == 0.0 holds, so comparing the numbers would not notice a lost
    // sign.
    EXPECT_TRUE(std::signbit(back->Steps[1].Measure.HeldOutSum));

    // An empty failure must come back as well, though its field then has no characters to show
    // where it stands.
    record.Failure.clear();
    ASSERT_EQ(DecodeTrainingRecord(EncodeTrainingRecord(record)), record);
    // Both copies are of the text encoded before Failure was cleared, so each is a good record but
    // for the one character changed next.
    std::string otherTag = text, badDigit = text;
    otherTag[0] = 'X';
    // The search finds the space before "m,", and 3 further on is the first character after the
    // comma, where a number begins; 'q' makes that number unreadable.
    badDigit[badDigit.find(" m,") + 3] = 'q';
    // The first text ends just before a step, so what is left of it is well formed and the missing
    // steps alone must give it away. The second has the right beginning but far too few fields.
    for (const std::string& broken : {text.substr(0, text.find(" f,")), std::string("T 1 2"), otherTag, badDigit})
        EXPECT_FALSE(DecodeTrainingRecord(broken)) << broken;
}

// The library's trainers, except that the interrupt is raised once `trainings` trainers were made,
// which stops the run there as a signal would.
class StoppingTrainers final : public ITrainerFactory {
public:
    // The flag must be the one given to the run as its interrupt, or setting it stops nothing. It
    // is held by reference, so it has to outlive this factory; the tests declare it first.
    StoppingTrainers(std::atomic<int>& flag, int trainings) : Flag_(flag), Left_(trainings) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        return LibraryTrainers().Prepare(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        // True once, at the trainer numbered `trainings`: with 40 the count goes from 1 to 0 at
        // the 40th call, and later calls take it below zero without raising the flag again. The
        // trainer is still made, so the run meets the interrupt at its own check and not through a
        // failed call.
        if (--Left_ == 0) Flag_.store(SIGTERM);
        return LibraryTrainers().Create(rows, key);
    }
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        LibraryTrainers().TrainTogether(trainers, epochs, stop, statuses);
    }
    // Passed on unchanged, so a stopped run names the same kernel as the run that goes on from it
    // with the library's trainers.
    std::string Kernel() const override { return LibraryTrainers().Kernel(); }

private:
    std::atomic<int>& Flag_;
    // Atomic because the runs use two jobs, and trainers may be made on more than one thread.
    std::atomic<int> Left_;
};

class ResumeProgramTest : public fixtures::TempFolder {
protected:
    // Runs the program within the test's process. The trainers and the interrupt stay the caller's
    // and must live until it returns; without an interrupt given, the run goes to its end.
    Outcome Search(std::vector<std::string> arguments, ITrainerFactory& trainers = LibraryTrainers(),
                   const std::atomic<int>* interrupt = nullptr, std::uint64_t chosenSeed = 77) {
        arguments.insert(arguments.begin(), "kelvorn-search");
        ToolContext context;
        context.Trainers = &trainers;
        context.Interrupt = interrupt;
        // A fixed answer makes runs without --seed repeatable, and a test can give another one to
        // see whether a new seed was asked for.
        context.ChooseSeed = [chosenSeed] { return chosenSeed; };
        return fixtures::RunInProcess(&RunTool, arguments, context);
    }

    // A part of the map on the wave table, writing map.csv and map.json, with `more`.
    std::vector<std::string> Map(std::vector<std::string> more = {}) const {
        // The shard keeps the map to a part of its settings, so that it can be run several times
        // in a test. Options in `more` come last and must not repeat those given here.
        std::vector<std::string> arguments = {fixtures::WaveTable(), "--search", "exhaustive", "--shard", "4/16",
                                              "--jobs", "2", "--log", In("map.csv"), "--json", In("map.json")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // The map run until `trainings` trainers were made, leaving its journal.
    void Stopped(int trainings, std::vector<std::string> more = {}) {
        std::atomic<int> interrupt{0};
        StoppingTrainers stopping(interrupt, trainings);
        more.push_back("--resume");
        const Outcome run = Search(Map(more), stopping, &interrupt);
        // A run ended by a signal reports 128 plus its number, here 143 for SIGTERM as 15. A
        // failed ASSERT leaves just this helper and not the test that called it, so the test goes
        // on with its own checks.
        ASSERT_EQ(run.Status, 128 + SIGTERM) << run.Err;
        ASSERT_TRUE(fs::exists(In("map.csv.journal")));
    }

    // The log without its time column.
    static std::string Untimed(const std::string& log) {
        std::istringstream in(log);
        std::string rows;
        // The time is the last column, so each row is cut at its last comma: "a,b,1.5" becomes
        // "a,b". The heading is cut in the same way.
        for (std::string line; std::getline(in, line);) rows += line.substr(0, line.rfind(',')) + "\n";
        return rows;
    }
    // The result without the fields of timing and of how the run went.
    static json Untimed(json result) {
        for (const char* field : {"elapsed_seconds", "resumed_trainings", "jobs"}) result.erase(field);
        // The digest covers the log with its times, so it differs between two runs of equal rows.
        // What else the result says of the log is still compared.
        if (result.contains("log")) result["log"].erase("sha256");
        return result;
    }
};

TEST_F(ResumeProgramTest, AStoppedMapGoesOnToTheOutputsOfARunNeverStopped) {
    // The run never stopped, whose outputs the resumed run must match.
    const Outcome whole = Search(Map());
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const std::string log = fixtures::ReadFile(In("map.csv"));
    const json result = json::parse(fixtures::ReadFile(In("map.json")));
    // Removed so that the comparisons below cannot be met by files left from the whole run.
    fs::remove(In("map.csv"));
    fs::remove(In("map.json"));

    Stopped(40);
    // As a kill may leave it: the last record cut in its middle.
    const std::string journal = fixtures::ReadFile(In("map.csv.journal"));
    // The journal ends with a line feed, so the search starts one before it and finds the feed
    // that ends the last record but one.
    const std::size_t last = journal.rfind('\n', journal.size() - 2);
    // Keeps half of the last record. With 100 characters and that feed at 59, 59 + 41 / 2 = 79 are
    // kept: the 60 of the whole lines and 19 of the last record's 40.
    fixtures::WriteFile(In("map.csv.journal"), journal.substr(0, last + (journal.size() - last) / 2));

    const Outcome resumed = Search(Map({"--resume"}));
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_NE(resumed.Err.find("--resume: going on from the unfinished run journaled in " + In("map.csv.journal")),
              std::string::npos)
        << resumed.Err;
    EXPECT_EQ(Untimed(fixtures::ReadFile(In("map.csv"))), Untimed(log));
    const json again = json::parse(fixtures::ReadFile(In("map.json")));
    EXPECT_EQ(Untimed(again), Untimed(result));
    const int taken = again.value("resumed_trainings", -1);
    // Together with the next check: some trainings came from the journal and some were done anew,
    // so the run neither started afresh nor found everything done. A missing field reads as -1 and
    // fails here.
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, result["trainings"].get<int>());
    EXPECT_NE(resumed.Err.find("; " + std::to_string(taken) + " trainings from the journal"), std::string::npos);
    EXPECT_FALSE(fs::exists(In("map.csv.journal")));  // done with once the outputs are in place

    // With nothing to go on from, a run with --resume starts afresh and says so.
    const Outcome fresh = Search(Map({"--resume"}));
    ASSERT_EQ(fresh.Status, 0) << fresh.Err;
    EXPECT_NE(fresh.Err.find("no unfinished run is journaled in " + In("map.csv.journal") + ", so this one starts afresh"),
              std::string::npos);
    // The default of -1 tells a field that is missing from a count of 0. The outputs of the run
    // before are still there, but without a journal they give nothing to go on from.
    EXPECT_EQ(json::parse(fixtures::ReadFile(In("map.json"))).value("resumed_trainings", -1), 0);
}

TEST_F(ResumeProgramTest, AStoppedGeneticSearchGoesOnWithItsJournaledSeedToTheOutputsOfARunNeverStopped) {
    // No --seed is given, so the seed comes from ChooseSeed and a resumed run can know it from the
    // journal alone.
    const std::vector<std::string> search = {fixtures::WaveTable(), "--target", "0", "--generations", "8",
                                             "--folds", "2", "--jobs", "2", "--log", In("search.csv"),
                                             "--json", In("search.json")};
    const Outcome whole = Search(search);  // seed 77, chosen
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const std::string log = fixtures::ReadFile(In("search.csv"));
    json result = json::parse(fixtures::ReadFile(In("search.json")));
    ASSERT_EQ(result["seed"], 77);

    std::vector<std::string> resumable = search;
    resumable.push_back("--resume");
    std::atomic<int> interrupt{0};
    StoppingTrainers stopping(interrupt, 50);  // before the last of the eight generations
    ASSERT_EQ(Search(resumable, stopping, &interrupt).Status, 128 + SIGTERM);
    // Another seed would be chosen now: the journal's is taken, and none is told.
    const Outcome resumed = Search(resumable, LibraryTrainers(), nullptr, 12345);
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    // The seed that would be chosen now must not be told, as the run does not use it. That 77 is
    // used shows in the results compared below, which hold the seed.
    EXPECT_EQ(resumed.Err.find("seed 12345"), std::string::npos) << resumed.Err;
    EXPECT_EQ(Untimed(fixtures::ReadFile(In("search.csv"))), Untimed(log));
    json again = json::parse(fixtures::ReadFile(In("search.json")));
    EXPECT_GT(again["resumed_trainings"].get<int>(), 0);
    // A settings that follows a journaled one trains from the start instead of on from it.
    again.erase("epochs_trained");
    result.erase("epochs_trained");
    EXPECT_EQ(Untimed(again), Untimed(result));
    EXPECT_FALSE(fs::exists(In("search.csv.journal")));
}

TEST_F(ResumeProgramTest, AStoppedHalvingGoesOnToTheOutputsOfARunNeverStoppedAndKeepsItsRungs) {
    // The extra options go at the end, so the refused runs below differ from the stopped one in a
    // single option.
    const auto halving = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = {fixtures::WaveTable(), "--search", "halving", "--target", "0",
                                              "--shard", "4/16", "--jobs", "2", "--log", In("halving.csv"),
                                              "--json", In("halving.json")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const Outcome whole = Search(halving({}));
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const std::string log = fixtures::ReadFile(In("halving.csv"));
    const json result = json::parse(fixtures::ReadFile(In("halving.json")));
    fs::remove(In("halving.csv"));
    fs::remove(In("halving.json"));

    std::atomic<int> interrupt{0};
    StoppingTrainers stopping(interrupt, 200);  // in the first rung, before the others start
    ASSERT_EQ(Search(halving({"--resume"}), stopping, &interrupt).Status, 128 + SIGTERM);
    ASSERT_TRUE(fs::exists(In("halving.csv.journal")));
    // Taken after the stop and before the refused runs, which must leave both files exactly as
    // they are.
    const std::string journal = fixtures::ReadFile(In("halving.csv.journal"));
    const std::string stoppedResult = fixtures::ReadFile(In("halving.json"));

    // The rungs are the journal's: another factor or first rung is another run.
    for (const auto& [option, value, message] :
         {std::tuple{"--eta", "4", "another factor between the rungs (--eta)"},
          std::tuple{"--min-epochs", "200", "another first rung (--min-epochs)"}}) {
        SCOPED_TRACE(option);
        const Outcome other = Search(halving({option, value, "--resume"}));
        EXPECT_EQ(other.Status, Failure);
        EXPECT_NE(other.Err.find("--resume: " + In("halving.csv.journal") + " is the journal of a run of " + message),
                  std::string::npos)
            << other.Err;
        EXPECT_EQ(fixtures::ReadFile(In("halving.json")), stoppedResult);
        // The resumed run below goes on from this same file, so a refused run that changed it
        // would spoil that too.
        EXPECT_EQ(fixtures::ReadFile(In("halving.csv.journal")), journal);
    }

    const Outcome resumed = Search(halving({"--resume"}));
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_NE(resumed.Err.find("--resume: going on from the unfinished run journaled in"), std::string::npos)
        << resumed.Err;
    EXPECT_EQ(Untimed(fixtures::ReadFile(In("halving.csv"))), Untimed(log));
    const json again = json::parse(fixtures::ReadFile(In("halving.json")));
    EXPECT_EQ(Untimed(again), Untimed(result));
    EXPECT_GT(again.value("resumed_trainings", -1), 0);
    EXPECT_FALSE(fs::exists(In("halving.csv.journal")));
}

TEST_F(ResumeProgramTest, AJournalOfAnotherRunIsRefusedWithNothingWritten) {
    // The target given here is part of what the journal stands for. Cases about another difference
    // repeat 0.05, so that the target is not what they are refused for.
    Stopped(30, {"--target", "0.05"});
    // A record in the middle changed, for the case that needs it.
    const std::string journal = fixtures::ReadFile(In("map.csv.journal"));
    const std::size_t second = journal.find('\n') + 1;
    std::string changed = journal;
    // The first space at least 12 characters into that line becomes a tab. The length and the
    // number of lines stay the same, so the content alone shows the change.
    changed[journal.find(' ', second + 12)] = '\t';
    // The changed record must not be the last one, which would be dropped as a cut one is and not
    // refused.
    ASSERT_GT(std::count(journal.begin(), journal.end(), '\n'), 3);

    const struct {
        const char* Name;
        // Cases that need another data file or shard, or no output files, spell out their
        // arguments, since Map fixes those.
        std::vector<std::string> Arguments;
        // Sought anywhere in the error output, so some cases give the whole beginning of the
        // message and others just the part that names the difference.
        std::string Message;
        int Lines = 1;  // of the message: a usage error adds where the options are told
        bool ChangedJournal = false;
    } cases[] = {
        {"no log and no result", {fixtures::WaveTable(), "--search", "exhaustive", "--resume"},
         "kelvorn-search: --resume: the journal is kept beside the log or the result (add --log or --json)", 2},
        {"only standard output", {fixtures::WaveTable(), "--search", "exhaustive", "--resume", "--json", "-"},
         "kelvorn-search: --resume: the journal is kept beside the log or the result, and neither --log nor --json "
         "names a file"},
        {"another data file",
         {fixtures::PlaneTable(), "--search", "exhaustive", "--shard", "4/16", "--target", "0.05", "--log",
          In("map.csv"), "--json", In("map.json"), "--resume"},
         "kelvorn-search: --resume: " + In("map.csv.journal") +
             " is the journal of a run of another data file; give that run's options to go on from it, or remove it "
             "to start afresh"},
        {"another target", Map({"--target", "0.1", "--resume"}), "is the journal of a run of another target (--target)"},
        {"another part", {fixtures::WaveTable(), "--search", "exhaustive", "--shard", "6/16", "--target", "0.05",
                          "--log", In("map.csv"), "--json", In("map.json"), "--resume"},
         "is the journal of a run of another part of the map (--shard)"},
        {"held-out rows", Map({"--target", "0.05", "--folds", "3", "--resume"}),
         "is the journal of a run of other held-out rows (--folds)"},
        {"test rows", Map({"--target", "0.05", "--test", "0.2", "--seed", "1", "--resume"}),
         "is the journal of a run of other test rows (--test)"},
        {"another reading of the data", Map({"--target", "0.05", "--label", "1", "--resume"}),
         "is the journal of a run of another reading of the data file"},
        {"the journal as an output",
         {fixtures::WaveTable(), "--search", "exhaustive", "--log", In("map.csv"), "--json", In("map.csv.journal"),
          "--resume"},
         "kelvorn-search: --resume: the journal " + In("map.csv.journal") + " would be the file of --json too"},
        {"a changed record", Map({"--target", "0.05", "--resume"}),
         "kelvorn-search: --resume: " + In("map.csv.journal") + ", line 2: the record was changed", 1, true},
    };
    // Contents that no run would write, so that an output replaced or emptied by a refused run is
    // noticed.
    fixtures::WriteFile(In("map.csv"), "the log before\n");
    fixtures::WriteFile(In("map.json"), "the result before\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written anew for each case, so that one case cannot affect the next.
        fixtures::WriteFile(In("map.csv.journal"), c.ChangedJournal ? changed : journal);
        // The names in the folder, taken after the journal is in place: a temporary or new file
        // left by the refused run would show as an added one.
        const std::set<std::string> before = fixtures::Entries(Folder);
        const Outcome run = Search(c.Arguments);
        EXPECT_EQ(run.Status, Failure);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // Counting the line feeds makes sure that the refusal is told once, with no other message
        // beside it.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), c.Lines) << run.Err;
        EXPECT_EQ(fixtures::Entries(Folder), before);
        EXPECT_EQ(fixtures::ReadFile(In("map.csv")), "the log before\n");
        EXPECT_EQ(fixtures::ReadFile(In("map.json")), "the result before\n");
        EXPECT_EQ(fixtures::ReadFile(In("map.csv.journal")), c.ChangedJournal ? changed : journal);
    }
}

}  // namespace
}  // namespace kelvorn::tool
