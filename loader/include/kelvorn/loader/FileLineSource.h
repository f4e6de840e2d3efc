#pragma once
// Lines of a file on disk for the loader's passes: the file is opened by Open and closed by Close,
// so it is never held across passes.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kelvorn/loader/LineSource.h"

namespace kelvorn::loader {

class FileLineSource : public ILineSource {
public:
    // Reads `path` in chunks of `chunkSize` bytes; a line longer than a chunk grows the buffer.
    explicit FileLineSource(std::string path, std::size_t chunkSize = 64 * 1024);

    bool Open(LoadError& error) override;
    ReadStatus Next(std::string_view& line, LoadError& error) override;
    void Close() override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Appends up to one chunk after the unread bytes; false on a read error.
    bool ReadMore(LoadError& error);

    std::string Path_;
    std::size_t ChunkSize_;
    std::unique_ptr<std::FILE, FileCloser> File_;
    std::vector<char> Buffer_;
    std::size_t Begin_ = 0;    // first unread byte
    std::size_t End_ = 0;      // one past the last byte read
    std::size_t Scanned_ = 0;  // bytes after Begin_ already known to hold no line end
    bool AtEnd_ = false;       // the file has no more bytes
};

}  // namespace kelvorn::loader
