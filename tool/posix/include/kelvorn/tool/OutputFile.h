#pragma once
// An output of the batch search, written to what its path names: a regular file, or a file that does
// not exist yet, is replaced whole once it is complete; a character device, a FIFO, a socket or an
// open descriptor of the program (standard output, /dev/fd/N) is written through as the text comes.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvorn::tool {

struct OutputOptions {
    int StandardOutput = 1;  // the descriptor "-" writes to
    // A replacement is written without a name (O_TMPFILE) where the file system allows it; false
    // writes it under a hidden name beside its place, as where the file system refuses.
    bool Nameless = true;
};

class OutputFile {
public:
    // Opens the output `path` names ("-": standard output). A symbolic link is followed to the file
    // it names, except a link in a sticky folder that everyone may write to, owned by neither this
    // user nor the folder's owner. Returns null with `error` set ("cannot write PATH: reason", "PATH
    // is a folder, not a file") when the output cannot be written: nothing is created then.
    static std::unique_ptr<OutputFile> Open(const std::string& path, const OutputOptions& options,
                                            std::string& error);
    // An output never committed leaves no name behind and a file it would replace as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends `text`; false once a write has failed (Commit then says why). A replacement is held
    // in its nameless file; a through output is written at once, or held while a FIFO has no reader.
    bool Write(std::string_view text);
    // Writes what is held. A replacement gets the mode and owner of the file it replaces (the owner
    // where the process may set it) and takes the file's name in one step: its other hard links keep
    // the old content. False with `error` set ("cannot write PATH: reason").
    bool Commit(std::string& error);

    // Whether the output replaces a file whole (a regular file, or one that does not exist yet) rather
    // than writing through as the text comes.
    bool ReplacesWhole() const { return !ThroughOutput_; }
    // For an output that replaces whole: puts a complete file of `text` in its place now, as Commit
    // puts the held text, and stays open for the next Place or the Commit, whose text is written apart
    // from this one. False with `error` set ("cannot write PATH: reason"), the file in place as it was.
    bool Place(std::string_view text, std::string& error);
    // Removes the file the last Place put in place, if the name still holds it; for an output that ends
    // without its Commit, so that no text meant to be superseded outlives the run.
    void Withdraw();
    bool Committed() const { return Committed_; }

    // "standard output", or the path as given.
    std::string Name() const;
    bool IsStandardOutput() const { return StandardOutput_; }
    // Whether the two outputs would write the same file: the same name in the same folder, the same
    // file (a FIFO, a socket, what a descriptor writes to), or both standard output. A character
    // device (the null device, a terminal) is never shared this way.
    bool SharesFileWith(const OutputFile& other) const;
    // Whether this output writes over or into the file with this device and inode.
    bool Writes(std::uint64_t device, std::uint64_t inode) const;

private:
    struct FileKey {
        std::uint64_t Device, Inode;
        bool operator==(const FileKey&) const = default;
    };
    struct EntryKey {
        std::uint64_t FolderDevice, FolderInode;
        std::string Name;
        bool operator==(const EntryKey&) const = default;
    };
    // What a replacement puts in place of the file it replaces.
    struct Replaced {
        mode_t Mode;
        uid_t Owner;
        gid_t Group;
    };

    explicit OutputFile(std::string path) : Path_(std::move(path)) {}
    // Opens a path that names no descriptor, `shown` as the messages name it.
    bool OpenPath(const std::string& target, const std::string& shown, const OutputOptions& options,
                  std::string& error);
    bool OpenReplacement(const std::string& target, const std::optional<Replaced>& existing,
                         const OutputOptions& options, std::string& why);
    // A new file for a replacement in Descriptor_: nameless where allowed, else under Temporary_.
    bool OpenTemporary(std::string& why);
    bool OpenThrough(const std::string& target, const struct stat& status, std::string& why);
    bool OpenDescriptor(int descriptor, std::string& why);
    // Writes what is held, the last time also to a FIFO that has no reader yet; false with the errno
    // kept.
    bool Flush(bool last);
    // Writes the rest and, for a replacement, puts it in place.
    bool Finish(std::string& why);
    // Gives the replacement the old file's mode and owner and the output's name.
    bool PutInPlace(std::string& why);

    std::string Path_;
    bool StandardOutput_ = false;
    int Descriptor_ = -1;
    std::string Held_;  // written at Flush
    bool ThroughOutput_ = false;
    std::string DeferredFifo_;  // a FIFO with no reader yet, opened once one comes
    int WriteError_ = 0;        // the errno of the first failed write
    // A replacement: its folder, its name there, the hidden name it has while not in place (none
    // while it is nameless), the file it replaces.
    int Folder_ = -1;
    std::string Name_;
    std::string Temporary_;
    std::optional<Replaced> Existing_;
    bool Nameless_ = true;
    std::optional<FileKey> Placed_;  // the file the last Place put in place
    bool Committed_ = false;
    std::optional<FileKey> File_;
    std::optional<EntryKey> Entry_;
};

}  // namespace kelvorn::tool
