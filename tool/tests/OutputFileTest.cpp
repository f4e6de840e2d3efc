// An output written to what its path names: a regular file replaced whole with its mode, owner and
// other links kept, a link followed (or refused in a shared folder), a device, a FIFO, a socket or a
// descriptor written through; and two outputs that would write the same file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/OutputFile.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

// An output goes through OutputFile::Open, any number of Write calls, optionally Place, and then
// Commit; the tests look at the folder and the target between and after these steps. Produce runs
// the whole sequence and returns the error with the step it came from, while Replacement runs its
// tests once with nameless files allowed and once without. Changing owners, making device nodes
// and switching user need root, and the link cases count user 0 as the one running the test.
constexpr uid_t OtherUser = 1234;
// The numbers need no account on the machine, as chown takes any. User and group differ, so that a
// mix-up of the two would show.
constexpr gid_t OtherGroup = 5678;

// Everything left to read from `descriptor`, which is closed after; it must not block.
std::string Drain(int descriptor) {
    // Reading ends at the end of the file and also at an error, such as the one a non-blocking
    // descriptor gives when nothing is waiting.
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(descriptor);
    return text;
}

// Uses lstat, so a symbolic link is reported as a link and not as what it names; the descriptor
// case below depends on that. If the call fails, the test is marked failed and the zeroed status
// is returned.
struct stat StatusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

class OutputFileTest : public fixtures::TempFolder {
protected:
    // Opens `path`, writes `text` in two pieces and commits it; the error of the step that failed,
    // or "".
    static std::string Produce(const std::string& path, const std::string& text, const OutputOptions& options = {}) {
        std::string error;
        const std::unique_ptr<OutputFile> file = OutputFile::Open(path, options, error);
        if (!file) return "open: " + error;
        // The results of both writes are passed over on purpose: a write that failed has to be
        // reported by Commit, as the full device case checks. "text" goes out as "te" and "xt".
        file->Write(text.substr(0, text.size() / 2));
        file->Write(text.substr(text.size() / 2));
        return file->Commit(error) ? std::string() : "commit: " + error;
    }

    // A failed assertion leaves only this helper, not the test that called it. The major and minor
    // numbers choose the driver; the name in the folder has no influence on it.
    void MakeNode(const std::string& name, mode_t type, unsigned major, unsigned minor) const {
        ASSERT_EQ(::mknod(In(name).c_str(), type | 0666, makedev(major, minor)), 0) << std::strerror(errno);
    }
};

// The parameter is OutputOptions::Nameless, so each TEST_P below holds for both ways of keeping
// the unfinished file.
class Replacement : public OutputFileTest, public ::testing::WithParamInterface<bool> {
protected:
    OutputOptions Options() const {
        OutputOptions options;
        options.Nameless = GetParam();
        return options;
    }
};

// While it is written, the replacement has no name (or, where nameless files are refused, one hidden
// name); once committed it has the old file's name, mode and owner, and the old file's other link
// keeps the old content.
TEST_P(Replacement, ReplacesAFileWholeKeepingItsModeOwnerAndOtherLinks) {
    fixtures::WriteFile(Folder / "out.json", "old");
    // 0640 is not what a new file gets under the usual umask, so finding it after the commit shows
    // that it was carried over.
    ASSERT_EQ(::chmod(In("out.json").c_str(), 0640), 0);
    ASSERT_EQ(::chown(In("out.json").c_str(), OtherUser, OtherGroup), 0);
    // Both names share one inode. Writing into the old file in place would show through the other
    // link, so "old" there after the commit proves that a new file took the name.
    fs::create_hard_link(Folder / "out.json", Folder / "other link");

    std::string error;
    std::unique_ptr<OutputFile> file = OutputFile::Open(In("out.json"), Options(), error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Write(std::string(200000, 'x')));  // more than is held before a write
    EXPECT_EQ(fixtures::ReadFile(Folder / "out.json"), "old");
    // The two names made above, and in the named case the hidden file as a third.
    EXPECT_EQ(fixtures::Entries(Folder).size(), GetParam() ? 2u : 3u);

    ASSERT_TRUE(file->Commit(error)) << error;
    EXPECT_EQ(fixtures::ReadFile(Folder / "out.json"), std::string(200000, 'x'));
    EXPECT_EQ(fixtures::ReadFile(Folder / "other link"), "old");
    // The hidden name must be gone as well, whichever way the file was kept.
    EXPECT_EQ(fixtures::Entries(Folder), (std::set<std::string>{"out.json", "other link"}));
    const struct stat status = StatusOf(Folder / "out.json");
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, OtherUser);
    EXPECT_EQ(status.st_gid, OtherGroup);
}

