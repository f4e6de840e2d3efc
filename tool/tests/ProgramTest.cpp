// The real kelvorn-search program as a separate process: its exit statuses, standard output left
// alone or written as asked, a signal in the middle of a search or of the writing leaving complete
// files, and a kill leaving no half file and no hidden one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A started program with its standard output read through a pipe (or given, or closed) and its
// standard error through a pipe or, as in a terminal, a pseudo-terminal.
class Child {
public:
    enum class ErrorTo { Pipe, Terminal };
    // What the program gets as standard output besides a descriptor of the test's.
    static constexpr int ReadPipe = -1;    // a pipe read into Out
    static constexpr int ClosedPipe = -2;  // a pipe whose reading end is closed
    static constexpr int Closed = -3;      // no standard output at all
    explicit Child(const std::vector<std::string>& arguments, ErrorTo errorTo = ErrorTo::Pipe,
                   int standardOutput = ReadPipe) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (standardOutput != ReadPipe) {
            ::close(out[0]);
            out[0] = -1;
            Open_[0] = false;
        }
        if (errorTo == ErrorTo::Pipe) {
            if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        } else {
            // err[0] is the terminal's controlling side, err[1] the program's.
            if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
            ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
        }
        Pid_ = ::fork();
        if (Pid_ == 0) {
            if (standardOutput == Closed) {
                ::close(STDOUT_FILENO);
            } else {
                ::dup2(standardOutput >= 0 ? standardOutput : out[1], STDOUT_FILENO);
            }
            ::dup2(err[1], STDERR_FILENO);
            std::vector<char*> argv;
            std::string program = KELVORN_SEARCH_PROGRAM;
            argv.push_back(program.data());
            std::vector<std::string> copies = arguments;
            for (std::string& argument : copies) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        Out_ = out[0];
        Err_ = err[0];
    }
    ~Child() {
        if (Pid_ > 0 && !Reaped_) {
            ::kill(Pid_, SIGKILL);
            Wait();
        }
        if (Out_ >= 0) ::close(Out_);
        ::close(Err_);
    }

