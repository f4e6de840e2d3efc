#pragma once
// An output file written under a temporary name beside its place and renamed when complete, so that
// no reader ever sees half a file, also when the program is stopped.

#include <cstdio>
#include <memory>
#include <string>

namespace kelvorn::tool {

class AtomicFile {
public:
    // Creates the temporary file ".<name>.<random>" in the folder of `path`. Returns null with
    // `error` set when `path` is a folder or the folder is missing or not writable.
    static std::unique_ptr<AtomicFile> Open(const std::string& path, std::string& error);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* Stream() { return Stream_; }
    bool Write(const std::string& text);
    // Flushes and closes the temporary file and renames it to the final path.
    bool Commit(std::string& error);
    const std::string& Path() const { return Path_; }

private:
    AtomicFile(std::string path, std::string temporary, std::FILE* stream);
    std::string Path_;
    std::string Temporary_;
    std::FILE* Stream_;
    bool Committed_ = false;
};

}  // namespace kelvorn::tool
