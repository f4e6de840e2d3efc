/*
 * Hashes bytes added in pieces through OpenSSL; a failed step clears Good_, after which Add does
 * nothing and Hex returns nothing.
 */
#include "kelvorn/tool/Sha256.h"

#include <openssl/evp.h>

namespace kelvorn::tool {

Sha256::Sha256() : Context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    Good_ = Context_ && EVP_DigestInit_ex(Context_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::Add(std::string_view bytes) {
    Good_ = Good_ && EVP_DigestUpdate(Context_.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!Good_ || EVP_DigestFinal_ex(Context_.get(), digest, &length) != 1) return std::nullopt;
    // The context is now finalized, so later Adds are ignored and a second Hex returns nothing.
    Good_ = false;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: byte 0x3A gives "3a".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

}  // namespace kelvorn::tool
