/*
 * Creates no TCP link: it always returns null and, when asked, reports why.
 */
#include <memory>

#include "services/HubLink.h"

std::unique_ptr<HubLink> CreateTcpLink(const wxString& hostPort, wxString* error) {
  if (error) *error = wxString::Format("Cannot reach hub '%s': no TCP transport", hostPort);
  return nullptr;
}