    // Reads what is there, waiting at most `timeout`; false once both pipes are closed.
    bool Pump(std::chrono::milliseconds timeout) {
        pollfd fds[2] = {{Out_, POLLIN, 0}, {Err_, POLLIN, 0}};
        const int count = Open_[0] && Open_[1] ? 2 : 1;
        pollfd* first = Open_[0] ? &fds[0] : &fds[1];
        if (!Open_[0] && !Open_[1]) return false;
        if (::poll(first, static_cast<nfds_t>(count), static_cast<int>(timeout.count())) <= 0) return true;
        for (int i = 0; i < 2; ++i) {
            if (!Open_[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) (i == 0 ? Out : Err).append(buffer, static_cast<std::size_t>(got));
            if (got <= 0) Open_[i] = false;
        }
        return Open_[0] || Open_[1];
    }
    // Reads to the end and returns the exit status (128 + n for a signal n).
    int Wait() {
        while (Pump(std::chrono::milliseconds(100))) {
        }
        int status = 0;
        ::waitpid(Pid_, &status, 0);
        Reaped_ = true;
        if (WIFSIGNALED(status)) EndedBy = WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Signal(int signal) const { ::kill(Pid_, signal); }
    pid_t Pid() const { return Pid_; }
    // Reads until standard error holds `text`, or the program has ended; whether it holds it.
    bool AwaitError(const std::string& text) {
        while (Err.find(text) == std::string::npos) {
            if (!Pump(std::chrono::milliseconds(100))) return false;
        }
        return true;
    }

    std::string Out;
    std::string Err;
    int EndedBy = 0;  // the signal that ended the program, 0 when it exited

private:
    pid_t Pid_ = -1;
    int Out_ = -1;
    int Err_ = -1;
    bool Reaped_ = false;
    bool Open_[2] = {true, true};
};

class ProgramTest : public fixtures::TempFolder {};

// A pipe for the program's standard output whose room is taken up by the test, so that the program's
// first write to it waits until the test reads.
class FullPipe {
public:
    FullPipe() {
        if (::pipe2(Ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(Ends_[1], F_SETPIPE_SZ, 4096);
        ::fcntl(Ends_[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        ssize_t written;
        while ((written = ::write(Ends_[1], block.data(), block.size())) > 0) Filler += static_cast<std::size_t>(written);
        ::fcntl(Ends_[1], F_SETFL, 0);
    }
    ~FullPipe() {
        CloseWritingEnd();
        ::close(Ends_[0]);
    }
    int WritingEnd() const { return Ends_[1]; }
    // Once the program holds the writing end, the test lets go of its own.
    void CloseWritingEnd() {
        if (Ends_[1] >= 0) ::close(Ends_[1]);
        Ends_[1] = -1;
    }
    // Whether the main thread of `child` is waiting in a write into this pipe.
    bool WrittenToBy(pid_t child) const {
        std::ifstream syscall("/proc/" + std::to_string(child) + "/syscall");
        long number = -1;
        std::string descriptor;
        if (!(syscall >> number >> descriptor) || number != SYS_write) return false;
        std::error_code code;
        const fs::path target = fs::read_symlink(
            "/proc/" + std::to_string(child) + "/fd/" + std::to_string(std::stol(descriptor, nullptr, 16)), code);
        struct stat status {};
        ::fstat(Ends_[0], &status);
        return !code && target == "pipe:[" + std::to_string(status.st_ino) + "]";
    }
    // Everything the pipe holds until every writer has closed it, the filler first.
    std::string ReadToTheEnd() const {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(Ends_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    std::size_t Filler = 0;  // the bytes of 'x' the test put in

private:
    int Ends_[2];
};

// Waits until no signal sent to `child` is waiting to be taken, or it has ended.
void AwaitSignalsTaken(pid_t child) {
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line)) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                pending = pending || line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos;
            }
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return;
        }
        if (!status.eof() || !pending) return;
        ::sched_yield();
    }
}

// Waits until the program is writing its result into `pipe`, reading its standard error meanwhile;
// false if it ended first.
bool AwaitWriteInto(Child& child, const FullPipe& pipe) {
    while (!pipe.WrittenToBy(child.Pid())) {
        if (!child.Pump(std::chrono::milliseconds(10))) return false;
    }
    return true;
}

TEST_F(ProgramTest, ExitStatusesAndNothingOnStandardOutput) {
    const std::string wave = fixtures::WaveTable();
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        int Status;
    } cases[] = {
        {"target hit", {fixtures::PlaneTable(), "--seed", "1"}, 0},
        {"a minimisation to its generation limit", {wave, "--target", "0", "--seed", "1", "--generations", "2"}, 0},
        {"a minimisation to its time limit", {wave, "--target", "0", "--seed", "1", "--time-limit", "0.5"}, 0},
        {"a generation limit before the target", {wave, "--target", "0.9999", "--seed", "1", "--generations", "2"}, 1},
        {"bad data", {In("missing.txt")}, 2},
        {"bad option", {wave, "--jobs", "0"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Child child(c.Arguments);
        EXPECT_EQ(child.Wait(), c.Status) << child.Err;
        EXPECT_EQ(child.Out, "");
        EXPECT_NE(child.Err.find("kelvorn-search: "), std::string::npos);
    }
}

// The files a signal leaves: complete and valid, the log holding one row per evaluation the result
// counts, whatever number of passes was scored when it came.
void ExpectCompleteFilesAfterSignal(const fs::path& folder, int evaluationsAtLeast) {
    EXPECT_EQ(fixtures::Entries(folder), (std::set<std::string>{"log.csv", "result.json"}));
    const json result = json::parse(fixtures::ReadFile(folder / "result.json"));
    EXPECT_EQ(result["stopped_by"], "signal");
    EXPECT_EQ(result["solved"], false);
    EXPECT_GE(result["evaluations"].get<int>(), evaluationsAtLeast);
    EXPECT_EQ(result["evaluations"].get<int>(), 16 * result["generations"].get<int>() +
                                                   result["evaluations"].get<int>() % 16);
    const std::string log = fixtures::ReadFile(folder / "log.csv");
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), result["evaluations"].get<int>() + 1);
}

TEST_F(ProgramTest, ASignalStopsTheSearchAndLeavesCompleteFiles) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        fs::remove(Folder / "result.json");
        fs::remove(Folder / "log.csv");
        // No limit and an unreachable target: only the signal ends this search.
        Child child({fixtures::WaveTable(), "--target", "0", "--json", In("result.json"), "--log", In("log.csv")});
        // The chosen seed is printed just before the search starts; the signal may come before the
        // first pass is scored or during any later one.
        ASSERT_TRUE(child.AwaitError("seed ")) << child.Err;
        child.Signal(signal);
        EXPECT_EQ(child.Wait(), 128 + signal) << child.Err;
        ExpectCompleteFilesAfterSignal(Folder, 0);
    }
}

