#include "crypto/HashKeyCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The pass phrase and salt numbers every installation has used so far.
constexpr char kDefaultPassPhrase[] = "Tq4mWz8RpLs2GvNc6YbJk9FhDx3AuE7o";
constexpr std::uint32_t kDefaultSalt[2] = {981211621u, 2384581814u};  // 0x3a7c19e5, 0x8e21d4b6

constexpr int kKeyBytes = 32;
constexpr int kDigestBytes = 32;
constexpr int kDerivationCount = 5;
// A region key is a few dozen bytes; anything near int's range is refused outright.
constexpr std::size_t kMaxTextBytes = 1u << 20;

HashKeyCipherSecret& Secret() {
  static HashKeyCipherSecret secret = HashKeyCipherSecret::Default();
  return secret;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Both contexts ready under the present secret; false when either cannot be had.
bool MakeContexts(CipherContext& encrypt, CipherContext& decrypt) {
  encrypt.reset(EVP_CIPHER_CTX_new());
  decrypt.reset(EVP_CIPHER_CTX_new());
  if (!encrypt || !decrypt) return false;
  const HashKeyCipherSecret& secret = Secret();
  unsigned char salt[8];
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 4; ++b) salt[i * 4 + b] = (secret.salt[i] >> (8 * b)) & 0xff;
  }
  if (secret.passPhrase.size() > kMaxTextBytes) return false;
  return InitHashKeyCipher(reinterpret_cast<const unsigned char*>(secret.passPhrase.data()),
                           static_cast<int>(secret.passPhrase.size()), salt, encrypt.get(),
                           decrypt.get()) == 0;
}

wxString ToHex(const unsigned char* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0f];
  }
  return wxString::FromAscii(hex.c_str());
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Keys are typed as text and encrypted as UTF-8; bytes that are not UTF-8 (a damaged
// ciphertext) are still returned, one character per byte, as other text.
wxString FromBytes(const unsigned char* bytes, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  wxString decoded = wxString::FromUTF8(text, length);
  if (decoded.empty() && length > 0) decoded = wxString(text, wxConvISO8859_1, length);
  return decoded;
}

}  // namespace

HashKeyCipherSecret HashKeyCipherSecret::Default() {
  HashKeyCipherSecret secret;
  secret.passPhrase = kDefaultPassPhrase;
  secret.salt[0] = kDefaultSalt[0];
  secret.salt[1] = kDefaultSalt[1];
  return secret;
}

void SetHashKeyCipherSecret(const HashKeyCipherSecret& secret) {
  OPENSSL_cleanse(Secret().passPhrase.data(), Secret().passPhrase.size());
  Secret() = secret;
}

const HashKeyCipherSecret& GetHashKeyCipherSecret() { return Secret(); }

int InitHashKeyCipher(const unsigned char* passPhrase, int length, const unsigned char* salt,
                      EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) {
  if (length < 0 || salt == nullptr || encrypt == nullptr || decrypt == nullptr) return -1;
  // A null pass phrase would make the derivation return without writing the key.
  static const unsigned char kNothing = 0;
  if (passPhrase == nullptr) passPhrase = &kNothing;
  unsigned char key[EVP_MAX_KEY_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  const int size = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, passPhrase, length,
                                  kDerivationCount, key, iv);
  int result = 0;
  if (size != kKeyBytes) {
    std::printf("Key size is %d bits - should be 256 bits\n", size * 8);
    std::fflush(stdout);
    result = -1;
  } else if (EVP_CIPHER_CTX_reset(encrypt) != 1 ||
             EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
             EVP_CIPHER_CTX_reset(decrypt) != 1 ||
             EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
    result = -1;
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  return result;
}

wxString EncryptHashKey(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.length() > kMaxTextBytes) return wxString();
  CipherContext encrypt, decrypt;
  if (!MakeContexts(encrypt, decrypt)) return wxString();

  // The terminating zero byte is encrypted too: an empty key still gives a whole block.
  std::vector<unsigned char> plain(utf8.data(), utf8.data() + utf8.length());
  plain.push_back(0);
  std::vector<unsigned char> cipher(plain.size() + 2 * EVP_MAX_BLOCK_LENGTH);
  int written = 0;
  int last = 0;
  const bool ok = EVP_EncryptInit_ex(encrypt.get(), nullptr, nullptr, nullptr, nullptr) == 1 &&
                  EVP_EncryptUpdate(encrypt.get(), cipher.data(), &written, plain.data(),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(encrypt.get(), cipher.data() + written, &last) == 1;
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) return wxString();
  return ToHex(cipher.data(), static_cast<std::size_t>(written + last));
}

wxString DecryptHashKey(const wxString& hex) {
  // Pairs of characters; a trailing odd character is ignored and a pair that is not two
  // hexadecimal digits is the byte 0.
  const std::wstring digits = hex.ToStdWstring();
  if (digits.size() / 2 > kMaxTextBytes) return wxString();
  std::vector<unsigned char> cipher(digits.size() / 2);
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const int high = HexDigit(digits[2 * i]);
    const int low = HexDigit(digits[2 * i + 1]);
    cipher[i] = (high < 0 || low < 0) ? 0 : static_cast<unsigned char>(high * 16 + low);
  }
  CipherContext encrypt, decrypt;
  if (!MakeContexts(encrypt, decrypt)) return wxString();

  std::vector<unsigned char> plain(cipher.size() + 2 * EVP_MAX_BLOCK_LENGTH, 0);
  int written = 0;
  int last = 0;
  // Text that does not decrypt whole (damaged padding, a part block, another secret) is empty
  // text; a damaged earlier block still decrypts, to other text.
  if (EVP_DecryptInit_ex(decrypt.get(), nullptr, nullptr, nullptr, nullptr) != 1 ||
      EVP_DecryptUpdate(decrypt.get(), plain.data(), &written, cipher.data(),
                        static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(decrypt.get(), plain.data() + written, &last) != 1) {
    written = 0;
    last = 0;
  }
  const std::size_t total = static_cast<std::size_t>(written + last);
  std::size_t length = 0;
  while (length < total && plain[length] != 0) ++length;
  const wxString text = FromBytes(plain.data(), length);
  OPENSSL_cleanse(plain.data(), plain.size());
  return text;
}

wxString HashMessage(const wxString& key, const wxString& message) {
  const wxScopedCharBuffer keyBytes = key.utf8_str();
  const wxScopedCharBuffer messageBytes = message.utf8_str();
  // The buffers are never null, even for empty texts, so an empty key is a key of no bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyBytes.data(), keyBytes.length(),
                reinterpret_cast<const unsigned char*>(messageBytes.data()), messageBytes.length(),
                digest, sizeof digest, &length) == nullptr ||
      length != kDigestBytes) {
    return wxString();
  }
  return ToHex(digest, length);
}
