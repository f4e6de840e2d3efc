#pragma once
// A SHA-256 fed piece by piece; once a step fails, the digest is lost.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kelvorn::tool {

class Sha256 {
public:
    Sha256();
    void Add(std::string_view bytes);
    // The digest in lower-case hexadecimal; nothing when a step failed. Ends the digest.
    std::optional<std::string> Hex();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> Context_;
    bool Good_ = false;
};

}  // namespace kelvorn::tool