// A text placed before the commit takes the name whole, as the commit does, and leaves what was
// written for the commit as it was; the commit then replaces it. Withdrawing removes what was placed.
TEST_P(Replacement, APlacedTextTakesTheNameWholeAndTheCommitStillReplacesIt) {
    fixtures::WriteFile(Folder / "page.html", "old");
    ASSERT_EQ(::chmod(In("page.html").c_str(), 0640), 0);
    fs::create_hard_link(Folder / "page.html", Folder / "other link");
    std::string error;
    std::unique_ptr<OutputFile> file = OutputFile::Open(In("page.html"), Options(), error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->ReplacesWhole());
    // Half of the final text is written before the placed texts and half after them; "final page"
    // at the end shows that Place neither flushed, dropped nor mixed in any of it.
    ASSERT_TRUE(file->Write("final "));
    // The first text replaces the old file and the second replaces a placed one; the mode has to
    // survive both.
    for (const char* placed : {"first", "second"}) {
        SCOPED_TRACE(placed);
        ASSERT_TRUE(file->Place(placed, error)) << error;
        EXPECT_EQ(fixtures::ReadFile(Folder / "page.html"), placed);
        EXPECT_EQ(StatusOf(Folder / "page.html").st_mode & 07777, 0640u);
        EXPECT_EQ(fixtures::Entries(Folder).size(), GetParam() ? 2u : 3u) << "one hidden name at most: the commit's";
    }
    EXPECT_EQ(fixtures::ReadFile(Folder / "other link"), "old");
    ASSERT_TRUE(file->Write("page"));
    ASSERT_TRUE(file->Commit(error)) << error;
    EXPECT_EQ(fixtures::ReadFile(Folder / "page.html"), "final page");
    EXPECT_EQ(fixtures::Entries(Folder), (std::set<std::string>{"page.html", "other link"}));
    // After a commit the name holds the final content, so Withdraw has to do nothing.
    file->Withdraw();
    EXPECT_TRUE(fs::exists(Folder / "page.html")) << "a committed file is never withdrawn";

    // No file of this name existed before, so the placed text is all there is, and withdrawing it
    // must leave no entry.
    std::unique_ptr<OutputFile> left = OutputFile::Open(In("left.html"), Options(), error);
    ASSERT_TRUE(left) << error;
    ASSERT_TRUE(left->Place("running", error)) << error;
    left->Withdraw();
    EXPECT_FALSE(fs::exists(Folder / "left.html"));
}

TEST_P(Replacement, ANewFileHasTheUsualModeAndAnOutputNotCommittedLeavesNothing) {
    // The umask belongs to the whole process, so it is set to a known value and put back right
    // after. A new file then gets 0666 without 022, which is 0644.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(Produce(In("new.json"), "{}", Options()), "");
    ::umask(mask);
    EXPECT_EQ(fixtures::ReadFile(Folder / "new.json"), "{}");
    EXPECT_EQ(StatusOf(Folder / "new.json").st_mode & 07777, 0644u);

    fixtures::WriteFile(Folder / "kept.json", "old");
    // Each output is destroyed at the end of its turn without a commit. One name has an old file
    // that must stay, the other has none and must not appear.
    for (const char* name : {"kept.json", "never.json"}) {
        std::string error;
        std::unique_ptr<OutputFile> file = OutputFile::Open(In(name), Options(), error);
        ASSERT_TRUE(file) << error;
        file->Write("new");
    }
    EXPECT_EQ(fixtures::ReadFile(Folder / "kept.json"), "old");
    EXPECT_EQ(fixtures::Entries(Folder), (std::set<std::string>{"kept.json", "new.json"}));
}

