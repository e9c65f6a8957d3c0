// The hash-key cipher: region keys are kept in the configuration encrypted (AES-256-CBC under a
// key derived from a pass phrase and a salt), and every message to a region is signed with an
// HMAC-SHA-256 under the region's decrypted key. Texts are converted to bytes as UTF-8.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The secret the cipher derives its key from. The defaults are the values every installation
// has used so far; the device ini file may override them (keys encrypted under other values do
// not decrypt).
struct HashKeyCipherSecret {
  std::string passPhrase;
  std::uint32_t salt[2];
  static HashKeyCipherSecret Default();
};

// Sets the secret used by EncryptHashKey and DecryptHashKey from now on (process-wide; the
// driver sets it from its settings at start-up, before the configuration is loaded).
void SetHashKeyCipherSecret(const HashKeyCipherSecret& secret);
const HashKeyCipherSecret& GetHashKeyCipherSecret();

// Derives key and vector from `passPhrase` (`length` bytes) and the 8-byte `salt`, and
// initialises `encrypt` and `decrypt` for AES-256-CBC. Returns 0, or -1 when the derived key is
// not 256 bits (a line on standard output says so).
int InitHashKeyCipher(const unsigned char* passPhrase, int length, const unsigned char* salt,
                      EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt);

// Encrypts `text` with its terminating zero byte; returns lower-case hex, empty on failure.
wxString EncryptHashKey(const wxString& text);
// Decrypts hex text; returns the plaintext up to its first zero byte, empty on failure. Damaged
// input yields other text, never an error.
// Hex digits are read in pairs of either case; a pair that is not two digits is the byte 0 and
// an odd last character is ignored. Text that does not decrypt whole (damaged padding, a part
// block, another secret) gives empty text.
wxString DecryptHashKey(const wxString& hex);
// HMAC-SHA-256 of `message` under `key` (the key's bytes); 64 lower-case hex characters (empty
// only if the library cannot compute it).
wxString HashMessage(const wxString& key, const wxString& message);
