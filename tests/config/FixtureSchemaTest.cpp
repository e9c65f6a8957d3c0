// The configurations the tests and fuzzers load are ones the handbook's schema accepts, so a
// test never leans on a file no station could write.
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/E2E.h"
#include "support/Fixtures.h"
#include "support/TestFolder.h"

namespace {

TEST(FixtureSchemaTest, EveryFixtureValidates) {
  const std::string schema = ExampleConfig() + "/../../docs/varnox-config.xsd";
  TestFolder folder;
  for (const auto& [name, text] : fixture::All()) {
    SCOPED_TRACE(name);
    folder.Write("fixture.xml", text);
    ChildProcess xmllint({"/usr/bin/xmllint", "--noout", "--schema", schema,
                          folder.File("fixture.xml").ToStdString()});
    EXPECT_EQ(0, xmllint.Wait(std::chrono::seconds(30))) << xmllint.Stderr();
  }
}

}  // namespace
