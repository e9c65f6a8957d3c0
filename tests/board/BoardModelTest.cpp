// The status board's model and its two renderings: names from a configuration file, tallies
// turned into state, the health verdict, the page's JSON and the Prometheus text.
#include <gtest/gtest.h>

#include <string>

#include "board/BoardJson.h"
#include "board/BoardLabels.h"
#include "board/BoardMetrics.h"
#include "board/BoardModel.h"
#include "support/TestFolder.h"

namespace {

// The example configuration read for device 12, found through VARNOX_SOURCE_DIR so the tests find
// it whatever the working folder is.
std::string ExampleFile() {
  return std::string(VARNOX_SOURCE_DIR) + "/examples/config/varnox_012.xml";
}

// Builds a one-device model for device 12 from the example file. EXPECT_TRUE is used because
// gtest's ASSERT macros need a void function, so a failed load is reported while the model is
// still built from whatever the labels hold.
BoardModel ExampleModel() {
  BoardDeviceLabels labels;
  wxString error;
  EXPECT_TRUE(LoadBoardLabels(ExampleFile(), 12, &labels, &error)) << error;
  std::vector<BoardDeviceLabels> devices;
  devices.push_back(labels);
  return BoardModel(std::move(devices));
}

TEST(BoardLabelsTest, ExampleConfigurationNamesNetworksSwitchesAndSources) {
  BoardDeviceLabels labels;
  wxString error;
  ASSERT_TRUE(LoadBoardLabels(ExampleFile(), 12, &labels, &error)) << error;
  ASSERT_EQ(2u, labels.networks.size());
  EXPECT_EQ("Radio North", labels.networks[0].name);
  EXPECT_EQ(2u, labels.networks[1].id);
  ASSERT_EQ(2u, labels.networks[1].platforms.size());
  EXPECT_EQ("Stream", labels.networks[1].platforms[1].name);
  ASSERT_EQ(1u, labels.networks[1].platforms[1].switches.size());
  EXPECT_EQ(23u, labels.networks[1].platforms[1].switches[0].number);
  EXPECT_EQ("Main", labels.networks[1].platforms[1].switches[0].id);
  EXPECT_EQ("Studio 3", labels.sources.at(3));
  EXPECT_EQ("Emergency Loop", labels.sources.at(20));
}

TEST(BoardLabelsTest, UnusableSwitchesAndRegionsAreLeftOutAndBadFilesRefused) {
  TestFolder folder;
  folder.Write("varnox_005.xml",
               "<varnox><networks><network id='1' name='N'><platform name='P'>"
               "<switch id='A' slot_base='11'/><switch id='NoBase'/>"
               "<switch id='Twice' slot_base='11'/><switch id='High' slot_base='200'/>"
               "</platform></network></networks>"
               "<regions_crash><site slot='4001' name='East'/><site slot='4010' name='Out'/>"
               "<site slot='4001' name='Again'/></regions_crash></varnox>");
  BoardDeviceLabels labels;
  wxString error;
  ASSERT_TRUE(LoadBoardLabels(folder.File("varnox_005.xml"), 5, &labels, &error)) << error;
  // Of the four switches only A is kept. NoBase has no slot_base, Twice repeats the base 11 that A
  // already took, and High, with base 200, is left out as well.
  ASSERT_EQ(1u, labels.networks[0].platforms[0].switches.size());
  EXPECT_EQ("A", labels.networks[0].platforms[0].switches[0].id);
  // Only the first site at 4001 is kept; the repeat at 4001 and the site at 4010 are left out.
  ASSERT_EQ(1u, labels.regions.size());
  EXPECT_EQ("East", labels.regions[0].name);

  folder.Write("broken.xml", "<varnox><networks>");
  for (const wxString& name : {wxString("missing.xml"), wxString("broken.xml")}) {
    // 77 marks the labels: a failed load, whether the file is missing or not well-formed, must
    // leave them as they were, and its error text must name the file.
    labels.device = 77;
    error.clear();
    EXPECT_FALSE(LoadBoardLabels(folder.File(name), 5, &labels, &error)) << name;
    EXPECT_NE(wxNOT_FOUND, error.Find(name)) << error;
    EXPECT_EQ(77u, labels.device) << "untouched on failure";
  }
}

TEST(BoardModelTest, SwitchTalliesBecomeTheSwitchesState) {
  BoardModel model = ExampleModel();
  // A whole handover of switch 21 as the driver publishes it.
  const struct {
    unsigned slot;
    const char* text;
    int current, next, state, offeredBy, requestedBy;
  } kSteps[] = {
      {210, "3", 3, -2, 0, 0, 0},   {212, "1", 3, -2, 1, 0, 0},  {213, "13", 3, -2, 1, 13, 0},
      {212, "3", 3, -2, 3, 13, 0},  {211, "1", 3, 1, 3, 13, 0},  {214, "11", 3, 1, 3, 13, 11},
      {212, "4", 3, 1, 4, 13, 11},  {212, "5", 3, 1, 5, 13, 11}, {211, "3", 3, 3, 5, 13, 11},
      {210, "1", 1, 3, 5, 13, 11},  {212, "0", 1, 3, 0, 13, 11}, {213, "0", 1, 3, 0, 0, 11},
      {211, "-2", 1, -2, 0, 0, 11}, {214, "0", 1, -2, 0, 0, 0},
  };
  // Every step changes the switch, so Apply returns true and the version rises by exactly one.
  for (const auto& step : kSteps) {
    const uint64_t before = model.Version();
    EXPECT_TRUE(model.Apply(12, step.slot, step.text)) << step.slot << "=" << step.text;
    EXPECT_EQ(before + 1, model.Version());
    const BoardSwitch& s = model.Devices().at(12).switches.at(21);
    EXPECT_EQ(step.current, s.current) << step.slot << "=" << step.text;
    EXPECT_EQ(step.next, s.next) << step.slot << "=" << step.text;
    EXPECT_EQ(step.state, s.state) << step.slot << "=" << step.text;
    EXPECT_EQ(step.offeredBy, s.offeredBy) << step.slot << "=" << step.text;
    EXPECT_EQ(step.requestedBy, s.requestedBy) << step.slot << "=" << step.text;
  }
  EXPECT_EQ(14u, model.TalliesReceived());
  // The same value again, slots the board does not show, and devices it does not watch change
  // nothing on the page (but are tallies received).
  const uint64_t version = model.Version();
  // These five change nothing. 210 already holds 1 after the handover, 216, 990 and 2001 are not
  // shown for device 12, and device 13 is not watched. Each one still counts as a tally, taking
  // the total from 14 to 19.
  for (const auto& other :
       {std::make_pair(12u, 210u), std::make_pair(12u, 216u), std::make_pair(12u, 990u),
        std::make_pair(13u, 210u), std::make_pair(12u, 2001u)}) {
    EXPECT_FALSE(model.Apply(other.first, other.second, "1")) << other.first << "/" << other.second;
  }
  EXPECT_EQ(version, model.Version());
  EXPECT_EQ(19u, model.TalliesReceived());
  // A false last argument marks a value read at start-up. It is not counted, and since 210 already
  // holds 1 it is no change either.
  EXPECT_FALSE(model.Apply(12, 210, "1", false));
  EXPECT_EQ(19u, model.TalliesReceived()) << "a value read at start-up is not a tally";
}

TEST(BoardModelTest, InstanceStatesCrashAndRegions) {
  BoardModel model = ExampleModel();
  // The instance text is a comma list of a workstation number and a letter: T for the TxRx
  // instance, whose number becomes txrx, R for a standby and B for a broken one. In the third row
  // 102 is the TxRx, 103 a standby and 101 broken. In the last row only 103R is counted.
  const struct {
    const char* text;
    unsigned txrx, standbys, broken;
  } kInstances[] = {
      {"101T", 101, 0, 0},
      {"101T,102R", 101, 1, 0},
      {"101B,102T,103R", 102, 1, 1},
      {"101R,102R", 0, 2, 0},
      {"", 0, 0, 0},
      {"10T,abcR,102X,103R", 0, 1, 0},
  };
  for (const auto& row : kInstances) {
    // For the internal device the slot is the number of the device the instances belong to. An
    // empty text still makes the instances known, with every count at zero.
    model.Apply(BoardModel::kInternalDevice, 12, row.text);
    const BoardDevice& d = model.Devices().at(12);
    EXPECT_TRUE(d.instancesKnown);
    EXPECT_EQ(row.txrx, d.txrx) << row.text;
    EXPECT_EQ(row.standbys, d.standbys) << row.text;
    EXPECT_EQ(row.broken, d.broken) << row.text;
  }
  EXPECT_FALSE(model.Apply(BoardModel::kInternalDevice, 13, "101T")) << "not a watched device";

  // Slot 8 turns crash on and off with 1 and 0; slot 9's text is kept as the crash time, exactly
  // as given.
  model.Apply(12, 8, "1");
  model.Apply(12, 9, "2026-12-13 14:00");
  EXPECT_TRUE(model.Devices().at(12).crashEnabled);
  EXPECT_EQ("2026-12-13 14:00", model.Devices().at(12).crashTime);
  model.Apply(12, 8, "0");
  EXPECT_FALSE(model.Devices().at(12).crashEnabled);
}

TEST(BoardModelTest, RegionSlotsReachTheirRegion) {
  TestFolder folder;
  folder.Write("varnox_005.xml",
               "<varnox><regions_crash><site slot='4003' name='East'/></regions_crash></varnox>");
  BoardDeviceLabels labels;
  wxString error;
  ASSERT_TRUE(LoadBoardLabels(folder.File("varnox_005.xml"), 5, &labels, &error)) << error;
  BoardModel model({labels});
  // The region at 4003 takes its state from 4013 and its alive flag from 4023, its slot plus 10
  // and plus 20. 4012 would belong to a region at 4002, which the file does not name.
  EXPECT_TRUE(model.Apply(5, 4013, "RECALLED"));
  EXPECT_TRUE(model.Apply(5, 4023, "0"));
  EXPECT_FALSE(model.Apply(5, 4003, "message,hash")) << "the message slot is not shown";
  EXPECT_FALSE(model.Apply(5, 4012, "x")) << "no region at 4002";
  EXPECT_EQ("RECALLED", model.Devices().at(5).regions.at(4003).state);
  EXPECT_EQ("0", model.Devices().at(5).regions.at(4003).alive);
  // Crash, the driver's status slots, then the region's.
  std::vector<unsigned> expected = {8, 9, 2201};
  for (unsigned slot = 2210; slot <= 2299; ++slot) expected.push_back(slot);
  expected.insert(expected.end(), {4013, 4023});
  EXPECT_EQ(expected, model.ShownSlots(5));
}

// The driver's status slots: its count of refused commands and its routers' connections.
TEST(BoardModelTest, StatusSlotsGiveRefusalsAndRouters) {
  BoardModel model = ExampleModel();
  // Taken once: the checks below rely on Apply updating this device in place.
  const BoardDevice& device = model.Devices().at(12);
  struct Case {
    unsigned slot;
    const char* text;
    bool changed;
    long long refused;    // afterwards
    const char* routers;  // afterwards: "slot=name:connected ..."
  };
  // 2201 takes a count that a metric sample can hold; any other text leaves -1. A router slot
  // takes "flag:name", where the flag is 0 or 1 and the name is everything after the first colon.
  // Any other flag, or an empty name, removes the router at that slot. Giving a slot the value it
  // already has returns false.
  const Case cases[] = {
      {2201, "3", true, 3, ""},
      {2201, "3", false, 3, ""},
      {2201, "18446744073709551615", true, -1, ""},  // past what a metric sample holds
      {2201, "4", true, 4, ""},
      {2201, "-1", true, -1, ""},
      {2201, "4", true, 4, ""},
      {2201, "x", true, -1, ""},
      {2210, "1:MAIN", true, -1, "2210=MAIN:1"},
      {2211, "0:EMBER:1", true, -1, "2210=MAIN:1 2211=EMBER:1:0"},  // a colon in a name
      {2211, "1:EMBER:1", true, -1, "2210=MAIN:1 2211=EMBER:1:1"},
      {2211, "1:EMBER:1", false, -1, "2210=MAIN:1 2211=EMBER:1:1"},
      // Not a router text: the slot shows no router.
      {2210, "2:MAIN", true, -1, "2211=EMBER:1:1"},
      {2211, "1:", true, -1, ""},
      {2212, "", false, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.changed, model.Apply(12, c.slot, c.text)) << c.slot << " " << c.text;
    EXPECT_EQ(c.refused, device.refused) << c.slot << " " << c.text;
    // The routers are compared as "slot=name:flag" joined by blanks; the expected strings list
    // them by ascending slot.
    wxString routers;
    for (const auto& router : device.routers) {
      if (!routers.empty()) routers += " ";
      routers += wxString::Format("%u=%s:%d", router.first, router.second.name,
                                  router.second.connected ? 1 : 0);
    }
    EXPECT_EQ(c.routers, routers) << c.slot << " " << c.text;
  }
}

// Without a configuration file a device's switches appear as the driver publishes them, in
// order, and its sources are named as the hub names them.
TEST(BoardModelTest, ADeviceNamedFromTheHubFindsItsSwitches) {
  BoardModel model({HubBoardLabels(7)});
  // Crash, the status slots, then five slots of every switch number 1 to 199.
  const std::vector<unsigned> shown = model.ShownSlots(7);
  // Two crash slots, the refusal slot, 90 router slots and five slots for each of the 199 switch
  // numbers make 1088. Index 93 is 10, switch 1's first slot, and the last is 1994, switch 199's
  // fifth.
  ASSERT_EQ(2u + 1 + 90 + 199 * 5, shown.size());
  EXPECT_EQ(10u, shown[93]);
  EXPECT_EQ(1994u, shown.back());
  EXPECT_FALSE(model.Apply(7, 210, "", false)) << "an empty slot was never published";
  EXPECT_FALSE(model.Apply(7, 215, "3")) << "a slot the board does not show";
  // Publishing 212 for switch 21 and then 110 for switch 11 adds both switches to the labels. They
  // are listed by number, 11 before 21, and named with three digits, as "Switch 021".
  EXPECT_TRUE(model.Apply(7, 212, "1"));
  EXPECT_TRUE(model.Apply(7, 110, "3"));
  // Returns true when the names change and false when the same names are set again.
  EXPECT_TRUE(model.SetSourceNames(7, {{3, "Studio 3"}}));
  EXPECT_FALSE(model.SetSourceNames(7, {{3, "Studio 3"}}));
  const BoardDevice& device = model.Devices().at(7);
  const auto& switches = device.labels.networks.at(0).platforms.at(0).switches;
  ASSERT_EQ(2u, switches.size());
  EXPECT_EQ(11u, switches[0].number);
  EXPECT_EQ("Switch 021", switches[1].id);
  EXPECT_EQ(1, device.switches.at(21).state);
  EXPECT_EQ("Studio 3", BoardModel::SourceName(device, device.switches.at(11).current));
  // A device with a configuration file shows only its configured switches.
  BoardModel configured = ExampleModel();
  // 1992 is a slot of switch 199, which the example configuration does not list.
  EXPECT_FALSE(configured.Apply(12, 1992, "1"));
}

TEST(BoardModelTest, HealthNeedsTheConnectionAndATxRxOnEveryDevice) {
  BoardModel model = ExampleModel();
  wxString reason;
  // Until SetConnection is called the reason is the not-connected-yet text. Once connected, every
  // device needs a TxRx instance; losing it, as with 102R alone, or losing the connection makes
  // the board unhealthy again.
  EXPECT_FALSE(model.Healthy(&reason));
  EXPECT_EQ("the board is not connected: not connected yet", reason);
  model.SetConnection(true, "");
  EXPECT_FALSE(model.Healthy(&reason));
  EXPECT_EQ("device 12 has no TxRx instance", reason);
  model.Apply(BoardModel::kInternalDevice, 12, "101T,102R");
  EXPECT_TRUE(model.Healthy(&reason)) << reason;
  model.Apply(BoardModel::kInternalDevice, 12, "102R");
  EXPECT_FALSE(model.Healthy(&reason));
  model.Apply(BoardModel::kInternalDevice, 12, "102T");
  EXPECT_TRUE(model.Healthy(&reason));
  // Returns true because the connection goes from up to down.
  EXPECT_TRUE(model.SetConnection(false, "lost '127.0.0.1:7700'"));
  EXPECT_FALSE(model.Healthy(&reason));
  EXPECT_EQ("the board is not connected: lost '127.0.0.1:7700'", reason);
}

TEST(BoardJsonTest, OutsideTextsStayData) {
  const struct {
    const char* text;
    const char* json;
  } kTexts[] = {
      {"Studio 1", "\"Studio 1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script><b>x", "\"\\u003c/script>\\u003cb>x\""},
      {"line\nfeed\ttab\x01", "\"line\\nfeed\\ttab\\u0001\""},
  };
  // JsonString escapes the quote and the backslash and writes "<" as u003c after a backslash, so
  // the text cannot close a script element. Newline and tab get their short escapes and other
  // control characters the u form. Non-ASCII letters pass through as UTF-8.
  for (const auto& row : kTexts) EXPECT_EQ(row.json, JsonString(wxString::FromUTF8(row.text)));
  EXPECT_EQ(
      "\"Gr\xC3\xBC\xC3\x9F"
      "e\"",
      JsonString(wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                    "e")));

