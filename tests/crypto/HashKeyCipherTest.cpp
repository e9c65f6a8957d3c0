#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "crypto/HashKeyCipher.h"
#include "support/WxPrinters.h"

namespace {

// Every test starts and ends under the default secret, as a driver without settings would.
class HashKeyCipherTest : public testing::Test {
 protected:
  void SetUp() override { SetHashKeyCipherSecret(HashKeyCipherSecret::Default()); }
  void TearDown() override { SetHashKeyCipherSecret(HashKeyCipherSecret::Default()); }
};

HashKeyCipherSecret Secret(const char* passPhrase, std::uint32_t first, std::uint32_t second) {
  HashKeyCipherSecret secret;
  secret.passPhrase = passPhrase;
  secret.salt[0] = first;
  secret.salt[1] = second;
  return secret;
}

bool IsLowerHex(const wxString& text) {
  for (wxUniChar c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Ciphertexts worked out apart from this code (the key derivation redone by hand, the
// encryption by the OpenSSL command line over the text's UTF-8 bytes and a zero byte).
struct KnownAnswer {
  HashKeyCipherSecret secret;
  wxString text;
  const char* hex;
};

TEST_F(HashKeyCipherTest, KnownAnswersEncryptAndDecrypt) {
  const HashKeyCipherSecret byDefault = HashKeyCipherSecret::Default();
  const KnownAnswer answers[] = {
      {byDefault, "", "c3b5093689c4589437c0120577cd27ae"},
      {byDefault, "region-key-01", "770840ee2754ef08f743bc67bef99170"},
      // 15 characters and the zero byte fill one block, so padding takes a whole second one.
      {byDefault, "ABCDEFGHIJKLMNO",
       "24f56dc7fb14f6351fa3d00a8f0d1b9c45c5194ccf4b174467df194e0a2bf207"},
      {byDefault, wxString::FromUTF8("Schl\xc3\xbcssel"), "afe5ebdab78796272c4f89c6b3a13190"},
      {byDefault, "k3y with, commas: and `quotes`!!",
       "acdd61999e141c058f18b8b51ced6fa84a1e4feab3194a63382294ee1b83ec9a"
       "bf6878521c431f015b4657b66a5b64bb"},
      // Another pass phrase, and salt numbers whose bytes show the little-endian order.
      {Secret("another phrase", 1, 0x01020304), "region-key-01",
       "7ae46ce5af4d1f959a5a96cfc9f5b3d8"},
  };
  for (const KnownAnswer& answer : answers) {
    SCOPED_TRACE(answer.text);
    SetHashKeyCipherSecret(answer.secret);
    EXPECT_EQ(answer.hex, EncryptHashKey(answer.text));
    EXPECT_EQ(answer.text, DecryptHashKey(answer.hex));
  }
}

TEST_F(HashKeyCipherTest, DefaultSecretIsTheInstalledOne) {
  const HashKeyCipherSecret secret = HashKeyCipherSecret::Default();
  EXPECT_EQ("Tq4mWz8RpLs2GvNc6YbJk9FhDx3AuE7o", secret.passPhrase);
  EXPECT_EQ(981211621u, secret.salt[0]);
  EXPECT_EQ(2384581814u, secret.salt[1]);

  SetHashKeyCipherSecret(Secret("x", 7, 8));
  EXPECT_EQ("x", GetHashKeyCipherSecret().passPhrase);
  EXPECT_EQ(7u, GetHashKeyCipherSecret().salt[0]);
  EXPECT_EQ(8u, GetHashKeyCipherSecret().salt[1]);
}

TEST_F(HashKeyCipherTest, InitialisesBothContextsFromPassPhraseAndSaltBytes) {
  const std::string phrase = HashKeyCipherSecret::Default().passPhrase;
  const unsigned char salt[8] = {0xe5, 0x19, 0x7c, 0x3a, 0xb6, 0xd4, 0x21, 0x8e};
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  ASSERT_EQ(0, InitHashKeyCipher(reinterpret_cast<const unsigned char*>(phrase.data()),
                                 static_cast<int>(phrase.size()), salt, encrypt, decrypt));

  const unsigned char plain[] = "region-key-01";  // with its zero byte
  unsigned char cipher[32];
  int written = 0, last = 0;
  ASSERT_EQ(1, EVP_EncryptUpdate(encrypt, cipher, &written, plain, sizeof plain));
  ASSERT_EQ(1, EVP_EncryptFinal_ex(encrypt, cipher + written, &last));
  ASSERT_EQ(16, written + last);
  unsigned char back[48];
  int backWritten = 0, backLast = 0;
  ASSERT_EQ(1, EVP_DecryptUpdate(decrypt, back, &backWritten, cipher, 16));
  ASSERT_EQ(1, EVP_DecryptFinal_ex(decrypt, back + backWritten, &backLast));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain), sizeof plain),
            std::string(reinterpret_cast<const char*>(back), backWritten + backLast));
  EXPECT_EQ("770840ee2754ef08f743bc67bef99170", EncryptHashKey("region-key-01"));

  EXPECT_EQ(-1, InitHashKeyCipher(reinterpret_cast<const unsigned char*>(phrase.data()),
                                  static_cast<int>(phrase.size()), salt, nullptr, decrypt));
  EVP_CIPHER_CTX_free(encrypt);
  EVP_CIPHER_CTX_free(decrypt);
}

// Each whole block of text adds 32 hex characters; the zero byte and padding always fit.
TEST_F(HashKeyCipherTest, HexLengthGrowsByWholeBlocks) {
  const struct {
    std::size_t characters;
    std::size_t hex;
  } rows[] = {{0, 32}, {1, 32}, {14, 32}, {15, 64}, {30, 64}, {31, 96}, {200, 416}};
  for (const auto& row : rows) {
    const wxString hex = EncryptHashKey(wxString('k', row.characters));
    EXPECT_EQ(row.hex, hex.length()) << row.characters << " characters";
    EXPECT_TRUE(IsLowerHex(hex)) << hex;
  }
}

TEST_F(HashKeyCipherTest, RoundTripsUnderEitherSecret) {
  wxString printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  const wxString texts[] = {
      "",
      "a",
      printable,
      wxString::FromUTF8("cl\xc3\xa9 \xe2\x82\xac \xe5\xaf\x86\xe9\x92\xa5"),
      wxString('z', 1000),
  };
  for (const HashKeyCipherSecret& secret :
       {HashKeyCipherSecret::Default(), Secret("", 0, 0xffffffffu)}) {
    SetHashKeyCipherSecret(secret);
    for (const wxString& text : texts) {
      const wxString hex = EncryptHashKey(text);
      EXPECT_EQ(text, DecryptHashKey(hex)) << secret.passPhrase;
      // Fixed key and vector: the same text always gives the same hex.
      EXPECT_EQ(hex, EncryptHashKey(text));
      // Hex is read in either case.
      EXPECT_EQ(text, DecryptHashKey(hex.Upper()));
    }
  }
}

TEST_F(HashKeyCipherTest, AnotherSecretDoesNotRecoverTheKey) {
  const wxString hex = EncryptHashKey("region-key-01");
  SetHashKeyCipherSecret(Secret("Tq4mWz8RpLs2GvNc6YbJk9FhDx3AuE7o", 981211621u, 1));
  EXPECT_NE("region-key-01", DecryptHashKey(hex));
  EXPECT_NE(hex, EncryptHashKey("region-key-01"));
  SetHashKeyCipherSecret(Secret("Tq4mWz8RpLs2GvNc6YbJk9FhDx3AuE7O", 981211621u, 2384581814u));
  EXPECT_NE("region-key-01", DecryptHashKey(hex));
}

// Damaged hex never fails loudly. Damage before the last two blocks decrypts to other text;
// anything that spoils the padding or the block length decrypts to nothing.
TEST_F(HashKeyCipherTest, DamagedHexDecryptsToOtherTextOrNothing) {
  const wxString key = "a-key-of-thirty-one-characters!";  // two blocks and a padding block
  const wxString hex = EncryptHashKey(key);
  ASSERT_EQ(96u, hex.length());
  auto flip = [](wxString text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  const struct {
    const char* what;
    wxString damaged;
    bool empty;
  } rows[] = {
      {"first block", flip(hex, 3), false},
      {"non-hex pair in the first block", hex.Left(10) + "zz" + hex.Mid(12), false},
      {"middle block", flip(hex, 40), true},
      {"padding block", flip(hex, 90), true},
      {"last byte missing", hex.Left(94), true},
      {"odd length", hex.Left(95), true},
      {"padding block missing", hex.Left(64), true},
      {"extra block", hex + "00112233445566778899aabbccddeeff", true},
      {"blank", wxString(' ', 96), true},
      {"not hex at all", wxString::FromUTF8("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"),
       true},
      {"empty", "", true},
      {"one character", "7", true},
  };
  for (const auto& row : rows) {
    const wxString text = DecryptHashKey(row.damaged);
    EXPECT_NE(key, text) << row.what;
    EXPECT_EQ(row.empty, text.empty()) << row.what << ": " << text;
  }
}

// The even offset of a "00" byte in hex text, or npos.
std::size_t ZeroByte(const wxString& hex) {
  for (std::size_t at = 0; at + 1 < hex.length(); at += 2) {
    if (hex[at] == '0' && hex[at + 1] == '0') return at;
  }
  return wxString::npos;
}

TEST_F(HashKeyCipherTest, MalformedPairsReadAsZeroAndAnOddDigitIsIgnored) {
  // A key whose ciphertext has a zero byte: a pair read as 0 there leaves the key unchanged.
  wxString key, hex;
  std::size_t zero = wxString::npos;
  for (int i = 0; i < 1000 && zero == wxString::npos; ++i) {
    key = wxString::Format("key-%d", i);
    hex = EncryptHashKey(key);
    zero = ZeroByte(hex);
  }
  ASSERT_NE(wxString::npos, zero);
  for (const char* pair : {"zz", "0g", "g0", "--", "0x"}) {
    EXPECT_EQ(key, DecryptHashKey(hex.Left(zero) + pair + hex.Mid(zero + 2))) << pair;
  }
  EXPECT_EQ(key, DecryptHashKey(hex + "f"));
}

// Digests worked out apart from this code with the OpenSSL command line
// (`openssl dgst -sha256 -hmac KEY`) over the UTF-8 bytes of key and message.
TEST_F(HashKeyCipherTest, HashMessageIsHmacSha256OverUtf8Bytes) {
  const struct {
    wxString key;
    wxString message;
    const char* digest;
  } rows[] = {
      {"region-key-01", "hello",
       "7bb1e32bef12f3400363d26ba901e8a8e6edac93032c95b1653cf25b2432cdae"},
      {"region-key-01", "", "dcd0ba057aa6ee68e7b93e47d35e5697d76a1b83a2dd8b7598c3fe4362d699f8"},
      // Nine characters, ten bytes: the key is all of its bytes.
      {wxString::FromUTF8("Schl\xc3\xbcssel"), "CRASH,001,ON",
       "3cb16cee273bcc7a9fc2802670a2d5a8d9305ca1f635244b08898e60f186444c"},
      // Longer than the digest's block: the key is hashed first.
      {wxString('K', 100), "message to a region",
       "0c154397e4c8c18500a09f8243bc3488c2126d3a8e8f026f596813fd19549d17"},
      {"", "abc", "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.digest, HashMessage(row.key, row.message)) << row.key << " / " << row.message;
  }
  // The digest does not depend on the cipher's secret.
  SetHashKeyCipherSecret(Secret("other", 1, 2));
  EXPECT_EQ(rows[0].digest, HashMessage(rows[0].key, rows[0].message));
}

}  // namespace
