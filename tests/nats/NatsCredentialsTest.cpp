#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "nats/NatsCredentials.h"
#include "support/TestFolder.h"
#include "support/WxPrinters.h"

namespace {

TEST(NatsCredentialsTest, CommonNamesThatAreWorkstations) {
  const struct {
    const char* name;
    unsigned workstation;  // 0: not a workstation's
  } rows[] = {
      {"ws13", 13}, {"ws013", 13}, {"ws999999", 999999}, {"ws1", 1},
      {"ws0", 0},   {"ws", 0},     {"WS13", 0},          {"ws13 ", 0},
      {"ws-13", 0}, {"ws+13", 0},  {"ws1000000", 0},     {"node", 0},
      {"", 0},      {"xws13", 0},  {"ws1a", 0},
  };
  for (const auto& row : rows) {
    unsigned workstation = 0;
    EXPECT_EQ(row.workstation != 0, WorkstationOfCommonName(row.name, &workstation)) << row.name;
    if (row.workstation) {
      EXPECT_EQ(row.workstation, workstation) << row.name;
    }
  }
}

// A self-signed certificate and its key in PEM, with `commonName` (none when empty).
std::string Credentials(const std::string& commonName) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("prime256v1"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Station"), -1, -1, 0);
  if (!commonName.empty()) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
  }
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  X509_sign(certificate.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), certificate.get());
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

TEST(NatsCredentialsTest, TheCertificateSaysTheWorkstationAndTheFileMustBePrivate) {
  TestFolder folder;
  const struct {
    const char* file;
    std::string text;
    int mode;
    unsigned workstation;  // 0: refused
    const char* error;
  } rows[] = {
      {"ws13.pem", Credentials("ws13"), 0600, 13, ""},
      {"ws14.pem", Credentials("ws14"), 0400, 14, ""},
      {"open.pem", Credentials("ws13"), 0644, 0, "others may read them"},
      {"group.pem", Credentials("ws13"), 0640, 0, "others may read them"},
      {"node.pem", Credentials("n1"), 0600, 0, "is not a workstation's"},
      {"nameless.pem", Credentials(""), 0600, 0, "is not a workstation's"},
      {"key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0600, 0,
       "hold no certificate"},
      {"empty.pem", "", 0600, 0, "hold no certificate"},
  };
  for (const auto& row : rows) {
    folder.Write(row.file, wxString::FromUTF8(row.text.c_str()));
    chmod(folder.File(row.file).fn_str(), row.mode);
    unsigned workstation = 0;
    wxString error;
    EXPECT_EQ(row.workstation != 0,
              ReadCredentialsWorkstation(folder.File(row.file), &workstation, &error))
        << row.file;
    if (row.workstation) {
      EXPECT_EQ(row.workstation, workstation) << row.file;
    } else {
      EXPECT_TRUE(error.Contains(row.error)) << row.file << ": " << error;
    }
  }
  unsigned workstation = 0;
  wxString error;
  EXPECT_FALSE(ReadCredentialsWorkstation(folder.File("missing.pem"), &workstation, &error));
  EXPECT_TRUE(error.Contains("cannot read")) << error;
}

}  // namespace
