// A workstation's NATS credentials: one PEM file holding its certificate (issued by the station's
// authority, common name "wsN" for workstation N) and its private key. The broker maps the
// certificate to the user "CN=wsN", whose subject permissions allow only workstation N's
// subjects; the client reads N from the same certificate, so it cannot claim another number.
#pragma once

#include <wx/string.h>

// The workstation number of the certificate in `file`. False with `error` set when the file
// cannot be read, is readable by others than its owner (it holds a private key), holds no
// certificate, or the certificate's common name is not "ws" and a number 1..999999.
bool ReadCredentialsWorkstation(const wxString& file, unsigned* workstation, wxString* error);

// The workstation number in a certificate's common name ("ws013" -> 13); false when it is not
// one.
bool WorkstationOfCommonName(const wxString& commonName, unsigned* workstation);
