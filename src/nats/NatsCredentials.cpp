/*
 * Checks a workstation's credentials file and reads the workstation number from its certificate.
 * ReadCredentialsWorkstation checks the file's permission bits, reads the first PEM certificate,
 * takes its common name as UTF-8 and hands it to WorkstationOfCommonName. That function accepts
 * only "ws" followed by one to six digits forming a nonzero number.
 */
#include "nats/NatsCredentials.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>

bool WorkstationOfCommonName(const wxString& commonName, unsigned* workstation) {
  if (!commonName.StartsWith("ws")) return false;
  const wxString digits = commonName.Mid(2);
  // The prefix is case-sensitive: "ws013" gives 13, while "ws", "ws0", "ws12a" and "ws1234567" are
  // refused.
  if (digits.empty() || digits.length() > 6 ||
      digits.find_first_not_of("0123456789") != wxString::npos) {
    return false;
  }
  unsigned long number = 0;
  if (!digits.ToULong(&number) || number == 0) return false;
  *workstation = static_cast<unsigned>(number);
  return true;
}

bool ReadCredentialsWorkstation(const wxString& file, unsigned* workstation, wxString* error) {
  struct stat info {};
  const wxScopedCharBuffer path = file.fn_str();
  if (stat(path, &info) != 0) {
    *error = wxString::Format("cannot read the NATS credentials '%s'", file);
    return false;
  }
  // Any permission bit for group or others fails the check, even read-only access for the group.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = wxString::Format(
        "the NATS credentials '%s' hold a private key but others may read them (chmod 600)", file);
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path, "r"), BIO_free);
  if (!bio) {
    *error = wxString::Format("cannot read the NATS credentials '%s'", file);
    return false;
  }
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!certificate) {
    *error = wxString::Format("the NATS credentials '%s' hold no certificate", file);
    return false;
  }
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // Only the first common-name entry of the subject is read.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  wxString commonName;
  if (index >= 0) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // A negative length means the conversion failed; the name then stays empty and the check below
    // refuses it.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length >= 0) {
      commonName = wxString::FromUTF8(reinterpret_cast<const char*>(utf8), length);
      OPENSSL_free(utf8);
    }
  }
  if (!WorkstationOfCommonName(commonName, workstation)) {
    *error = wxString::Format(
        "the certificate in '%s' is not a workstation's (its common name must be wsN)", file);
    return false;
  }
  return true;
}
