/*
 * Builds sources from the configuration's source elements into the process-wide list, whose index
 * Add keeps in step. Each element needs a known switch type and a whole index, and its children
 * fill a Source. Only a newly added source has its name checked against the device's name
 * database.
 */
#include "config/SourceList.h"

#include <wx/xml/xml.h>

#include <map>

#include "base/LogText.h"
#include "config/ConfigXml.h"
#include "config/TypeRegistry.h"
#include "log/LogBook.h"
#include "services/GXPClient.h"

namespace {

template <typename... Args>
void Report(LogBook* log, const wxString& format, Args... args) {
  if (log) log->AddLog(format, args...);
}

void ReadChildren(const wxXmlNode& node, const SwitchType& switchType, Source* source,
                  LogBook* log) {
  for (const wxXmlNode* child = node.GetChildren(); child; child = child->GetNext()) {
    if (ConfigXml::IsElement(child, "level")) {
      const wxString levelId = ConfigXml::Attribute(*child, "id");
      int index = 0;
      wxString text;
      const bool hasIndex =
          ConfigXml::FindAttribute(*child, "index", &text) && ConfigXml::ParseSigned(text, &index);
      const auto level = switchType.levels.find(levelId);
      // -1 is refused because GetLevelIndex answers -1 for a missing level; a level id the switch
      // type lacks is also dropped.
      if (!hasIndex || index == -1 || level == switchType.levels.end()) {
        Report(log, "Source: index not defined or level type not defined");
        continue;
      }
      // A repeated level id keeps its first index, since the result of AddLevel is ignored.
      source->AddLevel(levelId, index, level->second);
    } else if (ConfigXml::IsElement(child, "monitor")) {
      int index = 0;
      if (!ConfigXml::ParseSigned(ConfigXml::Attribute(*child, "index", "0"), &index)) {
        Report(log, "Source: Monitor node bad");
        continue;
      }
      source->AddMonitor(ConfigXml::Attribute(*child, "id"), index);
    } else if (ConfigXml::IsElement(child, "exclude")) {
      // Only the leading digits count: "12x" excludes network 12, and a missing or digitless id
      // excludes 0.
      source->ExcludeNetwork(ConfigXml::LeadingUnsigned(ConfigXml::Attribute(*child, "id", "0")));
    }
  }
}

}  // namespace

SourceList* SourceList::Get() {
  static SourceList list;
  return &list;
}

const Source* SourceList::Find(unsigned number) const {
  const auto found = sources_.find(number);
  return found == sources_.end() ? nullptr : &found->second;
}

void SourceList::LoadSources(const wxXmlNode& sources, unsigned device, LogBook* log) {
  GXPClient* client = GetClient();
  // The names the database holds, read in one ask; only those that differ are set.
  std::map<unsigned, wxString> known;
  // When the bulk read fails, `known` stays empty and each added source's name is read on its own
  // below.
  const bool bulk = client && client->DatabaseGetNames(device, 0, &known);
  for (const wxXmlNode* node = sources.GetChildren(); node; node = node->GetNext()) {
    if (!ConfigXml::IsElement(node, "source")) continue;
    const wxString switchTypeName = ConfigXml::Attribute(*node, "switch_type");
    const SwitchType* switchType = TypeRegistry::Get()->FindSwitchType(switchTypeName);
    const wxString indexText = ConfigXml::Attribute(*node, "index");
    unsigned number = 0;
    if (!ConfigXml::ParseUnsigned(indexText, &number) || !switchType) {
      // The log shows the leading digits of the index, so "abc" is logged as 0.
      Report(log, "Source number %u not defined or switch type %s not defined",
             ConfigXml::LeadingUnsigned(indexText), EscapeForLog(switchTypeName));
      continue;
    }
    Source source(number, ConfigXml::Attribute(*node, "name"), switchTypeName);
    // Children are read before Add because Add stores a copy and keys the index on its levels.
    ReadChildren(*node, *switchType, &source, log);
    if (!Add(number, source)) {
      Report(log, "Duplicate source number %u", number);
      continue;
    }
    if (!client) continue;
    const auto held = known.find(number);
    // In a bulk read, a number the database lacks counts as an empty name, so an unnamed source
    // writes nothing.
    const wxString current = !bulk                ? client->DatabaseGetName(device, 0, number)
                             : held != known.end() ? held->second
                                                   : wxString();
    if (current != source.GetName()) {
      client->DatabaseSetName(device, 0, number, source.GetName(), false);
    }
  }
}
