// Times of day for scheduled crashes: reading the "%H-%M" text of a crash command, and finding
// the moment a local time of day next comes round. Local times that a daylight-saving change
// skips or repeats are resolved one way, always:
// - a time that does not exist (clocks go forward over it) runs at the first moment after the
//   gap, when the clocks jump (a crash at 01:30 on a night that goes from 01:00 to 02:00 runs at
//   02:00 new time);
// - a time that occurs twice (clocks go back over it) runs at its first occurrence.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

namespace CrashTime {

// "H-M" or "HH-MM": hours 0..23 and minutes 0..59, one or two digits each, nothing else.
bool ReadTimeOfDay(const wxString& text, int* hour, int* minute);

// The moment of hour:minute:00 local time on the local calendar date year-month-day (month
// 1..12), resolved as described above.
wxDateTime LocalMoment(int year, int month, int day, int hour, int minute);

// Today's hour:minute:00 (local, the date of `now`), or the next day's when today's lies
// before `now`.
wxDateTime NextOccurrence(const wxDateTime& now, int hour, int minute);

}  // namespace CrashTime
