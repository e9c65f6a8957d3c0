#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/Clock.h"
#include "log/LogBook.h"
#include "support/RecordingView.h"
#include "support/TestFolder.h"

namespace {

class LogBookTest : public testing::Test {
 protected:
  void SetUp() override { Clock::SetNow(wxDateTime(4, wxDateTime::Mar, 2011, 10, 22, 5)); }
  void TearDown() override { Clock::Release(); }

  wxString DayFile(const wxString& day) const { return "varnox/007/" + day + ".log"; }

  TestFolder folder_;
  RecordingView view_;
  LogBook book_{&view_, folder_.Path(), "varnox", 7};
};

TEST_F(LogBookTest, LineCarriesLocalDateAndTime) {
  book_.AddLog("Switch %03d OFFERED by workstation %03d", 7, 12);
  ASSERT_EQ(1u, view_.lines.size());
  EXPECT_EQ("2011-03-04 10:22:05 - Switch 007 OFFERED by workstation 012", view_.lines[0]);
}

TEST_F(LogBookTest, ListKeepsAtMostMaxLines) {
  struct Case {
    unsigned max;
    std::vector<wxString> kept;  // of "line 1" to "line 4"
  };
  const Case cases[] = {
      {3, {"line 2", "line 3", "line 4"}},
      {4, {"line 1", "line 2", "line 3", "line 4"}},
      {1, {"line 4"}},
      // 0 is no exception: the newest line stays.
      {0, {"line 4"}},
  };
  for (const Case& c : cases) {
    RecordingView view;
    LogBook book(&view, folder_.Path(), "varnox", 7);
    book.SetMaxLines(c.max);
    for (int i = 1; i <= 4; ++i) book.AddLog("line %d", i);
    EXPECT_EQ(c.kept, view.Messages()) << c.max;
    EXPECT_EQ(c.kept.size(), book.GetLines().size()) << c.max;
  }
}

TEST_F(LogBookTest, ArgumentsAreNeverReadAsFormats) {
  book_.AddLog("%s:  %s", wxString("QTR"), wxString("100% on air %s %d"));
  EXPECT_EQ("QTR:  100% on air %s %d", view_.Messages().back());
}

TEST_F(LogBookTest, ScrollLockStopsFollowing) {
  book_.AddLog("one");
  book_.SetScrollLock(true);
  book_.AddLog("two");
  book_.SetScrollLock(false);
  book_.AddLog("three");
  EXPECT_EQ(3, view_.appended);
  EXPECT_EQ(2, view_.followed);
}

TEST_F(LogBookTest, SwitchingOnTwiceStartsOnce) {
  book_.SetLogToFile(true);
  book_.SetLogToFile(true);
  book_.SetLogToFile(false);
  book_.SetLogToFile(false);
  EXPECT_EQ(
      "2011-03-04 10:22:05 - --Start logging to file--\r\n"
      "2011-03-04 10:22:05 - --Stop logging to file--\r\n",
      folder_.Read(DayFile("2011-03-04")));
  EXPECT_FALSE(view_.logToFileChecked);
}

TEST_F(LogBookTest, OnOffOnAppendsToTheDaysFile) {
  folder_.Write(DayFile("2011-03-04"), "earlier\r\n");
  book_.SetLogToFile(true);
  book_.AddLog("on air");
  book_.SetLogToFile(false);
  book_.AddLog("screen only");
  book_.SetLogToFile(true);
  EXPECT_TRUE(view_.logToFileChecked);
  EXPECT_EQ(
      "earlier\r\n"
      "2011-03-04 10:22:05 - --Start logging to file--\r\n"
      "2011-03-04 10:22:05 - on air\r\n"
      "2011-03-04 10:22:05 - --Stop logging to file--\r\n"
      "2011-03-04 10:22:05 - --Start logging to file--\r\n",
      folder_.Read(DayFile("2011-03-04")));
}

TEST_F(LogBookTest, ChangeOfDayMovesToTheNewFileWithoutStopLine) {
  book_.SetLogToFile(true);
  book_.AddLog("last of the day");
  Clock::SetNow(wxDateTime(5, wxDateTime::Mar, 2011, 0, 0, 1));
  book_.AddLog("first of the next");

  EXPECT_EQ(
      "2011-03-04 10:22:05 - --Start logging to file--\r\n"
      "2011-03-04 10:22:05 - last of the day\r\n",
      folder_.Read(DayFile("2011-03-04")));
  EXPECT_EQ(
      "2011-03-05 00:00:01 - --Start logging to file--\r\n"
      "2011-03-05 00:00:01 - first of the next\r\n",
      folder_.Read(DayFile("2011-03-05")));
  // On screen the line comes before the start line.
  const auto messages = view_.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ("first of the next", messages[messages.size() - 2]);
  EXPECT_EQ("--Start logging to file--", messages.back());
}

TEST_F(LogBookTest, NonAsciiIsWrittenAsUtf8) {
  book_.SetLogToFile(true);
  book_.AddLog("%s", wxString::FromUTF8("Caf\xc3\xa9 \xe2\x82\xac"));
  const wxString text = folder_.Read(DayFile("2011-03-04"));
  EXPECT_NE(wxNOT_FOUND, text.Find(wxString::FromUTF8("Caf\xc3\xa9 \xe2\x82\xac\r\n")));
}

TEST_F(LogBookTest, UnopenableFolderIsReportedAndFileLoggingStaysOff) {
  // A file where the application's folder should be.
  folder_.Write("varnox", "not a folder");
  book_.SetLogToFile(true);
  EXPECT_FALSE(book_.IsLoggingToFile());
  EXPECT_FALSE(view_.logToFileChecked);
  ASSERT_EQ(1u, view_.lines.size());
  EXPECT_NE(wxNOT_FOUND, view_.lines[0].Find(folder_.Path() + "/varnox/007"));
  book_.AddLog("still on screen");
  EXPECT_EQ("still on screen", view_.Messages().back());
}

TEST_F(LogBookTest, FullDiskIsReportedOnceAndFileLoggingGoesOff) {
  // The day's file is the full device: it opens, and every write fails with no space left.
  struct Case {
    const char* name;
    const char* fullDay;  // the day whose file is full
    std::function<void(LogBook&)> run;
  };
  const Case cases[] = {
      {"switched on", "2011-03-04", [](LogBook& book) { book.SetLogToFile(true); }},
      {"next day", "2011-03-05",
       [](LogBook& book) {
         book.SetLogToFile(true);
         book.AddLog("last of the day");
         Clock::SetNow(wxDateTime(5, wxDateTime::Mar, 2011, 0, 0, 1));
         book.AddLog("first of the next");
       }},
  };
  for (const Case& c : cases) {
    Clock::SetNow(wxDateTime(4, wxDateTime::Mar, 2011, 10, 22, 5));
    TestFolder folder;
    const wxString full = folder.File(DayFile(c.fullDay));
    ASSERT_TRUE(wxFileName::Mkdir(folder.File("varnox/007"), 0700, wxPATH_MKDIR_FULL));
    ASSERT_EQ(0, symlink("/dev/full", full.fn_str())) << c.name;
    RecordingView view;
    LogBook book(&view, folder.Path(), "varnox", 7);
    c.run(book);
    book.AddLog("after");

    EXPECT_FALSE(book.IsLoggingToFile()) << c.name;
    EXPECT_FALSE(view.logToFileChecked) << c.name;
    const auto messages = view.Messages();
    const auto reported = std::count_if(messages.begin(), messages.end(), [](const wxString& m) {
      return m.StartsWith("Cannot write to log file");
    });
    EXPECT_EQ(1, reported) << c.name;
    const wxString expected = "Cannot write to log file '" + full +
                              "': " + wxString(std::strerror(ENOSPC)) +
                              " - logging to file switched off";
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), expected)) << c.name;
    // Lines still reach the screen, and a good day's file keeps what it had.
    EXPECT_EQ("after", messages.back()) << c.name;
    if (wxString(c.fullDay) == "2011-03-05") {
      EXPECT_EQ(
          "2011-03-04 10:22:05 - --Start logging to file--\r\n"
          "2011-03-04 10:22:05 - last of the day\r\n",
          folder.Read(DayFile("2011-03-04")));
    }
  }
}

TEST_F(LogBookTest, ClearEmptiesTheListButNotTheFile) {
  book_.SetLogToFile(true);
  book_.AddLog("before");
  book_.Clear();
  book_.AddLog("after");
  EXPECT_EQ((std::vector<wxString>{"after"}), view_.Messages());
  EXPECT_NE(wxNOT_FOUND, folder_.Read(DayFile("2011-03-04")).Find("after"));
}

}  // namespace
