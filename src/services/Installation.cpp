#include "services/Installation.h"

#include <wx/filename.h>
#include <wx/xml/xml.h>

namespace {

unsigned UnsignedAttribute(const wxXmlNode* node, const wxString& name) {
  unsigned long value = 0;
  if (!node->GetAttribute(name).ToULong(&value)) return 0;
  return static_cast<unsigned>(value);
}

void LoadRouter(const wxXmlNode* node, Installation* installation) {
  RouterDefinition router;
  router.name = node->GetAttribute("name").Upper();
  if (router.name.empty()) return;
  router.sources = UnsignedAttribute(node, "sources");
  router.destinations = UnsignedAttribute(node, "destinations");
  for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const unsigned index = UnsignedAttribute(child, "index");
    if (child->GetName().IsSameAs("source", false)) {
      if (index >= 1 && index <= router.sources)
        router.sourceNames[index] = child->GetAttribute("short");
    } else if (child->GetName().IsSameAs("destination", false)) {
      if (index < 1 || index > router.destinations) continue;
      router.destinationNames[index] = child->GetAttribute("short");
      const unsigned source = UnsignedAttribute(child, "source");
      if (source >= 1 && source <= router.sources) router.routing[index] = source;
    }
  }
  installation->routers.emplace(router.name, router);
}

}  // namespace

bool Installation::Load(const wxString& folder, wxString* error) {
  routers.clear();
  workstations.clear();
  const wxString path = wxFileName(folder, "installation.xml").GetFullPath();
  if (!wxFileName::FileExists(path)) return true;
  wxXmlDocument document;
  if (!document.Load(path) || !document.GetRoot()) {
    if (error) *error = wxString::Format("'%s' is not a well-formed XML file", path);
    return false;
  }
  for (const wxXmlNode* node = document.GetRoot()->GetChildren(); node; node = node->GetNext()) {
    if (node->GetType() != wxXML_ELEMENT_NODE) continue;
    if (node->GetName().IsSameAs("router", false)) {
      LoadRouter(node, this);
    } else if (node->GetName().IsSameAs("workstation", false)) {
      const unsigned number = UnsignedAttribute(node, "number");
      if (number) workstations.emplace(number, node->GetAttribute("name"));
    }
  }
  return true;
}