TEST_F(ProgramTest, ACtrlCAfterTheFirstScoresKeepsThem) {
    // On a terminal the progress line shows the best error once a candidate has been scored.
    Child child({fixtures::WaveTable(), "--target", "0", "--json", In("result.json"), "--log", In("log.csv")},
                Child::ErrorTo::Terminal);
    ASSERT_TRUE(child.AwaitError("best error ")) << child.Err;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 130) << child.Err;
    ExpectCompleteFilesAfterSignal(Folder, 1);
}

// The log's rows without their time column, which differs from run to run.
std::vector<std::string> RowsWithoutTimes(const std::string& log) {
    std::vector<std::string> rows;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) rows.push_back(line.substr(0, line.rfind(',')));
    return rows;
}

// The result without the fields that tell how long and on how many threads it ran.
json WithoutTiming(json result) {
    result.erase("elapsed_seconds");
    result.erase("jobs");
    result.erase("jobs_requested");
    result["log"].erase("sha256");
    return result;
}

int Merge(std::vector<std::string> arguments, std::string& err) {
    arguments.insert(arguments.begin(), {"kelvorn-search", "merge"});
    const fixtures::Outcome outcome = fixtures::RunInProcess(&RunTool, arguments);
    err = outcome.Err;
    return outcome.Status;
}

