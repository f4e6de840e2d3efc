#pragma once
// A program folder for one test: a fresh folder under the system's temporary folder that can hold a
// TRAIN.TXT, removed with everything in it at the end.

#include <string>
#include <string_view>

namespace kelvorn::testsupport {

class ProgramFolder {
public:
    // An empty folder of its own name.
    ProgramFolder();
    // A folder holding TRAIN.TXT with `trainingText`.
    explicit ProgramFolder(std::string_view trainingText);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::string& Path() const { return Path_; }
    // The folder's TRAIN.TXT (which need not exist).
    std::string TrainingFile() const;
    // Writes TRAIN.TXT byte for byte, replacing what was there; throws std::runtime_error on failure.
    void WriteTrainingFile(std::string_view text) const;

private:
    std::string Path_;
};

}  // namespace kelvorn::testsupport
