// The loaded configuration as a tree of text items, for the operator to check what the device
// understood of its file: types, networks down to router destinations, sources, master
// workstations, workstations with their platform sources, and tarvins. The items hold copies of
// texts only, so the tree stays valid when the model is reloaded or emptied.
#pragma once

#include <wx/string.h>

#include <vector>

class ConfigurationTree {
 public:
  struct Item {
    wxString text;
    std::vector<Item> children;

    // Appends a child and returns it (valid until the next child is appended).
    Item& Add(const wxString& childText);
  };

  // Rebuilds the whole tree from the model as it is now.
  void PopulateTree();
  // Leaves no item at all, not even the root.
  void Clear();

  // The root "configuration"; an item with empty text and no children after Clear.
  const Item& GetRoot() const { return root_; }
  // One line per item, each indented by two blanks per level below the root.
  wxString Dump() const;

 private:
  Item root_;
};
