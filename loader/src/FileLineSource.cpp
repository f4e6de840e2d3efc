#include "kelvorn/loader/FileLineSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

namespace kelvorn::loader {

FileLineSource::FileLineSource(std::string path, std::size_t chunkSize, FileChecks checks)
    : Path_(std::move(path)), ChunkSize_(chunkSize == 0 ? 1 : chunkSize), Checks_(std::move(checks)) {}

namespace {
LoadError Unreadable(int code) {
    LoadError error;
    error.Kind = LoadFailure::FileUnreadable;
    error.Detail = "Reason: " + std::generic_category().message(code) + ".";
    return error;
}

LoadError NotRegular(std::string_view what) {
    LoadError error;
    error.Kind = LoadFailure::FileUnreadable;
    error.Detail = "Reason: not a regular file: " + std::string(what) + ".";
    return error;
}

// What a file that is not a regular one is, in the user's words.
std::string_view KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "neither a file nor a folder";
}

FileIdentity IdentityOf(const struct stat& status) {
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                        status.st_mtim.tv_nsec};
}

LoadError Changed(std::string reason) {
    LoadError error;
    error.Kind = LoadFailure::FileChanged;
    error.Detail = "Reason: " + std::move(reason) + ".";
    return error;
}

// The null device reads as an empty file, which is what it is.
bool IsNullDevice(const struct stat& status) {
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

}  // namespace

bool FileLineSource::Open(LoadPass pass, LoadError& error) {
    Close();
    // Not blocking: opening a FIFO waits for a writer, for ever if none comes.
    const int descriptor = ::open(Path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = Unreadable(errno);
        return false;
    }
    // Judged on what was opened, not on the name, which may point elsewhere by now.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        error = Unreadable(errno);
        ::close(descriptor);
        return false;
    }
    if (!S_ISREG(status.st_mode) && !IsNullDevice(status)) {
        error = NotRegular(KindOf(status.st_mode));
        ::close(descriptor);
        return false;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file or the null device.
    Descriptor_ = descriptor;
    Pass_ = pass;
    const FileIdentity opened = IdentityOf(status);
    if (Checks_.OnOpened) Checks_.OnOpened(opened);
    if (Checks_.SameFileEachPass) {
        if (pass == LoadPass::FirstLine || !FirstFile_) {
            FirstFile_ = opened;
        } else if (!SameAsFirst(opened, error)) {
            Close();
            return false;
        }
    }
    Begin_ = End_ = Scanned_ = 0;
    AtEnd_ = false;
    AtStart_ = true;
    return true;
}

FileLineSource::~FileLineSource() { Close(); }

void FileLineSource::Close() {
    if (Descriptor_ < 0) return;
    ::close(Descriptor_);
    Descriptor_ = -1;
}

bool FileLineSource::StillTheFirstFile(LoadError& error) const {
    if (!Checks_.SameFileEachPass || !FirstFile_) return true;
    struct stat status {};
    if (::fstat(Descriptor_, &status) != 0) {
        error = Unreadable(errno);
        return false;
    }
    return SameAsFirst(IdentityOf(status), error);
}

bool FileLineSource::SameAsFirst(const FileIdentity& now, LoadError& error) const {
    const FileIdentity& first = *FirstFile_;
    if (now == first) return true;
    if (now.Device != first.Device || now.Inode != first.Inode) {
        error = Changed("another file has taken its name since the first pass opened it");
    } else if (now.Size != first.Size) {
        error = Changed("its size went from " + std::to_string(first.Size) + " to " + std::to_string(now.Size) +
                        " bytes during the load");
    } else {
        error = Changed("it was written to during the load (its modification time changed)");
    }
    return false;
}

void FileLineSource::Reserve(std::size_t size) {
    if (size <= Capacity_) return;
    // Doubling keeps the number of moves small; the pages beyond what is read are never touched.
    const std::size_t capacity = std::max(size, Capacity_ > SIZE_MAX / 2 ? size : 2 * Capacity_);
    char* grown = static_cast<char*>(std::realloc(Buffer_.get(), capacity));
    if (grown == nullptr) throw std::bad_alloc();
    (void)Buffer_.release();
    Buffer_.reset(grown);
    Capacity_ = capacity;
}

bool FileLineSource::ReadMore(LoadError& error) {
    if (Begin_ > 0) {
        // Keep only the unread bytes, at the front, so the buffer grows only for long lines.
        std::memmove(Buffer_.get(), Buffer_.get() + Begin_, End_ - Begin_);
        End_ -= Begin_;
        Begin_ = 0;
    }
    // The buffer grows only when it is full: the last line of a file without a final line break
    // is read to the end in the room left behind it.
    if (End_ == Capacity_) {
        if (End_ > SIZE_MAX - ChunkSize_) throw std::bad_alloc();
        Reserve(End_ + ChunkSize_);
    }
    const std::size_t room = std::min(ChunkSize_, Capacity_ - End_);
    // A short read does not mean the end: only a read that returns nothing does.
    ssize_t got;
    do {
        got = ::read(Descriptor_, Buffer_.get() + End_, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = Unreadable(errno);
        return false;
    }
    if (got == 0) {
        AtEnd_ = true;
        // A write during this pass changes the size or the modification time.
        return StillTheFirstFile(error);
    }
    if (Pass_ == LoadPass::Fill && Checks_.OnFillBytes) {
        Checks_.OnFillBytes(std::string_view(Buffer_.get() + End_, static_cast<std::size_t>(got)));
    }
    End_ += static_cast<std::size_t>(got);
    return true;
}

ReadStatus FileLineSource::Next(std::string_view& line, LoadError& error) {
    if (Descriptor_ < 0) {
        error = Unreadable(EBADF);
        return ReadStatus::Failed;
    }
    if (AtStart_) {
        while (End_ < ByteOrderMark.size() && !AtEnd_) {
            if (!ReadMore(error)) return ReadStatus::Failed;
        }
        Begin_ = ByteOrderMarkLength(std::string_view(Buffer_.get(), End_));
        AtStart_ = false;
    }
    for (;;) {
        const std::string_view unread(Buffer_.get() + Begin_, End_ - Begin_);
        // Resume the search where the last one stopped; a CR last in the buffer is looked at again.
        const std::optional<LineBreak> split = FindLineBreak(unread.substr(Scanned_), AtEnd_);
        if (split) {
            if (unread.empty()) return ReadStatus::End;
            const std::size_t length = Scanned_ + split->Length;
            line = unread.substr(0, length);
            Begin_ += length + split->Terminator;
            Scanned_ = 0;
            return ReadStatus::Line;
        }
        Scanned_ = unread.size();
        if (Scanned_ > 0 && unread.back() == '\r') --Scanned_;
        if (!ReadMore(error)) return ReadStatus::Failed;
    }
}

}  // namespace kelvorn::loader
