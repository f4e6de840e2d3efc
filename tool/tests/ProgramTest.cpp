// The real kelvorn-search program as a separate process: its exit statuses, standard output left
// alone, and a signal in the middle of a search leaving a complete result file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A started program with its standard output read through a pipe and its standard error through a
// pipe or, as in a terminal, a pseudo-terminal.
class Child {
public:
    enum class ErrorTo { Pipe, Terminal };
    explicit Child(const std::vector<std::string>& arguments, ErrorTo errorTo = ErrorTo::Pipe) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
            ::dup2(out[1], STDOUT_FILENO);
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
        ::close(Out_);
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Signal(int signal) const { ::kill(Pid_, signal); }
    // Reads until standard error holds `text`, or the program has ended; whether it holds it.
    bool AwaitError(const std::string& text) {
        while (Err.find(text) == std::string::npos) {
            if (!Pump(std::chrono::milliseconds(100))) return false;
        }
        return true;
    }

    std::string Out;
    std::string Err;

private:
    pid_t Pid_ = -1;
    int Out_ = -1;
    int Err_ = -1;
    bool Reaped_ = false;
    bool Open_[2] = {true, true};
};

class ProgramTest : public testing::TempFolder {};

TEST_F(ProgramTest, ExitStatusesAndNothingOnStandardOutput) {
    const std::string wave = testing::WaveTable();
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        int Status;
    } cases[] = {
        {"target hit", {testing::PlaneTable(), "--seed", "1"}, 0},
        {"generation limit", {wave, "--target", "0", "--seed", "1", "--generations", "2"}, 1},
        {"time limit", {wave, "--target", "0", "--seed", "1", "--time-limit", "0.5"}, 1},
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
    EXPECT_EQ(testing::Entries(folder), (std::set<std::string>{"log.csv", "result.json"}));
    const json result = json::parse(testing::ReadFile(folder / "result.json"));
    EXPECT_EQ(result["stopped_by"], "signal");
    EXPECT_EQ(result["solved"], false);
    EXPECT_GE(result["evaluations"].get<int>(), evaluationsAtLeast);
    EXPECT_EQ(result["evaluations"].get<int>(), 16 * result["generations"].get<int>() +
                                                   result["evaluations"].get<int>() % 16);
    const std::string log = testing::ReadFile(folder / "log.csv");
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), result["evaluations"].get<int>() + 1);
}

TEST_F(ProgramTest, ASignalStopsTheSearchAndLeavesCompleteFiles) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        fs::remove(Folder / "result.json");
        fs::remove(Folder / "log.csv");
        // No limit and an unreachable target: only the signal ends this search.
        Child child({testing::WaveTable(), "--target", "0", "--json", In("result.json"), "--log", In("log.csv")});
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
    Child child({testing::WaveTable(), "--target", "0", "--json", In("result.json"), "--log", In("log.csv")},
                Child::ErrorTo::Terminal);
    ASSERT_TRUE(child.AwaitError("best error ")) << child.Err;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 130) << child.Err;
    ExpectCompleteFilesAfterSignal(Folder, 1);
}

}  // namespace
}  // namespace kelvorn::tool
