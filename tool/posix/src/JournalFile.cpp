#include "kelvorn/tool/JournalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "WriteAll.h"

namespace kelvorn::tool {
namespace {

constexpr std::size_t ChecksumDigits = 8;

std::string Reason(int code) { return std::generic_category().message(code); }

std::uint32_t Checksum(std::string_view text) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// "XXXXXXXX RECORD": the checksum in eight hexadecimal digits, a space, the record.
std::string Line(std::string_view record) {
    char digits[ChecksumDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", Checksum(record));
    std::string line(digits, ChecksumDigits);
    line += ' ';
    line += record;
    line += '\n';
    return line;
}

// The record of a line (without its line feed) whose checksum holds.
std::optional<std::string_view> RecordOf(std::string_view line) {
    if (line.size() < ChecksumDigits + 1 || line[ChecksumDigits] != ' ') return std::nullopt;
    std::uint32_t expected = 0;
    const auto [end, status] = std::from_chars(line.data(), line.data() + ChecksumDigits, expected, 16);
    if (status != std::errc() || end != line.data() + ChecksumDigits) return std::nullopt;
    const std::string_view record = line.substr(ChecksumDigits + 1);
    if (Checksum(record) != expected) return std::nullopt;
    return record;
}

}  // namespace

std::optional<JournalContents> ReadJournal(const std::string& path, std::string& error) {
    JournalContents contents;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return contents;
        error = "cannot read " + path + ": " + Reason(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + path + ": it is not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + Reason(errno);
        return std::nullopt;
    }
    contents.Exists = true;
    // Line by line, so that a long run's journal is never held twice.
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const bool whole = !in.eof();  // a line feed ended it
        const bool last = !whole || in.peek() == std::char_traits<char>::eof();
        const std::optional<std::string_view> record = whole ? RecordOf(line) : std::nullopt;
        if (!record) {
            if (last) {
                contents.CutLast = true;  // the last record, cut off as it was written
                break;
            }
            error = path + ", line " + std::to_string(number) + ": the record was changed";
            return std::nullopt;
        }
        contents.Records.emplace_back(*record);
        contents.Length += line.size() + 1;
    }
    if (in.bad()) {
        error = "cannot read " + path + ": " + Reason(errno);
        return std::nullopt;
    }
    return contents;
}

std::unique_ptr<JournalFile> JournalFile::Open(const std::string& path, std::uint64_t keep, std::string& error,
                                               std::chrono::milliseconds syncInterval) {
    // Appending, so that every record lands at the end in one piece.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const auto fail = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        if (descriptor >= 0) ::close(descriptor);
        return nullptr;
    };
    if (descriptor < 0) return fail(Reason(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return fail(Reason(errno));
    if (!S_ISREG(status.st_mode)) return fail("it is not a regular file");
    // One run at a time: a second run with the same outputs would mix its records into the first's.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? "another run is writing it (the same outputs at once)" : Reason(errno));
    if (static_cast<std::uint64_t>(status.st_size) != keep && ::ftruncate(descriptor, static_cast<off_t>(keep)) != 0)
        return fail(Reason(errno));
    // The file's name survives a reboot only once its folder is synced too.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        (void)::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return std::unique_ptr<JournalFile>(new JournalFile(path, descriptor, syncInterval));
}

JournalFile::JournalFile(std::string path, int descriptor, std::chrono::milliseconds interval)
    : Path_(std::move(path)), Descriptor_(descriptor), Interval_(interval), Syncer_([this] { SyncPending(); }) {}

JournalFile::~JournalFile() {
    {
        std::lock_guard lock(Mutex_);
        Closing_ = true;
    }
    Wake_.notify_one();
    Syncer_.join();
    if (Descriptor_ >= 0) {
        (void)::fdatasync(Descriptor_);
        ::close(Descriptor_);
    }
}

void JournalFile::SyncPending() {
    std::unique_lock lock(Mutex_);
    for (;;) {
        Wake_.wait(lock, [this] { return Closing_ || Pending_; });
        if (Closing_) return;
        // Spaced from the last sync as Append spaces them; the destructor syncs what is left.
        if (Wake_.wait_until(lock, LastSync_ + Interval_, [this] { return Closing_; })) return;
        if (Pending_ && Error_ == 0) (void)SyncLocked();
        Pending_ = false;
    }
}

bool JournalFile::SyncLocked() {
    if (::fdatasync(Descriptor_) != 0) return Failed(errno);
    LastSync_ = std::chrono::steady_clock::now();
    ++Syncs_;
    Pending_ = false;
    return true;
}

bool JournalFile::Failed(int code) {
    Error_ = code;
    return false;
}

bool JournalFile::Append(std::string_view record) {
    if (record.find('\n') != std::string_view::npos)
        throw std::invalid_argument("JournalFile::Append: a record holds no line feed");
    std::lock_guard lock(Mutex_);
    if (Error_ != 0) return false;
    Line_ = Line(record);
    if (const int code = posix::WriteAll(Descriptor_, Line_); code != 0) return Failed(code);
    if (std::chrono::steady_clock::now() - LastSync_ >= Interval_) return SyncLocked();
    // Synced by the syncer once the interval since the last sync is up, whether or not more come.
    if (!Pending_) {
        Pending_ = true;
        Wake_.notify_one();
    }
    return true;
}

bool JournalFile::Sync() {
    std::lock_guard lock(Mutex_);
    if (Error_ != 0) return false;
    return SyncLocked();
}

std::uint64_t JournalFile::Syncs() const {
    std::lock_guard lock(Mutex_);
    return Syncs_;
}

std::string JournalFile::Error() const {
    std::lock_guard lock(Mutex_);
    return Error_ == 0 ? std::string() : "cannot write " + Path_ + ": " + Reason(Error_);
}

}  // namespace kelvorn::tool
