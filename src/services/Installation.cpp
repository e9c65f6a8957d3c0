/*
 * Loads installation.xml into a map of routers and a map of workstation names. Load clears both
 * maps, reads the file through XmlFileReader, then walks the root's element children. Router
 * elements go through LoadRouter, which checks the counts and fills in names and power-up routing;
 * workstation elements add a number-to-name entry. A router over the package limit empties both
 * maps and fails the whole load, while a missing file succeeds with a note.
 */
#include "services/Installation.h"

#include <wx/filename.h>
#include <wx/xml/xml.h>

#include "base/LogText.h"
#include "services/XmlFileReader.h"

namespace {

// A whole unsigned number; 0 when it is not one (a minus sign included, which the toolkit's
// reading would wrap round to a huge value).
unsigned long NumberAttribute(const wxXmlNode* node, const wxString& name) {
  wxString text = node->GetAttribute(name);
  unsigned long value = 0;
  // Trim(false) strips leading white space in place, so " -5" is refused too, and ToULong reads
  // the trimmed text; empty or non-numeric text gives 0.
  if (text.Trim(false).StartsWith("-") || !text.ToULong(&value)) return 0;
  return value;
}

// A whole unsigned 32-bit number, or 0: a value that does not fit is malformed, not narrowed.
unsigned UnsignedAttribute(const wxXmlNode* node, const wxString& name) {
  const unsigned long value = NumberAttribute(node, name);
  // Where long is 64 bits, 4294967297 would narrow to 1 by a plain cast; here it gives 0, which
  // every caller treats as absent.
  return value > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(value);
}

// False, with `error` set, when the router is refused.
bool LoadRouter(const wxXmlNode* node, Installation* installation, wxString* error) {
  RouterDefinition router;
  router.name = node->GetAttribute("name").Upper();
  // A router without a name is skipped rather than refused, so the load goes on.
  if (router.name.empty()) return true;
  const unsigned long sources = NumberAttribute(node, "sources");
  const unsigned long destinations = NumberAttribute(node, "destinations");
  // Checked before the narrowing casts below, so a count such as 5000000000 appears whole in the
  // error instead of being cut down.
  if (sources > RouterDefinition::kMaxPackages || destinations > RouterDefinition::kMaxPackages) {
    if (error) {
      *error = wxString::Format(
          "Router '%s' has %lu sources and %lu destinations; at most %u of each are allowed",
          EscapeForLog(router.name), sources, destinations, RouterDefinition::kMaxPackages);
    }
    return false;
  }
  router.sources = static_cast<unsigned>(sources);
  router.destinations = static_cast<unsigned>(destinations);
  router.protocol = node->GetAttribute("protocol").Lower();
  router.host = node->GetAttribute("host");
  router.port = UnsignedAttribute(node, "port");
  router.matrix = node->GetAttribute("matrix");
  for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    // 0 when the index is missing or malformed, which both range checks reject because indexes
    // start at 1.
    const unsigned index = UnsignedAttribute(child, "index");
    if (child->GetName().IsSameAs("source", false)) {
      // Source names outside 1..sources are dropped silently.
      if (index >= 1 && index <= router.sources)
        router.sourceNames[index] = child->GetAttribute("short");
    } else if (child->GetName().IsSameAs("destination", false)) {
      if (index < 1 || index > router.destinations) continue;
      router.destinationNames[index] = child->GetAttribute("short");
      const unsigned source = UnsignedAttribute(child, "source");
      // A destination keeps its name even when its source is missing or out of range; it then has
      // no routing entry.
      if (source >= 1 && source <= router.sources) router.routing[index] = source;
    }
  }
  // emplace keeps the first router of a given upper-case name, so a later router with the same
  // name is ignored.
  installation->routers.emplace(router.name, router);
  return true;
}

}  // namespace

bool Installation::Load(const wxString& folder, wxString* error, wxString* note) {
  routers.clear();
  workstations.clear();
  const wxString path = wxFileName(folder, "installation.xml").GetFullPath();
  // Both maps are already empty, so the caller gets an empty installation and true.
  if (!wxFileName::Exists(path)) {
    // Every router the configuration names is then left out: the operator must learn why.
    if (note) {
      *note = wxString::Format(
          "No installation file '%s': running without routers or workstation names",
          EscapeForLog(path));
    }
    return true;
  }
  wxXmlDocument document;
  XmlReadError failure;
  if (!XmlFileReader().Read(path, &document, &failure)) {
    if (error) {
      *error = "Unable to read the installation file " + EscapeForLog(failure.Describe());
    }
    return false;
  }
  for (const wxXmlNode* node = document.GetRoot()->GetChildren(); node; node = node->GetNext()) {
    if (node->GetType() != wxXML_ELEMENT_NODE) continue;
    if (node->GetName().IsSameAs("router", false)) {
      if (!LoadRouter(node, this, error)) {
        // Clearing drops the routers loaded before the refused one, so a failed load never leaves
        // part of an installation behind.
        routers.clear();
        workstations.clear();
        return false;
      }
    } else if (node->GetName().IsSameAs("workstation", false)) {
      const unsigned number = UnsignedAttribute(node, "number");
      // Number 0 (absent or malformed) is skipped; for a repeated number emplace keeps the first
      // name.
      if (number) workstations.emplace(number, node->GetAttribute("name"));
    }
  }
  return true;
}