TEST_F(ProgramTest, FourShardsAsProcessesMergeIntoTheMapOfOneRun) {
    // Two rows keep the 7,936 trainings of the map short.
    const std::string data = In("two-rows.txt");
    fixtures::WriteFile(data, "0.1,0.2\n0.9,0.7\n");
    // The parts name the data file in other ways: by a link and by a path with "." and "..".
    fs::create_directory(Folder / "runs");
    fs::create_symlink(data, Folder / "runs" / "link.txt");
    const std::string names[] = {data, In("runs/link.txt"), In("runs/../two-rows.txt"), In("./two-rows.txt")};
    const auto with = [&](const std::string& file, int jobs, std::vector<std::string> more) {
        std::vector<std::string> arguments = {file, "--search", "exhaustive", "--target", "0.1", "--quiet",
                                              "--jobs", std::to_string(jobs)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    Child whole(with(data, 4, {"--json", In("whole.json"), "--log", In("whole.csv")}));
    std::vector<std::unique_ptr<Child>> shards;
    for (int i = 1; i <= 4; ++i) {
        const std::string part = In("part-" + std::to_string(i));
        // Each part on a thread count of its own.
        shards.push_back(std::make_unique<Child>(with(
            names[i - 1], i, {"--shard", std::to_string(i) + "/4", "--json", part + ".json", "--log", part + ".csv"})));
    }
    const int status = whole.Wait();
    ASSERT_TRUE(status == 0 || status == 1) << whole.Err;
    // A part may hold no hit of the whole map.
    for (auto& shard : shards) {
        const int part = shard->Wait();
        EXPECT_TRUE(part == 0 || part == 1) << shard->Err;
    }

    std::vector<std::string> parts;
    int partJobs = 0;
    for (int i = 1; i <= 4; ++i) {
        // Results and logs in any order.
        parts.push_back(In("part-" + std::to_string(5 - i) + ".csv"));
        parts.push_back(In("part-" + std::to_string(i) + ".json"));
        const json result = json::parse(fixtures::ReadFile(Folder / ("part-" + std::to_string(i) + ".json")));
        EXPECT_EQ(result["data"]["path"], data);
        partJobs += result["jobs"].get<int>();
    }
    std::vector<std::string> arguments = parts;
    arguments.insert(arguments.end(), {"--json", In("merged.json"), "--log", In("merged.csv")});
    std::string err;
    ASSERT_EQ(Merge(arguments, err), status) << err;
    const json merged = json::parse(fixtures::ReadFile(Folder / "merged.json"));
    const json one = json::parse(fixtures::ReadFile(Folder / "whole.json"));
    EXPECT_EQ(merged["settings"], 484096);
    EXPECT_EQ(WithoutTiming(merged), WithoutTiming(one));
    // The parts ran side by side: the merged map ran on all their threads.
    EXPECT_EQ(merged["jobs"], partJobs);
    EXPECT_EQ(merged["jobs_requested"], 1 + 2 + 3 + 4);
    EXPECT_EQ(RowsWithoutTimes(fixtures::ReadFile(Folder / "merged.csv")),
              RowsWithoutTimes(fixtures::ReadFile(Folder / "whole.csv")));
    // The refusals are in MergeTest.
}

// Standard output that takes nothing more is reported, and the program ends with status 2.
TEST_F(ProgramTest, AStandardOutputThatCannotBeWrittenIsSaid) {
    ASSERT_EQ(::mknod(In("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const int full = ::open(In("full").c_str(), O_WRONLY | O_CLOEXEC);
    const struct {
        const char* Name;
        int StandardOutput;
        const char* Message;
    } cases[] = {
        {"a pipe nobody reads", Child::ClosedPipe, "--json: cannot write standard output: Broken pipe\n"},
        {"a full device", full, "--json: cannot write standard output: No space left on device\n"},
        {"none at all", Child::Closed, "--json: cannot write standard output: it is not open for writing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Child child({fixtures::PlaneTable(), "--seed", "1", "--quiet", "--json", "-"}, Child::ErrorTo::Pipe,
                    c.StandardOutput);
        EXPECT_EQ(child.Wait(), 2);
        EXPECT_EQ(child.Err, std::string("kelvorn-search: ") + c.Message);
    }
    ::close(full);
}

TEST_F(ProgramTest, DevStdoutIsStandardOutput) {
    Child child({fixtures::PlaneTable(), "--seed", "1", "--quiet", "--json", "/dev/stdout"});
    EXPECT_EQ(child.Wait(), 0) << child.Err;
    EXPECT_EQ(json::parse(child.Out)["solved"], true);
    EXPECT_TRUE(fixtures::Entries(Folder).empty());

    Child twice({fixtures::PlaneTable(), "--seed", "1", "--log", "-", "--json", "/dev/stdout"});
    EXPECT_EQ(twice.Wait(), 2);
    EXPECT_EQ(twice.Out, "");
    EXPECT_NE(twice.Err.find("--log and --json both write to standard output"), std::string::npos) << twice.Err;
}

// A second Ctrl+C while the files are written, here while the result waits for room in standard
// output, lets the writing finish.
TEST_F(ProgramTest, ASecondSignalWhileTheFilesAreWrittenLetsThemFinish) {
    FullPipe output;
    Child child({fixtures::WaveTable(), "--target", "0", "--log", In("log.csv"), "--json", "-"}, Child::ErrorTo::Pipe,
                output.WritingEnd());
    output.CloseWritingEnd();
    ASSERT_TRUE(child.AwaitError("seed ")) << child.Err;
    child.Signal(SIGINT);
    ASSERT_TRUE(AwaitWriteInto(child, output)) << child.Err;
    child.Signal(SIGINT);
    AwaitSignalsTaken(child.Pid());  // it interrupts the waiting write
    const std::string written = output.ReadToTheEnd();
    EXPECT_EQ(child.Wait(), 130) << child.Err;
    EXPECT_EQ(child.EndedBy, 0) << "ended by the signal, not by itself";

    ASSERT_EQ(written.substr(0, output.Filler), std::string(output.Filler, 'x'));
    const json result = json::parse(written.substr(output.Filler));
    EXPECT_EQ(result["stopped_by"], "signal");
    EXPECT_EQ(fixtures::Entries(Folder), std::set<std::string>{"log.csv"});
    const std::string log = fixtures::ReadFile(Folder / "log.csv");
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), result["evaluations"].get<int>() + 1);
}

// A kill at any moment leaves no hidden file, and each output either as it was or complete: during
// the search every output is as it was; while the result waits for room in standard output, the log,
// written before it, is complete, and so is the network when a candidate was scored.
TEST_F(ProgramTest, AKillLeavesEachOutputAsItWasOrCompleteAndNoHiddenFile) {
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "while the files are written" : "during the search");
        fixtures::WriteFile(Folder / "log.csv", "old log");
        fixtures::WriteFile(Folder / "network.json", "old network");
        FullPipe output;
        Child child({fixtures::WaveTable(), "--target", "0", "--log", In("log.csv"), "--save-network",
                     In("network.json"), "--json", "-"},
                    Child::ErrorTo::Pipe, output.WritingEnd());
        output.CloseWritingEnd();
        ASSERT_TRUE(child.AwaitError("seed ")) << child.Err;
        if (writing) {
            child.Signal(SIGINT);
            ASSERT_TRUE(AwaitWriteInto(child, output)) << child.Err;
        }
        child.Signal(SIGKILL);
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);

        EXPECT_EQ(fixtures::Entries(Folder), (std::set<std::string>{"log.csv", "network.json"}));
        const std::string log = fixtures::ReadFile(Folder / "log.csv");
        if (writing) {
            EXPECT_EQ(log.rfind("generation,individual,", 0), 0u) << log;
        } else {
            EXPECT_EQ(log, "old log");
        }
        const std::string network = fixtures::ReadFile(Folder / "network.json");
        if (writing && network != "old network") {
            EXPECT_EQ(json::parse(network)["format"], "kelvorn-network");
        } else {
            EXPECT_EQ(network, "old network");
        }
    }
}

}  // namespace
}  // namespace kelvorn::tool