  BoardModel model = ExampleModel();
  model.Apply(12, 210, "3");
  model.Apply(12, 212, "1");
  model.Apply(12, 213, "13");
  model.Apply(12, 2210, "0:MAIN");
  model.SetWorkstationNames({{13, "Studio 3"}});
  // Switch 21 now has source 3, state 1 (named Offered), and was offered by workstation 13. Both
  // are named "Studio 3", the source by the example configuration and the workstation by
  // SetWorkstationNames. requestedBy 0 gets an empty name, next -2 gets "none", and refused is
  // null because 2201 was never published.
  const std::string json = BoardJson(model);
  EXPECT_NE(std::string::npos,
            json.find("\"refused\":null,\"routers\":[{\"name\":\"MAIN\",\"connected\":false}]"))
      << json;
  EXPECT_NE(std::string::npos,
            json.find("{\"number\":21,\"id\":\"Main\",\"seen\":true,\"state\":1,\"stateName\":"
                      "\"Offered\",\"source\":3,\"sourceName\":\"Studio 3\",\"next\":-2,"
                      "\"nextName\":\"none\",\"offeredBy\":13,\"offeredByName\":\"Studio 3\","
                      "\"requestedBy\":0,\"requestedByName\":\"\"}"))
      << json;
  // The JSON opens with the version, the connection flag and the reason, in that order.
  EXPECT_EQ(0u, json.find("{\"version\":5,\"connected\":false,\"reason\":\"not connected yet\""));
}

