// A small installation for the slot protocol tests, loaded into the model singletons.
//
//   network 1 "North": switches 101 and 102; network 2 "South": switch 111.
//   Sources (switch type Stereo): 7 and 101.
//   Workstations: 11 (network 1), 12 (networks 1-2), 20 (network 1), 30 (network 2),
//     21 (network 1, member of tarvin 20); master 50.
#pragma once

#include "config/ConfigTestFixture.h"
#include "engine/NetworkManager.h"
#include "engine/Switch.h"

class ProtocolTestFixture : public ConfigTestFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Lines after the pending log events are handled, then forgotten.
  std::vector<wxString> TakeLines();
  std::vector<std::pair<unsigned, wxString>> TakeTallies();

  NetworkManager* manager_ = NetworkManager::Get();
};
