/*
 * Signs and checks executables with Ed25519 through OpenSSL's one-shot digest calls.
 * CheckSignature reads the trailing block and verifies it. MakeSignatureBlock produces that block
 * for bytes that will sit in front of it, using a PEM private key that GenerateSigningKey can
 * create. IsTrustedUpdate compares the checks of two files.
 */
#include "app/code_signature.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/executable_image.h"

namespace app {
namespace {

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

} // namespace

// The block counts as present only when the file is at least a block long and its last 8 bytes are
// the magic. The key is copied out before it is parsed, so it is reported even when the check
// fails. Ed25519 signs the message itself, so the init calls pass no digest. The signed range is
// everything before the block.
SignatureCheck CheckSignature(const uint8_t* bytes, size_t size) {
    SignatureCheck check;
    if (size < kSignatureBlockSize || std::memcmp(bytes + size - 8, kSignatureMagic, 8) != 0)
        return check;
    check.present = true;
    const uint8_t* block = bytes + size - kSignatureBlockSize;
    std::memcpy(check.publicKey.data(), block, 32);
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, block, 32));
    if (!key)
        return check;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return check;
    // The 64-byte signature starts right after the 32-byte key.
    check.valid =
        EVP_DigestVerify(ctx.get(), block + 32, 64, bytes, size - kSignatureBlockSize) == 1;
    return check;
}

bool GenerateSigningKey(std::string* pem, PublicKey* publicKey) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    // Wrapped at once, so the key is freed on every later return path.
    Pkey key(raw);
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey->data(), &length) != 1 || length != 32)
        return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    // The data points into the BIO's own buffer, so it is copied into pem before the BIO is freed.
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    pem->assign(data, static_cast<size_t>(n));
    return true;
}

// Returns empty on any failure, including a key that parses but is not Ed25519. A successful block
// is 32 + 64 + 8 = 104 bytes.
std::string MakeSignatureBlock(const std::string& pem, const uint8_t* bytes, size_t size) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return {};
    uint8_t publicKey[32];
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey, &length) != 1)
        return {};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    uint8_t signature[64];
    size_t signatureLength = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &signatureLength, bytes, size) != 1 ||
        signatureLength != 64)
        return {};
    std::string block(reinterpret_cast<char*>(publicKey), 32);
    block.append(reinterpret_cast<char*>(signature), 64);
    block.append(kSignatureMagic, 8);
    return block;
}

bool IsTrustedUpdate(const SignatureCheck& running, const SignatureCheck& download) {
    return running.present && running.valid && download.present && download.valid &&
           running.publicKey == download.publicKey;
}

// Two lowercase digits per byte, high nibble first: 0x3a becomes "3a", so a key gives 64
// characters.
std::string HexOf(const PublicKey& key) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : key) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace app
