/*
 * Makes a temporary folder, optionally writes its training file, and deletes the folder in the
 * destructor.
 */
#include "kelvorn/testing/ProgramFolder.h"

#include <stdlib.h>  // mkdtemp

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kelvorn/loader/TrainingData.h"

namespace kelvorn::testsupport {

ProgramFolder::ProgramFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvorn-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a folder like " + pattern);
    Path_ = name.data();
}

// Once the delegated constructor has returned, the object counts as constructed, so a throw from
// the write still runs the destructor and removes the folder.
ProgramFolder::ProgramFolder(std::string_view trainingText) : ProgramFolder() {
    WriteTrainingFile(trainingText);
}

ProgramFolder::~ProgramFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the destructor.
    std::filesystem::remove_all(Path_, ignored);
}

std::string ProgramFolder::TrainingFile() const { return loader::TrainingFilePath(Path_); }

void ProgramFolder::WriteTrainingFile(std::string_view text) const {
    std::ofstream out(TrainingFile(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + TrainingFile());
}

}  // namespace kelvorn::testsupport
