#pragma once
// Lines of a file on disk for the loader's passes: the file is opened by Open and closed by Close,
// so it is never held across passes. Only a regular file is read (and the null device, which reads as
// empty): a FIFO, a device, a socket or a folder fails at Open without blocking. The buffer holds the
// longest line read so far and little more.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "kelvorn/loader/LineSource.h"

namespace kelvorn::loader {

class FileLineSource : public ILineSource {
public:
    // Reads `path` in chunks of `chunkSize` bytes; a line longer than a chunk grows the buffer.
    explicit FileLineSource(std::string path, std::size_t chunkSize = 64 * 1024);
    ~FileLineSource() override;
    FileLineSource(const FileLineSource&) = delete;
    FileLineSource& operator=(const FileLineSource&) = delete;

    bool Open(LoadError& error) override;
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

    std::string Path_;
    std::size_t ChunkSize_;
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
