// The pages that show the loaded configuration: tree, network views, and what a reload does to
// them.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/treectrl.h>

#include "config/SourceList.h"
#include "config/TypeRegistry.h"
#include "config/WorkstationList.h"
#include "engine/NetworkManager.h"
#include "services/Installation.h"
#include "services/ksRouter.h"
#include "shell/DriverCore.h"
#include "support/FakeGXPClient.h"
#include "support/TestFolder.h"
#include "ui/VarnoxFrame.h"
#include "ui/ksNetworkView.h"

namespace {

// The literal concatenation keeps the trailing slash, so file names can be appended directly.
const char* const kExample = VARNOX_SOURCE_DIR "/examples/config/";

wxString ReadExample(const char* name) {
  wxString text;
  wxFFile in(wxString(kExample) + name, "rb");
  in.ReadAll(&text, wxConvUTF8);
  return text;
}

class ConfigurationPagesTest : public testing::Test {
 protected:
  // The client is installed before the frame is built. Both configuration files are written into
  // the client's configPath, and the routers and workstations get the installation loaded from the
  // examples.
  ConfigurationPagesTest() {
    client_.configPath = folder_.Path();
    client_.logPath = folder_.File("log");
    SetClient(&client_);
    folder_.Write("dev_012.ini", "[General]\n");
    folder_.Write("varnox_012.xml", ReadExample("varnox_012.xml"));
    Installation installation;
    installation.Load(kExample);
    ksRouterManager::Get()->SetInstallation(installation);
    ksRouterManager::Get()->SetBackend(nullptr);
    ksWorkstations::Get()->SetInstallation(installation);
    frame_ = new VarnoxFrame(12, &client_, "varnox", folder_.File("user.conf"));
  }
  ~ConfigurationPagesTest() override {
    // Destroy on a top-level window is deferred, so ProcessIdle runs to delete the frame before
    // the sources are cleared and the client is detached.
    frame_->Destroy();
    wxTheApp->ProcessIdle();
    SourceList::Get()->Clear();
    SetClient(nullptr);
  }

  std::vector<wxString> PageTitles() const {
    std::vector<wxString> titles;
    for (size_t i = 0; i < frame_->GetNotebook()->GetPageCount(); ++i) {
      titles.push_back(frame_->GetNotebook()->GetPageText(i));
    }
    return titles;
  }