// Gives the two runs readable names, ending in Named for false and Nameless for true.
INSTANTIATE_TEST_SUITE_P(Strategies, Replacement, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Nameless" : "Named"; });

// A link is followed to the file it names, which is replaced in its own folder; in a sticky folder
// that everyone may write to, only a link of this user or of the folder's owner is followed.
TEST_F(OutputFileTest, ALinkIsFollowedUnlessItIsAStrangersInASharedFolder) {
    fs::create_directories(Folder / "data");
    fs::create_directories(Folder / "shared");
    // The mode is set by chmod because the umask would take bits away when the folder is created.
    // The leading 1 is the sticky bit, which the folder "open" below goes without.
    ASSERT_EQ(::chmod(In("shared").c_str(), 01777), 0);
    fs::create_directories(Folder / "open");
    ASSERT_EQ(::chmod(In("open").c_str(), 0777), 0);
    // The target is resolved from the folder the link lies in, hence the "../data" in the cases
    // below. lchown changes the owner of the link itself and also works when the target does not
    // exist.
    const auto link = [&](const char* name, const char* target, uid_t owner) {
        fs::create_symlink(target, Folder / name);
        ASSERT_EQ(::lchown(In(name).c_str(), owner, owner), 0);
    };
    // The cases run in this order and share the folders; the owner of "shared" is changed by one
    // and set back by the next, so they cannot be reordered freely.
    const struct {
        const char* Name;
        std::function<void()> Prepare;
        const char* Path;
        const char* Written;  // the file that receives the text; nothing: refused
    } cases[] = {
        {"a link to a file in another folder", [&] { link("to-data", "data/file", 0); }, "to-data", "data/file"},
        {"a chain of relative links", [&] {
             link("first", "data/second", 0);
             // "third" is relative to the folder of the second link, so the text must arrive in
             // data/third and not beside the first link.
             link("data/second", "third", 0);
         }, "first", "data/third"},
        {"a link to a file that does not exist yet", [&] { link("dangling", "data/later", 0); }, "dangling", "data/later"},
        {"another user's link in a folder that is not sticky", [&] { link("open/theirs", "../data/open", OtherUser); },
         "open/theirs", "data/open"},
        {"this user's link in a sticky shared folder", [&] { link("shared/mine", "../data/mine", 0); },
         "shared/mine", "data/mine"},
        {"the folder owner's link in a sticky shared folder", [&] {
             // The folder and the link now have the same owner, who is not the user running the
             // test, so only the rule for the folder's owner can let the link through.
             ASSERT_EQ(::chown(In("shared").c_str(), OtherUser, OtherGroup), 0);
             link("shared/owners", "../data/owners", OtherUser);
         }, "shared/owners", "data/owners"},
        {"a stranger's link in a sticky shared folder", [&] {
             // Gives the folder back to root. Without this the previous case's owner would remain,
             // and the stranger's link would count as the folder owner's.
             ASSERT_EQ(::chown(In("shared").c_str(), 0, 0), 0);
             link("shared/strangers", "../data/strangers", OtherUser);
         }, "shared/strangers", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Prepare();
        // Taken after Prepare, which may itself put a link into the folder.
        const std::set<std::string> before = fixtures::Entries(Folder / "data");
        const std::string error = Produce(In(c.Path), "text");
        // The link has to survive in both outcomes: what is replaced is the file it names, never
        // the link.
        EXPECT_TRUE(fs::is_symlink(Folder / c.Path));
        if (!c.Written) {
            EXPECT_NE(error.find("open: cannot write " + In(c.Path) + ": the symbolic link " + In(c.Path) +
                                 " is not followed: it lies in a sticky folder"),
                      std::string::npos)
                << error;
            EXPECT_EQ(fixtures::Entries(Folder / "data"), before);
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(fixtures::ReadFile(Folder / c.Written), "text");
        // Only the written name may be new in the folder, so a hidden file left beside the target
        // would fail here.
        std::set<std::string> after = before;
        after.insert(fs::path(c.Written).filename().string());
        EXPECT_EQ(fixtures::Entries(Folder / "data"), after);
    }
}

// What is not a regular file is written through and stays what it was.
TEST_F(OutputFileTest, DevicesFifosSocketsAndDescriptorsAreWrittenThrough) {
    MakeNode("null", S_IFCHR, 1, 3);
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(In("late fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, In("socket").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A connection waits in the queue until it is accepted, so the output can connect and write
    // before the test calls accept4 in Read.
    ASSERT_EQ(::listen(listener, 1), 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    // This path leads to a descriptor the process already has open, so the output ends up in the
    // pipe.
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe[1]), Folder / "descriptor");

    // Set by the hook of the case that needs a reader and closed by Drain; the hooks capture it by
    // reference because it is opened long after the table is built.
    int reader = -1;
    const struct {
        const char* Name;
        std::string Path;
        mode_t Type;
        // BeforeOpen runs before the output is opened, BeforeCommit between the two writes.
        std::function<void()> BeforeOpen, BeforeCommit;
        std::function<std::string()> Read;  // what arrived; nothing for the null device
    } cases[] = {
        {"a null device", In("null"), S_IFCHR, [] {}, [] {}, nullptr},
        {"a FIFO with a reader", In("fifo"), S_IFIFO,
         [&] { reader = ::open(In("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }, [] {},
         [&] { return Drain(reader); }},
        // Neither opening nor writing waits for a reader: what is written waits, and the commit.
        {"a FIFO whose reader comes later", In("late fifo"), S_IFIFO, [] {},
         [&] { reader = ::open(In("late fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
         [&] { return Drain(reader); }},
        {"a listening socket", In("socket"), S_IFSOCK, [] {}, [] {},
         [&] { return Drain(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }},
        {"a link to an open descriptor", In("descriptor"), S_IFLNK, [] {}, [] {}, [&] {
             ::close(pipe[1]);
             // Both ends are closed by now, the write end just above and the read end in Drain, so
             // this case can run only once.
             return Drain(pipe[0]);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.BeforeOpen();
        std::string error;
        const std::unique_ptr<OutputFile> file = OutputFile::Open(c.Path, {}, error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->Write("line 1\n"));
        c.BeforeCommit();
        // The late reader has just opened the FIFO here, yet it must also receive the first line,
        // which was written when nobody was reading.
        EXPECT_TRUE(file->Write("line 2\n"));
        EXPECT_TRUE(file->Commit(error)) << error;
        // An empty function counts as false, so the null device, which gives nothing back, is
        // skipped.
        if (c.Read) {
            // The output object still exists here. The accepted socket blocks until the other side
            // ends, so reading it to the end relies on Commit having ended the connection.
            EXPECT_EQ(c.Read(), "line 1\nline 2\n");
        }
        // A regular file put in place of the device, FIFO, socket or link would show as another
        // type.
        EXPECT_EQ(StatusOf(c.Path).st_mode & S_IFMT, c.Type);
    }
    ::close(listener);
}

TEST_F(OutputFileTest, StandardOutputIsTheDescriptorGiven) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    OutputOptions options;
    // "-" leads to the descriptor in the options, so the test can stand a pipe in for the
    // program's real standard output.
    options.StandardOutput = pipe[1];
    std::string error;
    const std::unique_ptr<OutputFile> file = OutputFile::Open("-", options, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->IsStandardOutput());
    EXPECT_EQ(file->Name(), "standard output");
    file->Write("{}\n");
    ASSERT_TRUE(file->Commit(error)) << error;
    // The output wrote through a copy: the descriptor given stays open.
    EXPECT_EQ(::write(pipe[1], "more", 4), 4);
    ::close(pipe[1]);
    // The order shows that the commit had already delivered everything before "more" was written
    // to the same pipe.
    EXPECT_EQ(Drain(pipe[0]), "{}\nmore");
}

TEST_F(OutputFileTest, WhatCannotBeWrittenIsSaidBeforeAnythingIsWritten) {
    fs::create_directories(Folder / "folder");
    fs::create_symlink("folder", Folder / "link to folder");
    fixtures::WriteFile(Folder / "file", "");
    // On this device every write fails for lack of space, which gives a failure that cannot be
    // seen at open.
    MakeNode("full", S_IFCHR, 1, 7);
    MakeNode("disk", S_IFBLK, 7, 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // The descriptor exists but is the reading end, so the path resolves and only its access mode
    // is wrong.
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe[0]), Folder / "read end");
    OutputOptions closedOutput;
    // The test counts on no descriptor with this number being open in the process.
    closedOutput.StandardOutput = 999;
    const struct {
        const char* Name;
        std::string Path;
        OutputOptions Options;
        // The whole expected result of Produce, including the step. Every case but the full device
        // has to fail at open, before any text is accepted.
        std::string Error;
    } cases[] = {
        {"a folder", In("folder"), {}, "open: " + In("folder") + " is a folder, not a file"},
        {"a link to a folder", In("link to folder"), {},
         "open: " + In("link to folder") + " (a link to " + In("folder") + ") is a folder, not a file"},
        {"a path ending in a slash", In("folder") + "/", {}, "open: " + In("folder") + "/ is a folder, not a file"},
        {"a missing folder", In("missing/out.json"), {},
         "open: cannot write " + In("missing/out.json") + ": the folder " + In("missing") + " does not exist"},
        {"a file as the folder", In("file/out.json"), {},
         "open: cannot write " + In("file/out.json") + ": " + In("file") + " is not a folder"},
        {"a block device", In("disk"), {},
         "open: cannot write " + In("disk") + ": it is a block device, which an output never writes over"},
        {"a descriptor open for reading", In("read end"), {},
         "open: cannot write " + In("read end") + ": it is not open for writing"},
        {"a closed standard output", "-", closedOutput, "open: cannot write standard output: it is not open"},
        {"a full device", In("full"), {}, "commit: cannot write " + In("full") + ": No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::set<std::string> before = fixtures::Entries(Folder);
        EXPECT_EQ(Produce(c.Path, "text", c.Options), c.Error);
        // The same entries as before mean that a refused output leaves neither its target nor a
        // hidden file behind.
        EXPECT_EQ(fixtures::Entries(Folder), before);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// Opens an output in a folder only root may write to, as the user nobody.
[[noreturn]] void OpenAsNobody(const std::string& path) {
    // The group is given up first, because a process that is no longer root may not change it.
    // Status 3 keeps a failed switch apart from the expected exit.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
    std::string error;
    const bool opened = OutputFile::Open(path, {}, error) != nullptr;
    // The death test matches its pattern against standard error, so the outcome is printed there:
    // 0 or 1 for opened, then the message.
    std::fprintf(stderr, "%d %s", opened, error.c_str());
    std::fflush(stderr);
    // Ends the child at once, without running the exit handlers it has from the test program;
    // hence the explicit flush before it.
    std::_Exit(0);
}

TEST_F(OutputFileTest, AFolderThatCannotBeWrittenIsSaidAtOpen) {
    fs::create_directories(Folder / "locked");
    ASSERT_EQ(::chmod(In("locked").c_str(), 0755), 0);
    // The user nobody has to be able to pass through the outer folder, or the refusal would come
    // from there and not from "locked".
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
    // The user is switched in a child process, so the test itself remains root for the rest of the
    // run.
    EXPECT_EXIT(OpenAsNobody(In("locked/out.json")), ::testing::ExitedWithCode(0),
                "^0 cannot write .*/locked/out.json: Permission denied$");
    EXPECT_EQ(fixtures::Entries(Folder / "locked"), std::set<std::string>{});
}

// Two outputs that would write one file, by any spelling or link, are told apart from two that
// would not; a character device is shared freely.
TEST_F(OutputFileTest, TwoOutputsShareAFileByAnySpellingOrLink) {
    fs::create_directories(Folder / "sub");
    fs::create_symlink("sub", Folder / "link to sub");
    fixtures::WriteFile(Folder / "sub" / "existing", "old");
    fs::create_hard_link(Folder / "sub" / "existing", Folder / "hard link");
    fs::create_symlink("sub/existing", Folder / "link to existing");
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", Folder / "link to fifo");
    MakeNode("null", S_IFCHR, 1, 3);
    // A second node with the same device numbers: two entries in the folder, one device behind
    // them.
    MakeNode("null again", S_IFCHR, 1, 3);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe[1]), Folder / "stdout");
    OutputOptions options;
    options.StandardOutput = pipe[1];
    // Keeps a reader on the FIFO while both outputs of that case are open.
    const int fifoReader = ::open(In("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    const struct {
        const char* Name;
        std::string First, Second;
        bool Shared;
    } cases[] = {
        {"one new file, two spellings", In("sub/new"), In("sub/../sub/./new"), true},
        {"one new file through a linked folder", In("sub/new"), In("link to sub/new"), true},
        {"one existing file through a link", In("sub/existing"), In("link to existing"), true},
        {"two names of one file", In("sub/existing"), In("hard link"), true},
        {"one FIFO through a link", In("fifo"), In("link to fifo"), true},
        {"standard output and a link to its descriptor", "-", In("stdout"), true},
        {"two new files", In("sub/new"), In("sub/other"), false},
        {"two null devices", In("null"), In("null again"), false},
        {"the same null device", In("null"), In("null"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error;
        // Both outputs are open at once and neither is committed, so sub/new still does not exist
        // when they are compared and remains a new file for the later cases.
        const std::unique_ptr<OutputFile> first = OutputFile::Open(c.First, options, error);
        const std::unique_ptr<OutputFile> second = OutputFile::Open(c.Second, options, error);
        ASSERT_TRUE(first && second) << error;
        EXPECT_EQ(first->SharesFileWith(*second), c.Shared);
        // Asked from both sides, since the answer must not depend on which output is named first.
        EXPECT_EQ(second->SharesFileWith(*first), c.Shared);
    }
    ::close(fifoReader);

    // The data file is found by its device and inode, through any name.
    const struct stat data = StatusOf(Folder / "sub" / "existing");
    std::string error;
    // The data file is looked up under its plain name and the output opened through a link, so the
    // match cannot come from the path.
    EXPECT_TRUE(OutputFile::Open(In("link to existing"), {}, error)->Writes(data.st_dev, data.st_ino));
    // A file that does not exist yet has no inode to match, so the answer has to be no.
    EXPECT_FALSE(OutputFile::Open(In("sub/new"), {}, error)->Writes(data.st_dev, data.st_ino));
    ::close(pipe[0]);
    ::close(pipe[1]);
}

}  // namespace
}  // namespace kelvorn::tool
