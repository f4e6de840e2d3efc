/*
 * Loads a training table from a path together with the SHA-256 of the file's bytes, and returns
 * either a complete DataSet or nothing. The loader reports through a service object that stores
 * its text, which LoadDataSet hands to the caller when the load fails. The hash comes from a
 * separate read of the file, made only after the load has succeeded.
 */
#include "kelvorn/tool/DataSet.h"

#include "kelvorn/loader/TrainingData.h"

#include <openssl/evp.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <memory>
#include <string_view>
#include <vector>

namespace kelvorn::tool {
namespace {

// The load's services without a window: the message is kept for the caller; there is no pointer
// to show busy and no window event to process.
class NoWindow final : public loader::ILoadServices {
public:
    void ShowMessage(std::string_view text, std::optional<std::string_view> title, loader::MessageIcon) override {
        // Title "Data" and text "bad row" give "Data: bad row"; a later message replaces an
        // earlier one.
        Message = title ? std::string(*title) + ": " + std::string(text) : std::string(text);
    }
    void SetBusyPointer(bool) override {}
    void ProcessPendingEvents() override {}

    std::string Message;
};

}  // namespace

std::optional<std::string> FileSha256(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return std::nullopt;
        // A short read means end of file or an error, and only ferror tells which. A file of
        // exactly 64 KiB takes a second round that reads 0 bytes.
        if (got < buffer.size()) {
            if (std::ferror(file.get())) return std::nullopt;
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, so byte 0xA3 becomes "a3" and the 32-byte digest 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

// On success `message` is left as it was, even if the loader reported something.
std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message) {
    DataSet data;
    data.Path = path;
    NoWindow window;
    std::int16_t columns = 0;
    if (!loader::LoadTrainingData(path, data.Table, columns, window, loader::DecimalPoint::Dot)) {
        message = window.Message;
        return std::nullopt;
    }
    data.Columns = columns;
    data.Rows = data.Table.Rows();
    std::optional<std::string> sha = FileSha256(path);
    if (!sha) {
        message = "the data file " + path + " could not be read again to compute its SHA-256";
        return std::nullopt;
    }
    data.Sha256 = *sha;
    return data;
}

}  // namespace kelvorn::tool
