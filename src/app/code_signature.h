#pragma once

// The launcher's code signing: a signed executable ends with a 104-byte
// block of a 32-byte Ed25519 public key, a 64-byte signature over every
// byte of the file before the block, and the eight bytes "LCHSIG01".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

using PublicKey = std::array<uint8_t, 32>;

struct SignatureCheck {
    bool present = false; // the file ends with a block
    bool valid = false;   // and its signature holds for its key
    PublicKey publicKey{};
};

SignatureCheck CheckSignature(const uint8_t* bytes, size_t size);

// A new private key in PEM form, and its public key.
bool GenerateSigningKey(std::string* pem, PublicKey* publicKey);
// The block that signs `bytes` with the PEM private key; empty on failure.
std::string MakeSignatureBlock(const std::string& pem, const uint8_t* bytes, size_t size);

// A download is trusted only when its signature holds and was made with the
// running launcher's own key; an unsigned running launcher trusts nothing.
bool IsTrustedUpdate(const SignatureCheck& running, const SignatureCheck& download);

std::string HexOf(const PublicKey& key);

} // namespace app