TEST(BoardMetricsTest, SeriesWithEscapedLabels) {
  TestFolder folder;
  // The network's name holds a quote and a backslash, which the metric labels must escape.
  folder.Write("varnox_005.xml",
               "<varnox><networks><network id='1' name='Radio \"N\"\\x'><platform name='FM'>"
               "<switch id='Main' slot_base='11'/></platform></network></networks>"
               "<regions_crash><site slot='4001' name='East'/></regions_crash></varnox>");
  BoardDeviceLabels labels;
  wxString error;
  ASSERT_TRUE(LoadBoardLabels(folder.File("varnox_005.xml"), 5, &labels, &error)) << error;
  BoardModel model({labels});
  model.SetConnection(true, "");
  model.Apply(BoardModel::kInternalDevice, 5, "101T,102R,103R");
  model.Apply(5, 112, "2");
  model.Apply(5, 110, "4");
  model.Apply(5, 9, "2026-12-13 14:00");
  model.Apply(5, 4021, "1");
  model.Apply(5, 2201, "7");
  model.Apply(5, 2210, "1:MAIN");
  model.Apply(5, 2211, "0:EMB\"ER");
  // tallies_received is 8: the seven slots published for device 5 plus the instance text.
  // crash_enabled stays 0 because slot 8 was never published, while the time in slot 9 gives
  // crash_armed 1. Slot 4021, site 4001 plus 20, is the region's alive flag.
  const std::string text = BoardMetrics(model);
  const char* const kLines[] = {
      "# TYPE varnox_board_connected gauge\nvarnox_board_connected 1\n",
      "# TYPE varnox_board_tallies_received_total counter\n"
      "varnox_board_tallies_received_total 8\n",
      "# TYPE varnox_device_commands_refused_total counter\n"
      "varnox_device_commands_refused_total{device=\"5\"} 7\n",
      "# TYPE varnox_router_connected gauge\n"
      "varnox_router_connected{device=\"5\",router=\"MAIN\"} 1\n"
      "varnox_router_connected{device=\"5\",router=\"EMB\\\"ER\"} 0\n",
      "varnox_device_txrx_workstation{device=\"5\"} 101\n",
      "varnox_device_txrx_present{device=\"5\"} 1\n",
      "varnox_device_standby_instances{device=\"5\"} 2\n",
      "varnox_device_broken_instances{device=\"5\"} 0\n",
      "varnox_switch_state{device=\"5\",network=\"Radio \\\"N\\\"\\\\x\",platform=\"FM\","
      "switch=\"Main\",number=\"11\"} 2\n",
      "varnox_switch_source{device=\"5\",network=\"Radio \\\"N\\\"\\\\x\",platform=\"FM\","
      "switch=\"Main\",number=\"11\"} 4\n",
      "varnox_crash_enabled{device=\"5\"} 0\n",
      "varnox_crash_armed{device=\"5\"} 1\n",
      "varnox_region_alive{device=\"5\",region=\"East\",slot=\"4001\"} 1\n",
  };
  for (const char* line : kLines) EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  // A newline in a label value is written as a backslash and n.
  EXPECT_EQ("a\\nb", MetricLabelValue("a\nb"));
}

}  // namespace
