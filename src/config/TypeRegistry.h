// The types that the rest of the configuration refers to by name: level types (sets of routers),
// switch types (timings and levels) and platform types (switch ids and their types). Also the set
// of every router the configuration has ever named, which only grows.
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

class ksRouter;
class wxXmlNode;

struct LevelType {
  wxString name;
  // In document order; a router named twice is listed twice, one the router library does not
  // know is a null entry. Not owned.
  std::vector<ksRouter*> routers;
};

struct SwitchType {
  wxString name;
  unsigned holdoff = 0;     // milliseconds
  unsigned snatchback = 0;  // milliseconds
  // Level id -> level type (owned by the registry). The first entry of an id stays.
  std::map<wxString, LevelType*> levels;
};

struct PlatformType {
  wxString name;
  // Switch id -> switch type name. The first entry of an id stays.
  std::map<wxString, wxString> switches;
};

class TypeRegistry {
 public:
  using LevelTypeMap = std::map<wxString, std::unique_ptr<LevelType>>;
  using SwitchTypeMap = std::map<wxString, SwitchType>;
  using PlatformTypeMap = std::map<wxString, PlatformType>;
  using RouterSet = std::set<ksRouter*>;

  static TypeRegistry* Get();
  // Tests: back to the state of first use, router set included.
  static void ResetForTests();

  // Reads the type sections of the `configuration` element, adding to what is there. Silent.
  void Load(const wxXmlNode& configuration);
  // Drops every type; the router set stays.
  void Clear();

  // The type of exactly that name, or null.
  const SwitchType* FindSwitchType(const wxString& name) const;
  const PlatformType* FindPlatformType(const wxString& name) const;

  const LevelTypeMap& GetLevelTypes() const { return levelTypes_; }
  const SwitchTypeMap& GetSwitchTypes() const { return switchTypes_; }
  const PlatformTypeMap& GetPlatformTypes() const { return platformTypes_; }
  // Every router named since start-up (not owned; never null).
  const RouterSet& GetRouters() const { return routers_; }

 private:
  TypeRegistry() = default;

  void LoadLevelType(const wxXmlNode& node);
  void LoadSwitchType(const wxXmlNode& node);
  void LoadPlatformType(const wxXmlNode& node);

  LevelTypeMap levelTypes_;
  SwitchTypeMap switchTypes_;
  PlatformTypeMap platformTypes_;
  RouterSet routers_;
};
