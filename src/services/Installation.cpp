#include "services/Installation.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/xml/xml.h>

#include "log/LogText.h"

namespace {

// Takes what the XML library reports while it lives, instead of letting it reach standard
// error (or a message box) ahead of the caller's own message: the report becomes part of it.
class XmlComplaint : public wxLog {
 public:
  XmlComplaint()
      : main_(wxThread::IsMain()),
        previous_(main_ ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this)) {}
  ~XmlComplaint() override {
    if (main_) {
      wxLog::SetActiveTarget(previous_);
    } else {
      wxLog::SetThreadActiveTarget(previous_);
    }
  }
  // The first error reported, empty when none.
  const wxString& Text() const { return text_; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
    if (level <= wxLOG_Error && text_.empty()) text_ = message;
  }

 private:
  bool main_;
  wxLog* previous_;
  wxString text_;
};

// A whole unsigned number; 0 when it is not one (a minus sign included, which the toolkit's
// reading would wrap round to a huge value).
unsigned long NumberAttribute(const wxXmlNode* node, const wxString& name) {
  wxString text = node->GetAttribute(name);
  unsigned long value = 0;
  if (text.Trim(false).StartsWith("-") || !text.ToULong(&value)) return 0;
  return value;
}

// A whole unsigned 32-bit number, or 0: a value that does not fit is malformed, not narrowed.
unsigned UnsignedAttribute(const wxXmlNode* node, const wxString& name) {
  const unsigned long value = NumberAttribute(node, name);
  return value > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(value);
}

// False, with `error` set, when the router is refused.
bool LoadRouter(const wxXmlNode* node, Installation* installation, wxString* error) {
  RouterDefinition router;
  router.name = node->GetAttribute("name").Upper();
  if (router.name.empty()) return true;
  const unsigned long sources = NumberAttribute(node, "sources");
  const unsigned long destinations = NumberAttribute(node, "destinations");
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
  return true;
}

}  // namespace

bool Installation::Load(const wxString& folder, wxString* error) {
  routers.clear();
  workstations.clear();
  const wxString path = wxFileName(folder, "installation.xml").GetFullPath();
  if (!wxFileName::FileExists(path)) return true;
  wxXmlDocument document;
  bool loaded = false;
  wxString complaint;
  {
    XmlComplaint capture;
    loaded = document.Load(path) && document.GetRoot();
    complaint = capture.Text();
  }
  if (!loaded) {
    if (error) {
      *error = wxString::Format("'%s' is not a well-formed XML file", path);
      if (!complaint.empty()) *error += " (" + EscapeForLog(complaint) + ")";
    }
    return false;
  }
  for (const wxXmlNode* node = document.GetRoot()->GetChildren(); node; node = node->GetNext()) {
    if (node->GetType() != wxXML_ELEMENT_NODE) continue;
    if (node->GetName().IsSameAs("router", false)) {
      if (!LoadRouter(node, this, error)) {
        routers.clear();
        workstations.clear();
        return false;
      }
    } else if (node->GetName().IsSameAs("workstation", false)) {
      const unsigned number = UnsignedAttribute(node, "number");
      if (number) workstations.emplace(number, node->GetAttribute("name"));
    }
  }
  return true;
}
