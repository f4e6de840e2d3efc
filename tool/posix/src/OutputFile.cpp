#include "kelvorn/tool/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "WriteAll.h"

namespace kelvorn::tool {
namespace {

// A replacement is written in pieces of this size; a through output at every Write.
constexpr std::size_t HeldBytes = 64 * 1024;
// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

std::string Reason(int code) { return std::generic_category().message(code); }

void CloseIfOpen(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// The folder and the name of a path: "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/"
// and "b", "a/" gives "a" and "".
std::pair<std::string, std::string> Split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The descriptor of this process that the link `name` in `folder` stands for, when the folder is
// the process's descriptor folder (/proc/self/fd, /dev/fd, a thread's), whose links are no paths.
std::optional<int> DescriptorLink(const std::string& folder, const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr) return std::nullopt;
    const std::string resolved = real;
    const std::string self = "/proc/" + std::to_string(::getpid());
    const bool processFolder = resolved == self + "/fd";
    const std::string task = self + "/task/";
    const bool threadFolder = resolved.rfind(task, 0) == 0 && resolved.size() > task.size() + 3 &&
                              resolved.compare(resolved.size() - 3, 3, "/fd") == 0 &&
                              resolved.find('/', task.size()) == resolved.size() - 3;
    if (!processFolder && !threadFolder) return std::nullopt;
    return std::stoi(name);
}

// Where a path leads once the symbolic links it ends in are followed.
struct Target {
    std::string Path;               // the last path reached, no link (or missing)
    std::optional<int> Descriptor;  // the path names this open descriptor of the process
};

// Follows the links one at a time, so that each is judged by the rule the kernel's protection of
// links in shared folders applies: a link in a sticky folder that everyone may write to is followed
// only when it belongs to this user or to the folder's owner. Links in the folders on the way are
// the kernel's to follow.
bool Follow(const std::string& path, Target& target, std::string& why) {
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            target.Path = current;  // a missing path is judged by the caller
            return true;
        }
        if (links == MaxLinks) {
            why = Reason(ELOOP);
            return false;
        }
        const auto [folder, name] = Split(current);
        if (const std::optional<int> descriptor = DescriptorLink(folder, name)) {
            target.Path = current;
            target.Descriptor = descriptor;
            return true;
        }
        struct stat shared {};
        if (::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) &&
            link.st_uid != ::geteuid() && link.st_uid != shared.st_uid) {
            why = "the symbolic link " + current + " is not followed: it lies in a sticky folder that everyone "
                  "may write to and belongs neither to this user nor to the folder's owner";
            return false;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0) {
            why = Reason(errno);
            return false;
        }
        text.resize(static_cast<std::size_t>(length));
        current = !text.empty() && text[0] == '/' ? text : Join(folder, text);
    }
}

// A hidden name beside `name` that no entry of the folder has yet: ".NAME.XXXXXX".
std::string HiddenName(const std::string& name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string hidden = "." + name + ".";
    for (int i = 0; i < 6; ++i) hidden += letters[pick(random)];
    return hidden;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, const OutputOptions& options,
                                             std::string& error) {
    if (path.empty()) {
        error = "an empty path names no file";
        return nullptr;
    }
    std::unique_ptr<OutputFile> file(new OutputFile(path));
    std::string why;
    Target target;
    if (path == "-") {
        target.Descriptor = options.StandardOutput;
    } else if (!Follow(path, target, why)) {
        error = "cannot write " + path + ": " + why;
        return nullptr;
    }
    if (target.Descriptor) {
        file->StandardOutput_ = *target.Descriptor == options.StandardOutput;
        if (file->OpenDescriptor(*target.Descriptor, why)) return file;
        error = "cannot write " + file->Name() + ": " + why;
        return nullptr;
    }
    const std::string shown = target.Path == path ? path : path + " (a link to " + target.Path + ")";
    if (!file->OpenPath(target.Path, shown, options, error)) return nullptr;
    return file;
}

bool OutputFile::OpenPath(const std::string& target, const std::string& shown, const OutputOptions& options,
                          std::string& error) {
    const std::string name = Split(target).second;
    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (name.empty() || name == "." || name == ".." || (exists && S_ISDIR(status.st_mode))) {
        error = shown + " is a folder, not a file";
        return false;
    }
    std::string why;
    bool opened = false;
    if (exists && S_ISBLK(status.st_mode)) {
        why = "it is a block device, which an output never writes over";
    } else if (exists && !S_ISREG(status.st_mode)) {
        opened = OpenThrough(target, status, why);
    } else {
        std::optional<Replaced> existing;
        if (exists) {
            existing = Replaced{status.st_mode & 07777, status.st_uid, status.st_gid};
            File_ = FileKey{status.st_dev, status.st_ino};
        }
        opened = OpenReplacement(target, existing, options, why);
    }
    if (!opened) error = "cannot write " + shown + ": " + why;
    return opened;
}

