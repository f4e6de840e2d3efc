#include "kelvorn/tool/DataSet.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvorn/tool/Sha256.h"

namespace kelvorn::tool {
namespace {

// The file's absolute path with no link, "." or ".." left in it, so that one file named two ways
// ("data.txt", "./runs/../data.txt", a link to it) is recorded alike; the path as given where the
// system cannot tell it.
std::string CanonicalPath(const std::string& path) {
    std::error_code code;
    std::filesystem::path canonical = std::filesystem::canonical(path, code);
    if (code) canonical = std::filesystem::absolute(path, code);
    return code ? path : canonical.string();
}

}  // namespace

std::optional<DataSet> LoadDataSet(const std::string& path, const tables::ReadOptions& reading, std::string& message,
                                   engine::IEventPump* events) {
    DataSet data;
    Sha256 digest;
    tables::ReadOptions options = reading;
    options.File = {};
    options.File.SameFileEachPass = true;
    options.File.OnFillBytes = [&digest](std::string_view bytes) { digest.Add(bytes); };
    options.File.OnOpened = [&data](const loader::FileIdentity& file) { data.File = file; };
    tables::TableError error;
    std::optional<tables::Table> table = tables::ReadTable(path, options, error, events);
    if (!table) {
        message = error.Message;
        return std::nullopt;
    }
    data.Path = CanonicalPath(path);
    data.Table = std::move(table->Numbers);
    data.Columns = table->Columns();
    data.Rows = data.Table.Rows();
    if (table->HasHeader) data.ColumnNames = std::move(table->Names);
    data.DroppedRows = table->DroppedRows;
    data.DropMissing = reading.DropMissing;
    std::optional<std::string> sha = digest.Hex();
    if (!sha) {
        message = "the SHA-256 of the data file " + path + " could not be computed";
        return std::nullopt;
    }
    data.Sha256 = std::move(*sha);
    return data;
}

std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message, engine::IEventPump* events) {
    return LoadDataSet(path, tables::ReadOptions{}, message, events);
}

}  // namespace kelvorn::tool
