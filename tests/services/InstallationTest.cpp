#include <gtest/gtest.h>

#include "services/Installation.h"
#include "support/TestFolder.h"
#include "support/WxPrinters.h"

namespace {

struct RouterCase {
  const char* attributes;  // of the router element named BIG
  bool loads;
  const char* error;  // when refused
  unsigned sources;
  unsigned destinations;
};

// Every source and destination becomes a package at start: a router past the bound is refused
// with a line that names it, and a number past 32 bits is never narrowed into a small one.
TEST(InstallationTest, RouterSizesAreBoundedAndNeverNarrowed) {
  const RouterCase cases[] = {
      {R"(sources="65536" destinations="16")", true, "", 65536, 16},
      {R"(sources="65537" destinations="16")", false,
       "Router 'BIG' has 65537 sources and 16 destinations; at most 65536 of each are allowed", 0,
       0},
      {R"(sources="16" destinations="4294967295")", false,
       "Router 'BIG' has 16 sources and 4294967295 destinations; at most 65536 of each are "
       "allowed",
       0, 0},
      // 2^32 + 1: once one source.
      {R"(sources="4294967297" destinations="16")", false,
       "Router 'BIG' has 4294967297 sources and 16 destinations; at most 65536 of each are "
       "allowed",
       0, 0},
      {R"(sources="-1" destinations="x")", true, "", 0, 0},
  };
  for (const RouterCase& c : cases) {
    TestFolder folder;
    folder.Write("installation.xml", wxString::Format(R"(<installation><router name="big" %s/>
                                  <workstation number="11" name="Studio 1"/></installation>)",
                                                      c.attributes));
    Installation installation;
    wxString error;
    EXPECT_EQ(installation.Load(folder.Path(), &error), c.loads) << c.attributes;
    if (!c.loads) {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(installation.routers.empty());
      EXPECT_TRUE(installation.workstations.empty());
      continue;
    }
    ASSERT_EQ(installation.routers.count("BIG"), 1u) << c.attributes;
    EXPECT_EQ(installation.routers["BIG"].sources, c.sources) << c.attributes;
    EXPECT_EQ(installation.routers["BIG"].destinations, c.destinations) << c.attributes;
  }
}

TEST(InstallationTest, IndexesPast32BitsAreMalformed) {
  TestFolder folder;
  folder.Write("installation.xml", R"(<installation>
  <router name="MAIN" sources="4" destinations="4">
    <source index="4294967297" short="ONE?"/>
    <source index="2" short="TWO"/>
    <destination index="4294967298" short="TWO?" source="1"/>
    <destination index="3" short="THREE" source="4294967297"/>
  </router>
  <workstation number="4294967307" name="Eleven?"/>
</installation>)");
  Installation installation;
  ASSERT_TRUE(installation.Load(folder.Path()));
  const RouterDefinition& router = installation.routers["MAIN"];
  EXPECT_EQ(router.sourceNames, (std::map<unsigned, wxString>{{2, "TWO"}}));
  EXPECT_EQ(router.destinationNames, (std::map<unsigned, wxString>{{3, "THREE"}}));
  EXPECT_TRUE(router.routing.empty());
  EXPECT_TRUE(installation.workstations.empty());
}

// A missing file runs the site without routers: that used to pass without a word. A file that
// does not read says where and why.
TEST(InstallationTest, AMissingFileIsNotedAndABrokenOneSaysWhere) {
  TestFolder folder;
  Installation installation;
  wxString error, note;
  EXPECT_TRUE(installation.Load(folder.Path(), &error, &note));
  EXPECT_EQ(note, "No installation file '" + folder.Path() +
                      "/installation.xml': running without routers or workstation names");

  folder.Write("installation.xml", "<installation>\n  <router name=\"MAIN\">\n</installation>");
  note.clear();
  EXPECT_FALSE(installation.Load(folder.Path(), &error, &note));
  EXPECT_EQ(error, "Unable to read the installation file " + folder.Path() +
                       "/installation.xml:3:3: mismatched tag");
  EXPECT_TRUE(note.empty());
}

}  // namespace
