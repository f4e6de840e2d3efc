#include "kelvorn/loader/FileLineSource.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvorn::loader {

FileLineSource::FileLineSource(std::string path, std::size_t chunkSize)
    : Path_(std::move(path)), ChunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

namespace {
LoadError Unreadable(int code) {
    LoadError error;
    error.Kind = LoadFailure::FileUnreadable;
    error.Detail = "Reason: " + std::generic_category().message(code) + ".";
    return error;
}
}  // namespace

bool FileLineSource::Open(LoadError& error) {
    Close();
    errno = 0;
    File_.reset(std::fopen(Path_.c_str(), "rb"));
    if (!File_) {
        error = Unreadable(errno != 0 ? errno : ENOENT);
        return false;
    }
    Begin_ = End_ = Scanned_ = 0;
    AtEnd_ = false;
    return true;
}

void FileLineSource::Close() { File_.reset(); }

bool FileLineSource::ReadMore(LoadError& error) {
    if (Begin_ > 0) {
        // Keep only the unread bytes, at the front, so the buffer grows only for long lines.
        std::memmove(Buffer_.data(), Buffer_.data() + Begin_, End_ - Begin_);
        End_ -= Begin_;
        Begin_ = 0;
    }
    if (Buffer_.size() < End_ + ChunkSize_) Buffer_.resize(End_ + ChunkSize_);
    errno = 0;
    const std::size_t got = std::fread(Buffer_.data() + End_, 1, ChunkSize_, File_.get());
    End_ += got;
    if (got < ChunkSize_) {
        if (std::ferror(File_.get())) {
            error = Unreadable(errno != 0 ? errno : EIO);
            return false;
        }
        AtEnd_ = true;
    }
    return true;
}

ReadStatus FileLineSource::Next(std::string_view& line, LoadError& error) {
    if (!File_) {
        error = Unreadable(EBADF);
        return ReadStatus::Failed;
    }
    for (;;) {
        const std::string_view unread(Buffer_.data() + Begin_, End_ - Begin_);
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
