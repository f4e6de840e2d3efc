/*
 * Writes text to a temporary file beside the target and renames it over the target once the data
 * has been flushed to disk, so a failed or abandoned write leaves the earlier target untouched.
 * Open creates the temporary, Write may be called repeatedly, and Commit ends the writing.
 * Destroying the object without a successful Commit deletes the temporary.
 */
#include "kelvorn/tool/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

std::string Reason(int code) { return std::generic_category().message(code); }

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string temporary, std::FILE* stream)
    : Path_(std::move(path)), Temporary_(std::move(temporary)), Stream_(stream) {}

std::unique_ptr<AtomicFile> AtomicFile::Open(const std::string& path, std::string& error) {
    const fs::path target(path);
    std::error_code code;
    if (target.filename().empty() || fs::is_directory(target, code)) {
        error = path + " is a folder, not a file";
        return nullptr;
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!fs::is_directory(folder, code)) {
        error = "cannot write " + path + ": the folder " + folder.string() + " does not exist";
        return nullptr;
    }
    // The temporary shares the target's folder because rename cannot cross file systems:
    // "out/log.csv" gives the template "out/.log.csv.XXXXXX", whose X's mkstemp replaces in the
    // buffer.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        error = "cannot write " + path + ": " + Reason(errno);
        return nullptr;
    }
    temporary.assign(name.data());
    // mkstemp makes the file private; the final file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (!stream) {
        error = "cannot write " + path + ": " + Reason(errno);
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, std::move(temporary), stream));
}

AtomicFile::~AtomicFile() {
    if (Stream_) std::fclose(Stream_);
    if (!Committed_) ::unlink(Temporary_.c_str());
}

bool AtomicFile::Write(const std::string& text) {
    // True means only that stdio accepted the bytes; a full disk may not show until Commit.
    return Stream_ && std::fwrite(text.data(), 1, text.size(), Stream_) == text.size();
}

bool AtomicFile::Commit(std::string& error) {
    if (!Stream_) {
        error = "cannot write " + Path_ + ": the file was closed";
        return false;
    }
    // fflush must precede fsync, which sees only what has left stdio's buffer; ferror also catches
    // an earlier Write whose failure the caller ignored.
    const bool written = std::fflush(Stream_) == 0 && !std::ferror(Stream_) && ::fsync(::fileno(Stream_)) == 0;
    // Saved now because fclose may overwrite errno.
    const int writeError = errno;
    const bool closed = std::fclose(Stream_) == 0;
    // Cleared even when fclose fails, so the destructor cannot close the stream twice and a second
    // Commit is refused.
    Stream_ = nullptr;
    if (!written || !closed) {
        error = "cannot write " + Path_ + ": " + Reason(written ? errno : writeError);
        return false;
    }
    if (::rename(Temporary_.c_str(), Path_.c_str()) != 0) {
        error = "cannot write " + Path_ + ": " + Reason(errno);
        return false;
    }
    Committed_ = true;
    return true;
}

}  // namespace kelvorn::tool