  TestFolder folder_;
  FakeGXPClient client_;
  VarnoxFrame* frame_;
};

TEST_F(ConfigurationPagesTest, OnePagePerNetworkAndTheTree) {
  ASSERT_TRUE(frame_->IsStarted());
  EXPECT_EQ((std::vector<wxString>{"Log", "Configuration", "Data", "Radio North", "Radio South"}),
            PageTitles());
  wxTreeCtrl* tree = frame_->GetTree();
  const wxTreeItemId root = tree->GetRootItem();
  ASSERT_TRUE(root.IsOk());
  EXPECT_EQ("configuration", tree->GetItemText(root));
  // Counts only direct children (recursion off).
  EXPECT_EQ(8u, tree->GetChildrenCount(root, false));
  // Each line of the core's dump matches one tree item, the root included.
  EXPECT_EQ(frame_->GetCore()->GetTree().Dump().Freq('\n'), static_cast<size_t>(tree->GetCount()));
}

TEST_F(ConfigurationPagesTest, ReloadReplacesTheNetworkPages) {
  // The new file keeps only the southern network.
  wxString text = ReadExample("varnox_012.xml");
  // The cut runs from the northern network's start up to the southern one's, so it relies on the
  // northern network coming first in the file.
  const int north = text.Find("<network id=\"1\"");
  const int south = text.Find("<network id=\"2\"");
  ASSERT_NE(wxNOT_FOUND, north);
  text.Remove(north, south - north);
  folder_.Write("varnox_012.xml", text);

  frame_->GetCore()->GetLoader().ReloadConfiguration();
  EXPECT_EQ((std::vector<wxString>{"Log", "Configuration", "Data", "Radio South"}), PageTitles());
  EXPECT_EQ(wxNOT_FOUND, frame_->GetCore()->GetTree().Dump().Find("Radio North"));
}

// The running configuration stays in service: its pages and tree stay as they were.
TEST_F(ConfigurationPagesTest, FailedReloadKeepsThePagesAndTheTree) {
  const size_t items = frame_->GetTree()->GetCount();
  // An unclosed root element, so the reload fails to parse.
  folder_.Write("varnox_012.xml", "<varnox>");
  frame_->GetCore()->GetLoader().ReloadConfiguration();
  EXPECT_EQ((std::vector<wxString>{"Log", "Configuration", "Data", "Radio North", "Radio South"}),
            PageTitles());
  ASSERT_TRUE(frame_->GetTree()->GetRootItem().IsOk());
  EXPECT_EQ(items, frame_->GetTree()->GetCount());
  // The last tally the client received reports the failure.
  EXPECT_EQ("FAILED", client_.Tallies().back().second);
}

TEST_F(ConfigurationPagesTest, NetworkViewCells) {
  // Index 4 is the fifth page in notebook order, Radio South.
  auto* view = dynamic_cast<ksNetworkView*>(frame_->GetNotebook()->GetPage(4));
  ASSERT_NE(nullptr, view);
  // Radio South: FM with two switches (two levels on two routers: four lines each), then the
  // stream platform whose switch has no router destination.
  const auto& switches = view->GetCells(ksNetworkView::kSwitchCells);
  ASSERT_EQ(3u, switches.size());
  EXPECT_EQ("[021]\nMain", switches[0].GetLabel());
  // Switches stack downward: the second starts at 30 + 80 = 110.
  EXPECT_EQ(wxRect(260, 30, 100, 80), switches[0].GetRect());
  EXPECT_EQ(wxRect(260, 110, 100, 80), switches[1].GetRect());
  // Colours alternate across platforms: the stream switch takes the first colour again.
  EXPECT_EQ(wxColour(80, 90, 80), switches[0].GetBackgroundColour());
  EXPECT_EQ(wxColour(80, 80, 90), switches[1].GetBackgroundColour());
  EXPECT_EQ(wxColour(80, 90, 80), switches[2].GetBackgroundColour());
  // Fifteen status cells in all, written as 5 × 3.
  EXPECT_EQ(5u * 3, view->GetCells(ksNetworkView::kStatusCells).size());

  const auto& routing = view->GetCells(ksNetworkView::kRoutingCells);
  ASSERT_FALSE(routing.empty());
  EXPECT_EQ("SFM-M-L", routing[0].GetLabel());
  EXPECT_EQ(wxColour(140, 140, 140), routing[0].GetBackgroundColour());
  // Not yet reported by the router: "Error" in the error colour.
  EXPECT_EQ("Error", routing[1].GetLabel());
  EXPECT_EQ(wxColour(155, 80, 100), routing[1].GetBackgroundColour());
  // The last two routing cells are "Training" and an empty label.
  EXPECT_EQ("Training", routing[routing.size() - 2].GetLabel());
  EXPECT_EQ("", routing.back().GetLabel());

  const auto& network = view->GetCells(ksNetworkView::kNetworkCells);
  ASSERT_EQ(1u, network.size());
  EXPECT_EQ("[2] Radio South", network[0].GetLabel());
  // GetBottom is inclusive, so bottom + 1 is the cell's lower edge; the page is 100 pixels taller
  // than that and 1280 wide.
  EXPECT_EQ(wxSize(1280, network[0].GetRect().GetBottom() + 1 + 100), view->GetVirtualSize());
}

TEST_F(ConfigurationPagesTest, DataGridShowsEverySlotsMeaningAndValue) {
  wxGrid* grid = frame_->GetGrid();
  // Grid rows start at 0 and slots at 1, so slot 210 reads row 209.
  const auto cell = [grid](unsigned slot, int column) {
    return grid->GetCellValue(static_cast<int>(slot) - 1, column);
  };
  EXPECT_EQ("[NOW] Radio South-FM-Main", cell(210, 0));
  EXPECT_EQ("-1 (-1)", cell(210, 1));
  EXPECT_EQ("[STATUS] Radio South-FM-Main", cell(212, 0));
  EXPECT_EQ("0 (0)", cell(212, 1));
  EXPECT_EQ("[COMP] Radio South-FM-Main", cell(216, 0));
  EXPECT_EQ("Platform Switch #100", cell(2100, 0));
  // Slot 2100 has a meaning but shows no value.
  EXPECT_EQ("", cell(2100, 1));
  EXPECT_EQ("'Radio North' PIN", cell(2101, 0));
  EXPECT_EQ("Studio 1", cell(3011, 0));
  EXPECT_EQ("1,2", cell(3011, 1));
  EXPECT_EQ("MASTER", cell(3050, 1));
  // Slot 3014 has no meaning.
  EXPECT_EQ("", cell(3014, 0));
}

}  // namespace
