#pragma once
// Lines of a file on disk for the loader's passes: the file is opened by Open and closed by Close,
// so it is never held across passes. Only a regular file is read (and the null device, which reads as
// empty): a FIFO, a device, a socket or a folder fails at Open without blocking. The buffer holds the
// longest line read so far and little more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvorn/loader/LineSource.h"

namespace kelvorn::loader {

// What tells one file from another, and a file from itself after a write.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What a file source checks and reports besides the lines. The defaults, nothing, are the window's:
// each pass reads whatever file the path names when it opens.
struct FileChecks {
    // Every pass checks, when it opens and when it reaches the end, that it reads the file the first
    // pass opened, unchanged (device, inode, size, modification time); a change fails with
    // FileChanged.
    bool SameFileEachPass = false;
    // Receives the bytes of the fill pass in order, as they are read, the byte-order mark included:
    // the bytes the table is made of.
    std::function<void(std::string_view bytes)> OnFillBytes;
    // Receives the identity of the file each pass opened.
    std::function<void(const FileIdentity& file)> OnOpened;
};

class FileLineSource : public ILineSource {
public:
    static constexpr std::size_t DefaultChunkSize = 64 * 1024;

    // Reads `path` in chunks of `chunkSize` bytes; a line longer than a chunk grows the buffer.
    explicit FileLineSource(std::string path, std::size_t chunkSize = DefaultChunkSize, FileChecks checks = {});
    ~FileLineSource() override;
    FileLineSource(const FileLineSource&) = delete;
    FileLineSource& operator=(const FileLineSource&) = delete;

    bool Open(LoadPass pass, LoadError& error) override;
    ReadStatus Next(std::string_view& line, LoadError& error) override;
    void Close() override;

private:
    struct BufferFree {
        void operator()(char* buffer) const { std::free(buffer); }
    };
    // Appends up to one chunk after the unread bytes; false on a read error. Throws std::bad_alloc
    // when the buffer cannot grow.
    bool ReadMore(LoadError& error);
    // Makes room for `size` bytes, keeping the bytes held.
    void Reserve(std::size_t size);
    // With SameFileEachPass, false with `error` set when the open file is no longer the first pass's
    // file as it was then.
    bool StillTheFirstFile(LoadError& error) const;
    // False with `error` set when `now` is not the first pass's file as it was then.
    bool SameAsFirst(const FileIdentity& now, LoadError& error) const;

    std::string Path_;
    std::size_t ChunkSize_;
    FileChecks Checks_;
    LoadPass Pass_ = LoadPass::FirstLine;
    std::optional<FileIdentity> FirstFile_;  // as the first pass opened it
    // Read with read(2) into the buffer: a pass reads a small file in one call, and a stream's own
    // buffer and set-up would cost more system calls than the reads.
    int Descriptor_ = -1;
    // Grown with realloc, which moves a large block by remapping its pages instead of copying them,
    // so a line of a gigabyte costs about a gigabyte, not two.
    std::unique_ptr<char, BufferFree> Buffer_;
    std::size_t Capacity_ = 0;
    std::size_t Begin_ = 0;    // first unread byte
    std::size_t End_ = 0;      // one past the last byte read
    std::size_t Scanned_ = 0;  // bytes after Begin_ already known to hold no line end
    bool AtEnd_ = false;       // the file has no more bytes
    bool AtStart_ = false;     // nothing of this pass has been read yet
};

}  // namespace kelvorn::loader
