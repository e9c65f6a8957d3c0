// One switch of a platform: one network output, bound to a router destination per level of its
// switch type. Built while the configuration loads; its run-time fields are driven by the
// network manager.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <map>
#include <utility>

struct LevelType;
class Platform;

// Published as its number.
enum class SwitchState {
  Normal = 0,
  Offered = 1,
  Requested = 2,
  OfferedAndRequested = 3,
  Released = 4,
  Accepted = 5,
  SnatchedBack = 6,
};

// Source numbers with a meaning of their own.
constexpr int kSourceUndetermined = -1;
constexpr int kSourceNone = -2;

class Switch : public wxEvtHandler {
 public:
  struct Level {
    unsigned destination;  // the same index on every router of the level type; 0: virtual
    LevelType* type;       // not owned
  };
  using LevelMap = std::map<wxString, Level>;
  // (level id, router name) -> the source index that router last reported, -1 until it has.
  using LevelSourceMap = std::map<std::pair<wxString, wxString>, int>;

  // `platform` is not owned. The switch owns slots 10 * number to 10 * number + 9.
  // `holdoff` and `snatchback` are milliseconds.
  Switch(Platform* platform, const wxString& id, const wxString& switchType, unsigned number,
         unsigned holdoff, unsigned snatchback);
  ~Switch() override;

  // Binds the level to its level type's routers and asks each for its present routing. False
  // when the level id is already bound. Destination 0 makes the switch virtual (current source
  // 0, switched by the system itself).
  bool AddLevel(const wxString& levelId, unsigned destination, LevelType* type);

  Platform* GetPlatform() const { return platform_; }
  const wxString& GetId() const { return id_; }
  const wxString& GetSwitchType() const { return switchType_; }
  unsigned GetSlot() const { return slot_; }
  unsigned Number() const { return slot_ / 10; }
  unsigned GetHoldoff() const { return holdoff_; }
  unsigned GetSnatchback() const { return snatchback_; }
  const LevelMap& GetLevels() const { return levels_; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool IsVirtual() const { return virtual_; }

  const LevelSourceMap& GetLevelSources() const { return levelSources_; }
  // The reported source index of that pair, or -1 when there is no such pair.
  int GetLevelSource(const wxString& levelId, const wxString& routerName) const;

  int GetCurrentSource() const { return currentSource_; }
  int GetNextSource() const { return nextSource_; }
  SwitchState GetState() const { return state_; }
  int GetOfferedBy() const { return offeredBy_; }
  int GetRequestedBy() const { return requestedBy_; }
  int GetSustainingSource() const { return sustainingSource_; }
  const wxString& GetCompareText() const { return compareText_; }

 private:
  // Configured.
  Platform* platform_;
  wxString id_;
  wxString switchType_;
  unsigned slot_;
  unsigned holdoff_;
  unsigned snatchback_;
  LevelMap levels_;
  bool readOnly_ = true;
  bool virtual_ = false;

  // Run time.
  LevelSourceMap levelSources_;
  int currentSource_ = kSourceUndetermined;
  int nextSource_ = kSourceNone;
  SwitchState state_ = SwitchState::Normal;
  int offeredBy_ = 0;
  int requestedBy_ = 0;
  int sustainingSource_ = kSourceNone;
  wxString compareText_;
};