namespace kelvorn::tool {
namespace {

// How many records the journal at `path` holds whole (its header aside).
long JournalRecords(const fs::path& path) {
    const std::string text = fixtures::ReadFile(path);
    return std::max(0L, static_cast<long>(std::count(text.begin(), text.end(), '\n')) - 1);
}

TEST_F(ProgramTest, AMapKilledAndResumedWritesTheMapOfARunNeverKilled) {
    const std::vector<std::string> part = {fixtures::WaveTable(), "--search", "exhaustive", "--shard", "5/16",
                                           "--jobs", "2", "--quiet"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = part;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    Child whole(with({"--json", In("whole.json"), "--log", In("whole.csv")}));
    const int status = whole.Wait();
    ASSERT_TRUE(status == 0 || status == 1) << whole.Err;

    const std::vector<std::string> resumable = with({"--json", In("part.json"), "--log", In("part.csv"), "--resume"});
    const fs::path journal = Folder / "part.csv.journal";
    {
        Child killed(resumable);
        // Killed once some trainings are journaled, while it still trains.
        while (JournalRecords(journal) < 20 && killed.Pump(std::chrono::milliseconds(5))) {
        }
        killed.Signal(SIGKILL);
        ASSERT_EQ(killed.Wait(), 128 + SIGKILL) << killed.Err;
    }
    EXPECT_EQ(fixtures::Entries(Folder),
              (std::set<std::string>{"whole.json", "whole.csv", "part.csv.journal"}));
    const long journaled = JournalRecords(journal);

    Child resumed(resumable);
    ASSERT_EQ(resumed.Wait(), status) << resumed.Err;
    const json result = json::parse(fixtures::ReadFile(Folder / "part.json"));
    EXPECT_GE(result["resumed_trainings"].get<long>(), 20);
    EXPECT_LE(result["resumed_trainings"].get<long>(), journaled);
    json untimed = WithoutTiming(result);
    untimed.erase("resumed_trainings");
    EXPECT_EQ(untimed, WithoutTiming(json::parse(fixtures::ReadFile(Folder / "whole.json"))));
    EXPECT_EQ(RowsWithoutTimes(fixtures::ReadFile(Folder / "part.csv")),
              RowsWithoutTimes(fixtures::ReadFile(Folder / "whole.csv")));
    EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace kelvorn::tool