bool OutputFile::OpenDescriptor(int descriptor, std::string& why) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        why = "it is not open";
        return false;
    }
    if ((flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY) {
        why = "it is not open for writing";
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        why = Reason(errno);
        return false;
    }
    // A copy, so that closing the output leaves the program's descriptor open.
    Descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (Descriptor_ < 0) {
        why = Reason(errno);
        return false;
    }
    ThroughOutput_ = true;
    if (!S_ISCHR(status.st_mode)) File_ = FileKey{status.st_dev, status.st_ino};
    return true;
}

bool OutputFile::OpenThrough(const std::string& target, const struct stat& status, std::string& why) {
    ThroughOutput_ = true;
    if (!S_ISCHR(status.st_mode)) File_ = FileKey{status.st_dev, status.st_ino};
    if (S_ISSOCK(status.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (target.size() >= sizeof address.sun_path) {
            why = "the path of the socket is too long to connect to";
            return false;
        }
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        int refused = 0;
        for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
            Descriptor_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (Descriptor_ < 0) break;
            if (::connect(Descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
            refused = errno;
            CloseIfOpen(Descriptor_);
            if (refused != EPROTOTYPE) break;  // only a socket of another type is worth another try
        }
        why = Reason(refused != 0 ? refused : errno);
        return false;
    }
    if (S_ISFIFO(status.st_mode)) {
        // A FIFO without a reader yet is opened once one comes, so that the search need not wait.
        Descriptor_ = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Descriptor_ < 0 && errno == ENXIO) {
            if (::access(target.c_str(), W_OK) != 0) {
                why = Reason(errno);
                return false;
            }
            DeferredFifo_ = target;
            return true;
        }
        if (Descriptor_ >= 0) ::fcntl(Descriptor_, F_SETFL, ::fcntl(Descriptor_, F_GETFL) & ~O_NONBLOCK);
    } else {
        Descriptor_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (Descriptor_ < 0) {
        why = Reason(errno);
        return false;
    }
    return true;
}

bool OutputFile::OpenReplacement(const std::string& target, const std::optional<Replaced>& existing,
                                 const OutputOptions& options, std::string& why) {
    const auto [folder, name] = Split(target);
    Folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Folder_ < 0) {
        why = errno == ENOENT ? "the folder " + folder + " does not exist"
              : errno == ENOTDIR ? folder + " is not a folder"
                                 : Reason(errno);
        return false;
    }
    struct stat folderStatus {};
    if (::fstat(Folder_, &folderStatus) != 0) {
        why = Reason(errno);
        return false;
    }
    Name_ = name;
    Entry_ = EntryKey{folderStatus.st_dev, folderStatus.st_ino, name};
    Existing_ = existing;
    Nameless_ = options.Nameless;
    return OpenTemporary(why);
}

bool OutputFile::OpenTemporary(std::string& why) {
    if (Nameless_) {
        Descriptor_ = ::openat(Folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // Refused by a file system without nameless files, or (EISDIR) by a kernel without them.
        if (Descriptor_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            why = Reason(errno);
            return false;
        }
    }
    for (int attempt = 0; Descriptor_ < 0; ++attempt) {
        Temporary_ = HiddenName(Name_);
        Descriptor_ = ::openat(Folder_, Temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (Descriptor_ < 0 && (errno != EEXIST || attempt == 100)) {
            why = Reason(errno);
            Temporary_.clear();
            return false;
        }
    }
    return true;
}

bool OutputFile::Place(std::string_view text, std::string& error) {
    std::string why;
    if (ThroughOutput_) {
        why = "it is written through, not replaced";
    } else if (Committed_) {
        why = "it was already written";
    } else {
        // The held replacement waits aside while a file of its own is written and put in place. Not
        // synced: it is superseded within seconds, and the Commit's file is.
        const int held = std::exchange(Descriptor_, -1);
        std::string heldName = std::exchange(Temporary_, std::string());
        bool placed = OpenTemporary(why);
        if (placed) {
            const int failure = posix::WriteAll(Descriptor_, text);
            if (failure != 0) why = Reason(failure);
            struct stat status {};
            placed = failure == 0 && ::fstat(Descriptor_, &status) == 0 && PutInPlace(why);
            if (placed) Placed_ = FileKey{status.st_dev, status.st_ino};
        }
        if (!Temporary_.empty()) ::unlinkat(Folder_, Temporary_.c_str(), 0);
        CloseIfOpen(Descriptor_);
        Descriptor_ = held;
        Temporary_ = std::move(heldName);
        if (placed) return true;
    }
    error = "cannot write " + Name() + ": " + why;
    return false;
}

void OutputFile::Withdraw() {
    if (!Placed_ || Committed_) return;
    struct stat status {};
    if (::fstatat(Folder_, Name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileKey{status.st_dev, status.st_ino} == *Placed_) {
        ::unlinkat(Folder_, Name_.c_str(), 0);
    }
    Placed_.reset();
}

OutputFile::~OutputFile() {
    CloseIfOpen(Descriptor_);
    if (!Committed_ && !Temporary_.empty()) ::unlinkat(Folder_, Temporary_.c_str(), 0);
    CloseIfOpen(Folder_);
}

std::string OutputFile::Name() const { return StandardOutput_ ? "standard output" : Path_; }

bool OutputFile::Write(std::string_view text) {
    if (WriteError_ != 0) return false;
    Held_ += text;
    return (!ThroughOutput_ && Held_.size() < HeldBytes) || Flush(false);
}

bool OutputFile::Flush(bool last) {
    if (WriteError_ != 0) return false;
    if (!DeferredFifo_.empty()) {
        // Until a reader comes the text is held; the last flush waits for one, and a signal that
        // only asks for a stop does not end the wait.
        Descriptor_ = ::open(DeferredFifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Descriptor_ < 0 && errno == ENXIO && !last) return true;
        while (Descriptor_ < 0 && (errno == ENXIO || errno == EINTR)) {
            Descriptor_ = ::open(DeferredFifo_.c_str(), O_WRONLY | O_CLOEXEC);
        }
        if (Descriptor_ < 0) {
            WriteError_ = errno;
            return false;
        }
        ::fcntl(Descriptor_, F_SETFL, ::fcntl(Descriptor_, F_GETFL) & ~O_NONBLOCK);
        DeferredFifo_.clear();
    }
    WriteError_ = posix::WriteAll(Descriptor_, Held_);
    Held_.clear();
    return WriteError_ == 0;
}

bool OutputFile::Commit(std::string& error) {
    std::string why;
    if (Committed_) {
        why = "it was already written";
    } else if (Finish(why)) {
        Committed_ = true;
        return true;
    }
    error = "cannot write " + Name() + ": " + why;
    return false;
}

bool OutputFile::Finish(std::string& why) {
    if (!Flush(true)) {
        why = Reason(WriteError_);
        return false;
    }
    if (!ThroughOutput_) {
        if (::fsync(Descriptor_) != 0) {
            why = Reason(errno);
            return false;
        }
        if (!PutInPlace(why)) return false;
    }
    CloseIfOpen(Descriptor_);
    return true;
}

bool OutputFile::PutInPlace(std::string& why) {
    if (Existing_) {
        // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        if (::fchown(Descriptor_, Existing_->Owner, Existing_->Group) != 0) {
            (void)::fchown(Descriptor_, static_cast<uid_t>(-1), Existing_->Group);
        }
        if (::fchmod(Descriptor_, Existing_->Mode) != 0) {
            why = Reason(errno);
            return false;
        }
    }
    if (Temporary_.empty()) {
        // A nameless file gets its name by a link from its descriptor. A link never replaces an
        // entry, so a file that exists gets the file under a hidden name first, renamed over it at
        // once.
        const std::string self = "/proc/self/fd/" + std::to_string(Descriptor_);
        const auto link = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, self.c_str(), Folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
            // Without /proc the descriptor itself can be linked, given the capability to.
            if (errno == ENOENT && ::linkat(Descriptor_, "", Folder_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
            return errno;
        };
        int failure = Existing_ ? EEXIST : link(Name_);
        if (failure == 0) return true;
        for (int attempt = 0; failure == EEXIST && attempt < 100; ++attempt) {
            Temporary_ = HiddenName(Name_);
            failure = link(Temporary_);
        }
        if (failure != 0) {
            Temporary_.clear();
            why = Reason(failure);
            return false;
        }
    }
    if (::renameat(Folder_, Temporary_.c_str(), Folder_, Name_.c_str()) != 0) {
        why = Reason(errno);
        return false;  // the destructor removes the hidden name
    }
    Temporary_.clear();
    return true;
}

bool OutputFile::SharesFileWith(const OutputFile& other) const {
    return (StandardOutput_ && other.StandardOutput_) || (File_ && File_ == other.File_) ||
           (Entry_ && Entry_ == other.Entry_);
}

bool OutputFile::Writes(std::uint64_t device, std::uint64_t inode) const {
    return File_ && *File_ == FileKey{device, inode};
}

}  // namespace kelvorn::tool
