/*
 * Records the number of networks NetworkManager holds and logs the call.
 */
#include "support/RecordingView.h"

#include "engine/NetworkManager.h"

void RecordingView::CreateNetworkViews() {
  networkViews = static_cast<int>(NetworkManager::Get()->GetNetworks().size());
  viewCalls.push_back("CreateNetworkViews");
}
