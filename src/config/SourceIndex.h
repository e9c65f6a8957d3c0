// Finds a source by the router indexes a switch's routers report, in the same time however many
// sources there are. Every route made asks it again, and at full scale a switch type has
// thousands of sources, so walking the list there held the main thread in proportion to them.
//
// A view is the sources of one switch type keyed by their indexes on an ordered set of level
// ids (the levels a switch has routers for). Views are made on first use and kept up to date as
// sources are added; sources leave only all together (Clear), which drops every view. Several
// sources with the same indexes share a key: the one listed first (the lowest number) is found.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <map>
#include <unordered_map>
#include <vector>

#include "config/Source.h"

class SourceIndex {
 public:
  // Names a view. Default-made or made before the last Clear, it names none (IsCurrent false).
  struct ViewId {
    unsigned generation = 0;
    size_t position = 0;
  };

  // `sources` is the list the index serves (number -> source; not owned, must outlive it):
  // new views are filled from it.
  explicit SourceIndex(const std::map<unsigned, Source>& sources) : sources_(sources) {}

  // The view of `switchType` keyed on `levelIds` (in that order); an equal view is shared.
  ViewId AddView(const wxString& switchType, const std::vector<wxString>& levelIds);
  bool IsCurrent(const ViewId& view) const { return view.generation == generation_; }
  // The number of the lowest-listed source of the view whose index on each level id equals the
  // value at the same position of `indexes`; -1 when none does, or the view is not current.
  int FindLowest(const ViewId& view, const std::vector<int>& indexes) const;

  // A source the list has just stored under `number`: it is found for its key when no source
  // of a lower number has that key.
  void Add(unsigned number, const Source& source);
  void Clear();

 private:
  struct KeyHash {
    size_t operator()(const std::vector<int>& key) const;
  };
  // The source found for a key: `order` is its number in the list, `number` its own.
  struct Found {
    unsigned order;
    int number;
  };
  struct View {
    wxString switchType;
    std::vector<wxString> levelIds;
    std::unordered_map<std::vector<int>, Found, KeyHash> lowest;
  };

  // Lists `source` in `view` unless it lacks one of the view's levels (it can never match).
  static void List(View* view, unsigned number, const Source& source);

  const std::map<unsigned, Source>& sources_;
  std::vector<View> views_;
  unsigned generation_ = 1;
};
