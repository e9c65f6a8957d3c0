#include "crash/CrashTime.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace {

using WallClock = std::tuple<int, int, int, int, int, int>;  // y, month 0..11, d, h, m, s

WallClock LocalWallClock(time_t moment) {
  struct tm local {};
  localtime_r(&moment, &local);
  return {local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

// mktime under one daylight-saving assumption; true when the result reads back as `wanted`.
bool Interpret(const WallClock& wanted, int isDst, time_t* moment) {
  struct tm local {};
  std::tie(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) =
      wanted;
  local.tm_isdst = isDst;
  *moment = mktime(&local);
  return *moment != static_cast<time_t>(-1) && LocalWallClock(*moment) == wanted;
}

}  // namespace

namespace CrashTime {

bool ReadTimeOfDay(const wxString& text, int* hour, int* minute) {
  const int dash = text.Find('-');
  if (dash == wxNOT_FOUND) return false;
  const auto readPart = [](const wxString& part, int highest, int* value) {
    if (part.empty() || part.length() > 2) return false;
    int number = 0;
    for (const wxUniChar c : part) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<int>(c.GetValue() - '0');
    }
    *value = number;
    return number <= highest;
  };
  return readPart(text.Left(dash), 23, hour) && readPart(text.Mid(dash + 1), 59, minute);
}

wxDateTime LocalMoment(int year, int month, int day, int hour, int minute) {
  const WallClock wanted{year - 1900, month - 1, day, hour, minute, 0};
  bool found = false;
  time_t best = 0;
  for (int isDst : {-1, 0, 1}) {
    time_t moment = 0;
    if (Interpret(wanted, isDst, &moment) && (!found || moment < best)) {
      best = moment;
      found = true;
    }
  }
  if (found) return wxDateTime(best);

  // Skipped by a change: read as standard and as summer time, the two instants bracket the
  // jump; the first second whose wall clock reaches the wanted time is the end of the gap.
  time_t asStandard = 0, asSummer = 0;
  Interpret(wanted, 0, &asStandard);
  Interpret(wanted, 1, &asSummer);
  time_t before = std::min(asStandard, asSummer);
  time_t after = std::max(asStandard, asSummer);
  if (before == static_cast<time_t>(-1) || LocalWallClock(before) >= wanted ||
      LocalWallClock(after) < wanted) {
    struct tm local {};
    std::tie(local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec) = wanted;
    local.tm_isdst = -1;
    return wxDateTime(mktime(&local));
  }
  while (after - before > 1) {
    const time_t middle = before + (after - before) / 2;
    (LocalWallClock(middle) < wanted ? before : after) = middle;
  }
  return wxDateTime(after);
}

wxDateTime NextOccurrence(const wxDateTime& now, int hour, int minute) {
  const wxDateTime::Tm today = now.GetTm();
  const wxDateTime moment = LocalMoment(today.year, today.mon + 1, today.mday, hour, minute);
  if (!(moment < now)) return moment;
  // The next calendar day, counted on dates: a day with a change is not 24 hours long.
  struct tm date {};
  date.tm_year = today.year - 1900;
  date.tm_mon = today.mon;
  date.tm_mday = today.mday + 1;
  date.tm_hour = 12;
  const time_t noon = timegm(&date);
  gmtime_r(&noon, &date);
  return LocalMoment(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, hour, minute);
}

}  // namespace CrashTime
