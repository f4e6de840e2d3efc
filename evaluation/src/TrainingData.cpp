/*
 * Holds the training table and loads it from a file, reporting a failure in a message box.
 * LoadTrainingData joins a buffered line source, a number converter and the window's event pump,
 * and leaves the passes over the file to RunLoad. The line source hands out views into its own
 * buffer, so a line is valid until the next call of Next, and Open has to succeed before lines are
 * read.
 */
#include "kelvorn/evaluation/TrainingData.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "TrainingDataFile.h"
#include "TrainingText.h"

namespace kelvorn::evaluation {

double& TrainingTable::At(std::int32_t column, std::int32_t row) {
    if (column < 1 || column > Columns_ || row < 1 || row > Rows_) {
        throw std::out_of_range("TrainingTable element (" + std::to_string(column) + ", " +
                                std::to_string(row) + ") is outside the table");
    }
    // Elements are stored row by row: with 4 columns, column 3 of row 2 has index 1 * 4 + 2 = 6.
    return Elements_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(Columns_) +
                     static_cast<std::size_t>(column - 1)];
}

double TrainingTable::At(std::int32_t column, std::int32_t row) const {
    // Shares the range check of the other overload; the element is copied out, so the constant
    // table is not changed.
    return const_cast<TrainingTable&>(*this).At(column, row);
}

void TrainingTable::Reset(std::int32_t columns, std::int32_t rows) {
    if (columns < 0 || rows < 0) throw std::invalid_argument("TrainingTable size must not be negative");
    const auto count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    // The vector would throw length_error for such a count; this reports it as lack of memory
    // before the table is touched.
    if (count > Elements_.max_size()) throw std::bad_alloc();
    if (count <= Elements_.capacity()) {
        Elements_.assign(count, 0.0);  // no allocation, so nothing can fail half-way
    } else {
        std::vector<double> fresh(count);  // the old table stays intact if this throws
        Elements_.swap(fresh);
    }
    // A table of 0 x R or C x 0 elements still exists once made; only 0 columns means "none".
    Columns_ = columns;
    Rows_ = rows;
}

tavro_table TrainingTable::View() {
    // The pointer leads into Elements_, so a Reset that reallocates makes earlier views invalid.
    return tavro_table{Elements_.empty() ? nullptr : Elements_.data(), Columns_, Rows_};
}

std::string TrainingFilePath(const std::string& programFolder) {
    return (std::filesystem::path(programFolder) / TrainingFileName).string();
}

namespace detail {

// A chunk of 0 bytes would make ReadMore succeed without reading or noticing the end, and Next
// would loop forever, so 0 becomes 1.
FileLineSource::FileLineSource(std::string path, std::size_t chunkSize)
    : Path_(std::move(path)), ChunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

namespace {
LoadError Unreadable(int code) {
    LoadError error;
    error.kind = LoadFailure::FileUnreadable;
    error.detail = "Reason: " + std::generic_category().message(code) + ".";
    return error;
}
}  // namespace

bool FileLineSource::Open(LoadError& error) {
    Close();
    // Cleared first so that a leftover code from an earlier call is not given as the reason.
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
    // A short count means the end or an error, which ferror tells apart. A file whose length is a
    // multiple of the chunk takes one more read, of 0 bytes, before AtEnd_ is set.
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
        // Built anew on each turn, because ReadMore may move the bytes or reallocate the buffer.
        const std::string_view unread(Buffer_.data() + Begin_, End_ - Begin_);
        // Resume the search where the last one stopped; a CR last in the buffer is looked at again.
        const std::optional<LineBreak> split = FindLineBreak(unread.substr(Scanned_), AtEnd_);
        if (split) {
            // At the end FindLineBreak reports an empty line even for no text; stopping here keeps
            // a file that ends in a line end from yielding one line too many.
            if (unread.empty()) return ReadStatus::End;
            const std::size_t length = Scanned_ + split->length;
            line = unread.substr(0, length);
            Begin_ += length + split->terminator;
            Scanned_ = 0;
            return ReadStatus::Line;
        }
        Scanned_ = unread.size();
        // The LF that belongs to this CR may open the next chunk; taking the CR as scanned would
        // lose the pair.
        if (Scanned_ > 0 && unread.back() == '\r') --Scanned_;
        if (!ReadMore(error)) return ReadStatus::Failed;
    }
}

}  // namespace detail

bool LoadTrainingData(const std::string& path, TrainingTable& table, std::int16_t& neurons,
                      IWindowServices& window, DecimalPoint decimalPoint) {
    // Sets the pointer back to default on every way out, also when an event handler throws.
    class BusyPointer {
    public:
        explicit BusyPointer(IWindowServices& w) : Window_(w) { Window_.SetBusyPointer(true); }
        ~BusyPointer() { Release(); }
        void Release() {
            if (Busy_) {
                Busy_ = false;
                Window_.SetBusyPointer(false);
            }
        }

    private:
        IWindowServices& Window_;
        bool Busy_ = true;
    };

    BusyPointer pointer(window);
    detail::FileLineSource source(path);
    detail::FieldConverter converter = decimalPoint == DecimalPoint::Dot
                                           ? detail::FieldConverter(".")
                                           : detail::FieldConverter::ForCurrentLocale();
    detail::LoadError error;
    const bool loaded = detail::RunLoad(source, table, neurons, window, converter, error);
    // Released before the message box opens, so the busy pointer is not shown over it; Busy_ keeps
    // the destructor from releasing again.
    pointer.Release();
    if (!loaded) {
        window.ShowMessage(detail::FormatLoadMessage(error, path), detail::LoadMessageTitle(error.kind),
                           MessageIcon::Exclamation);
    }
    return loaded;
}

}  // namespace kelvorn::evaluation
