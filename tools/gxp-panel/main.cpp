// gxp-panel: a studio panel on the command line. It connects to a hub as one workstation and
// writes, reads, polls or watches the slots of a device.
#include <wx/init.h>
#include <wx/string.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "hub/HubCore.h"
#include "hub/HubFrame.h"
#include "hub/PanelInbox.h"
#include "hub/TcpLink.h"
#include "hub/Utf8Text.h"
#include "nats/NatsLink.h"
#include "services/EnvironmentText.h"

namespace {

const char kUsage[] =
    "Usage: gxp-panel [--hub HOST:PORT] [--ws N] COMMAND\n"
    "\n"
    "A studio panel: connects to the hub as workstation N.\n"
    "  --hub HOST:PORT   the hub (default: GXP_HUB, else 127.0.0.1:7700)\n"
    "  --ws N            this panel's workstation, 1 or more (default: GXP_WORKSTATION, else 1)\n"
    "\n"
    "Across machines (GXP_NATS set and no --hub): the panel speaks to the NATS cluster at\n"
    "GXP_NATS (nats://host:port,...), as the workstation of the certificate in GXP_NATS_CREDS,\n"
    "trusting the servers that GXP_NATS_CA signed; --ws, if given, must be that workstation.\n"
    "\n"
    "Commands:\n"
    "  write DEVICE SLOT TEXT\n"
    "      write a slot as workstation N. TEXT is sent exactly as given (UTF-8), line feeds\n"
    "      included; nothing in it is unescaped.\n"
    "  read DEVICE FIRST [LAST]\n"
    "      print the hub's cached value of every slot FIRST..LAST.\n"
    "  poll DEVICE FIRST [LAST] [--timeout SECONDS]\n"
    "      poll the driver and print the answers addressed to this workstation; returns when\n"
    "      every slot is answered or after SECONDS (default 2), printing what arrived.\n"
    "  watch DEVICE [--for SECONDS]\n"
    "      print every tally of the device as it arrives, until SECONDS have passed (default:\n"
    "      until interrupted). Once subscribed it says so on standard error.\n"
    "\n"
    "Output: one line SLOT<TAB>TEXT per slot, TEXT in UTF-8 with backslash written as \\\\,\n"
    "line feed as \\n, carriage return as \\r and tab as \\t, so every text can be recovered\n"
    "exactly. Exit status 0 on success; otherwise one line on standard error and status 1\n"
    "(2 for a usage error).\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Set from the SIGINT/SIGTERM handler that Watch installs and read by Watch's loop; it is atomic
// because a signal handler writes it while the main flow reads it.
std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

// Prints one line on standard error and hands back the status, so every caller can end with
// `return Fail(...)`; the status is 1 unless a usage error (2) is passed.
int Fail(const wxString& message, int status = kFailed) {
  std::fprintf(stderr, "gxp-panel: %s\n", static_cast<const char*>(message.utf8_str()));
  return status;
}

// Accepts only a value strictly between 0 and 1e7 seconds, so "0", "-1" and "abc" all fail.
// ToCDouble parses with the C locale, so "1.5" reads the same whatever the user's locale.
bool ParseSeconds(const wxString& text, double* seconds) {
  return text.ToCDouble(seconds) && *seconds > 0 && *seconds < 1e7;
}

// Backslash, line feed, carriage return and tab escaped, so one line carries any text.
wxString Escape(const wxString& text) {
  wxString out;
  // Walks the text one character at a time; a backslash is doubled before anything else is
  // escaped, so "a\tb" (with a real tab) prints as a, backslash, t, b and cannot be confused with
  // a literal backslash followed by t.
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    switch ((*it).GetValue()) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += *it;
        break;
    }
  }
  return out;
}

void PrintSlot(unsigned slot, const wxString& text) {
  const wxString escaped = Escape(text);
  // fwrite with an explicit length writes every byte, including any NUL that a "%s" format would
  // stop at.
  const wxScopedCharBuffer utf8 = escaped.utf8_str();  // points into `escaped`
  std::fprintf(stdout, "%u\t", slot);
  std::fwrite(utf8.data(), 1, utf8.length(), stdout);
  std::fputc('\n', stdout);
  // Each line is flushed at once so that a reader of a pipe sees every slot as soon as it is
  // printed, which matters most for watch.
  std::fflush(stdout);
}

std::chrono::steady_clock::time_point After(double seconds) {
  // The seconds are truncated to whole microseconds, so After(0.1) is now plus 100000 µs, and
  // After(0) is simply now.
  return std::chrono::steady_clock::now() +
         std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

struct Arguments {
  wxString hub;
  unsigned workstation = 1;
  wxString command;
  std::vector<wxString> positional;
  double timeout = 2;
  double forSeconds = 0;  // 0: until interrupted
  // Also set when GXP_HUB is non-empty, not only by --hub; Run relies on this flag to choose TCP
  // over NATS.
  bool hubGiven = false;
  bool workstationGiven = false;
};

// Fills `args`; returns 0, or the exit status after printing a message (or the help).
int Parse(int argc, char** argv, Arguments* args) {
  args->hub = EnvironmentValue("GXP_HUB");
  if (args->hub.empty()) args->hub = "127.0.0.1:7700";
  // The default address is applied to `hub`, but `hubGiven` is taken from the environment value
  // itself, so the default alone never counts as a given hub.
  args->hubGiven = !EnvironmentValue("GXP_HUB").empty();
  wxString workstation = EnvironmentValue("GXP_WORKSTATION");
  args->workstationGiven = !workstation.empty();
  if (workstation.empty()) workstation = "1";
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const wxString arg = wxString::FromUTF8(argv[i]);
    // FromUTF8 yields an empty string for invalid UTF-8, so an empty result from a non-empty argv
    // entry means the bytes were not UTF-8, while a genuinely empty argument passes.
    if (arg.empty() && argv[i][0] != '\0') return Fail("arguments must be UTF-8", kUsageError);
    // Once the command is write, or after "--", every argument is positional, so `write 3 5
    // --loud` keeps "--loud" as TEXT; options placed after write are therefore never seen as
    // options.
    const bool verbatim = optionsEnded || args->command == "write";
    if (!verbatim && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      // -1 is not an exit status: it tells Run that help was printed and the program should exit
      // with 0.
      return -1;
    }
    if (!verbatim && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!verbatim && arg.StartsWith("--")) {
      wxString name = arg;
      wxString value;
      // Accepts both "--timeout=3" and "--timeout 3"; in the second form the next argv entry is
      // consumed as the value even if it begins with "--".
      const bool inlineValue = arg.Find('=') != wxNOT_FOUND;
      if (inlineValue) {
        name = arg.BeforeFirst('=');
        value = arg.AfterFirst('=');
      } else if (i + 1 < argc) {
        value = wxString::FromUTF8(argv[++i]);
      } else {
        return Fail(wxString::Format("option %s needs a value", name), kUsageError);
      }
      // --hub and --ws count only before the command, --timeout only after poll and --for only
      // after watch; anything else is an unknown option.
      const bool global = args->command.empty();
      if (global && name == "--hub") {
        args->hub = value;
        args->hubGiven = true;
      } else if (global && name == "--ws") {
        workstation = value;
        args->workstationGiven = true;
      } else if (args->command == "poll" && name == "--timeout") {
        if (!ParseSeconds(value, &args->timeout)) {
          return Fail(wxString::Format("--timeout '%s' is not a number of seconds", value),
                      kUsageError);
        }
      } else if (args->command == "watch" && name == "--for") {
        if (!ParseSeconds(value, &args->forSeconds)) {
          return Fail(wxString::Format("--for '%s' is not a number of seconds", value),
                      kUsageError);
        }
      } else {
        return Fail(wxString::Format("unknown option %s (see --help)", name), kUsageError);
      }
      continue;
    }
    // The first non-option argument is the command and the rest are positional. For example, `--ws
    // 2 poll 4 1 3 --timeout 5` gives workstation "2", command poll, positional {4, 1, 3} and a
    // timeout of 5.
    if (args->command.empty()) {
      args->command = arg;
    } else {
      args->positional.push_back(arg);
    }
  }
  unsigned long number = 0;
  // The workstation is checked only after the loop, so a later --ws replaces an earlier one or the
  // GXP_WORKSTATION value, and 0 is rejected.
  if (!ParseWholeNumber(workstation, &number) || number == 0) {
    return Fail(wxString::Format("workstation '%s' is not a number of 1 or more", workstation),
                kUsageError);
  }
  args->workstation = static_cast<unsigned>(number);
  if (args->command.empty()) return Fail("no command (see --help)", kUsageError);
  return 0;
}

// Reads DEVICE FIRST [LAST] from `args` (the last slot defaults to the first).
bool SlotRange(const std::vector<wxString>& args, unsigned* device, unsigned* first, unsigned* last,
               wxString* error) {
  // For {"4", "7"} the last slot copies the first, giving device 4 with slots 7..7. The device
  // number itself is not range checked.
  if (args.size() < 2 || args.size() > 3) {
    *error = "expected DEVICE FIRST [LAST]";
    return false;
  }
  unsigned long values[3] = {0, 0, 0};
  for (size_t i = 0; i < args.size(); ++i) {
    if (!ParseWholeNumber(args[i], &values[i])) {
      *error = wxString::Format("'%s' is not a number", args[i]);
      return false;
    }
  }
  if (args.size() == 2) values[2] = values[1];
  if (values[1] < 1 || values[2] > HubCore::kSlotCount || values[1] > values[2]) {
    *error = wxString::Format("slots %lu..%lu are not a range within 1..%u", values[1], values[2],
                              HubCore::kSlotCount);
    return false;
  }
  *device = static_cast<unsigned>(values[0]);
  *first = static_cast<unsigned>(values[1]);
  *last = static_cast<unsigned>(values[2]);
  return true;
}

// True when the hub connection was lost: a failed call cannot say so itself.
bool LostHub(PanelInbox* inbox) {
  HubMessage message;
  // Takes with a deadline of now, so it only drains what is already queued; every other message it
  // meets is discarded.
  while (inbox->Take(std::chrono::steady_clock::now(), &message)) {
    if (message.kind == HubMessage::kDisconnected) return true;
  }
  return false;
}

int Write(HubLink* link, PanelInbox* inbox, const std::vector<wxString>& args) {
  unsigned long device = 0, slot = 0;
  if (args.size() != 3) return Fail("write expects DEVICE SLOT TEXT", kUsageError);
  if (!ParseWholeNumber(args[0], &device)) return Fail("DEVICE must be a number", kUsageError);
  if (!ParseWholeNumber(args[1], &slot) || slot < 1 || slot > HubCore::kSlotCount) {
    return Fail(wxString::Format("SLOT must be a number 1..%u", HubCore::kSlotCount), kUsageError);
  }
  HubFrame frame;
  frame.type = HubFrame::kWrite;
  frame.text = args[2];
  std::string bytes;
  wxString error;
  // The encoded bytes are only a check that the text can be framed, before anything is sent; the
  // link is handed the original text.
  if (!frame.Encode(&bytes, &error)) return Fail("the text cannot be sent: " + error);
  // The write goes without waiting; Sync says whether the hub carried it out.
  if (!link->Write(device, slot, args[2]) || !link->Sync()) {
    if (LostHub(inbox)) return Fail("lost the hub");
    return Fail(wxString::Format("the hub refused writing slot %lu of device %lu", slot, device));
  }
  return 0;
}

int Read(HubLink* link, PanelInbox* inbox, const std::vector<wxString>& args) {
  unsigned device, first, last;
  wxString error;
  if (!SlotRange(args, &device, &first, &last, &error)) return Fail(error, kUsageError);
  std::vector<wxString> values;
  // Every slot is read before anything is printed, so a lost connection yields the error alone
  // rather than partial output followed by an error.
  for (unsigned slot = first; slot <= last; ++slot) values.push_back(link->Read(device, slot));
  if (LostHub(inbox)) return Fail("lost the hub");
  for (unsigned slot = first; slot <= last; ++slot) PrintSlot(slot, values[slot - first]);
  return 0;
}

int Poll(HubLink* link, PanelInbox* inbox, unsigned workstation, const Arguments& args) {
  unsigned device, first, last;
  wxString error;
  if (!SlotRange(args.positional, &device, &first, &last, &error)) {
    return Fail(error, kUsageError);
  }
  // The deadline is taken before subscribing, so the timeout bounds the whole exchange and not
  // just the waiting.
  const auto deadline = After(args.timeout);
  // The range is subscribed before the poll is requested, and Sync confirms the hub accepted the
  // poll before any waiting starts.
  link->Subscribe(device, first, last);
  if (!link->Poll(device, first, last, true) || !link->Sync()) {
    return Fail(wxString::Format("the hub refused the poll of device %u", device));
  }
  std::set<unsigned> answered;
  HubMessage message;
  // The loop ends when every slot in the range has an answer or when Take reaches the deadline.
  // For slots 3..5 it needs three distinct slots; repeated answers are printed again but counted
  // once, and a timeout still returns 0.
  while (answered.size() < last - first + 1 && inbox->Take(deadline, &message)) {
    if (message.kind == HubMessage::kDisconnected) return Fail("lost the hub");
    // Only answers for this device addressed to this panel's workstation count; tallies for other
    // workstations are skipped.
    if (message.kind != HubMessage::kSlotChanged || message.device != device ||
        message.workstation != workstation) {
      continue;
    }
    for (const auto& tally : message.tallies) {
      if (tally.slot < first || tally.slot > last) continue;
      PrintSlot(tally.slot, TextOfUtf8(tally.utf8));
      answered.insert(tally.slot);
    }
  }
  return 0;
}

int Watch(HubLink* link, PanelInbox* inbox, const Arguments& args) {
  unsigned long device = 0;
  if (args.positional.size() != 1 || !ParseWholeNumber(args.positional[0], &device)) {
    return Fail("watch expects DEVICE", kUsageError);
  }
  // Handlers are installed only for watch, the one command meant to run until it is interrupted.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Zero means no end, and that can only come from the default, because ParseSeconds rejects an
  // explicit 0.
  const bool forever = args.forSeconds == 0;
  const auto end = After(args.forSeconds);
  link->Subscribe(device, 1, HubCore::kSlotCount);
  if (!link->Sync()) return Fail(LostHub(inbox) ? "lost the hub" : "the hub refused the watch");
  // The subscription is in place once Sync returns: say so, for scripts that wait for it.
  std::fprintf(stderr, "gxp-panel: watching device %lu\n", device);
  std::fflush(stderr);
  HubMessage message;
  while (!g_interrupted && (forever || std::chrono::steady_clock::now() < end)) {
    // Short waits, so an interruption is seen promptly.
    auto wake = After(0.1);
    // Waits are capped at 0.1 s and never pass the end time, so both an interruption and the end
    // of --for are noticed within about a tenth of a second.
    if (!forever && end < wake) wake = end;
    // A false Take is a timeout; the loop goes back to recheck the interrupt flag and the end
    // time.
    if (!inbox->Take(wake, &message)) continue;
    if (message.kind == HubMessage::kDisconnected) return Fail("lost the hub");
    if (message.kind != HubMessage::kSlotChanged || message.device != device) continue;
    // All tallies of the device are printed, with no slot or workstation filter, unlike poll.
    for (const auto& tally : message.tallies) PrintSlot(tally.slot, TextOfUtf8(tally.utf8));
  }
  return 0;
}

int Run(int argc, char** argv) {
  Arguments args;
  const int parsed = Parse(argc, argv, &args);
  // Help was printed, which counts as success.
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;
  const wxString& command = args.command;
  if (command != "write" && command != "read" && command != "poll" && command != "watch") {
    return Fail(wxString::Format("unknown command '%s' (see --help)", command), kUsageError);
  }
  wxString error;
  std::unique_ptr<HubLink> link;
  const wxString nats = EnvironmentValue("GXP_NATS");
  // NATS is used only when GXP_NATS is set and no hub was named by --hub or GXP_HUB; otherwise the
  // TCP address is used.
  if (!nats.empty() && !args.hubGiven) {
    NatsLinkOptions options;
    options.servers = nats;
    options.credentials = EnvironmentValue("GXP_NATS_CREDS");
    options.authority = EnvironmentValue("GXP_NATS_CA");
    options.log = [](const wxString& line) {
      std::fprintf(stderr, "gxp-panel: %s\n", static_cast<const char*>(line.utf8_str()));
    };
    unsigned proven = 0;
    if (!CheckNatsOptions(options, &proven, &error)) return Fail(error);
    // A non-zero `proven` is the workstation that the credentials name; it replaces the default,
    // and a workstation given by --ws or GXP_WORKSTATION must match it.
    if (proven != 0) {
      if (args.workstationGiven && args.workstation != proven) {
        return Fail(
            wxString::Format("workstation %u is not the workstation of the NATS credentials (%u)",
                             args.workstation, proven),
            kUsageError);
      }
      args.workstation = proven;
    }
    options.workstation = args.workstation;
    link = CreateNatsLink(options, &error);
    // The server list takes the place of the hub address so that the Open failure message names
    // what was contacted.
    args.hub = nats;
  } else {
    link = CreateTcpLink(args.hub, &error);
  }
  if (!link) return Fail(error);
  PanelInbox inbox;
  if (!link->Open(&inbox, args.workstation)) {
    return Fail(wxString::Format("hub '%s' did not accept this panel", args.hub));
  }
  int status = 0;
  if (command == "write") {
    status = Write(link.get(), &inbox, args.positional);
  } else if (command == "read") {
    status = Read(link.get(), &inbox, args.positional);
  } else if (command == "poll") {
    status = Poll(link.get(), &inbox, args.workstation, args);
  } else {
    status = Watch(link.get(), &inbox, args);
  }
  // The link is closed whatever status the command returned.
  link->Close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Called before wxInitializer so OpenSSL stays available until the process exits.
  KeepOpenSslUntilExit();
  wxInitializer initializer;
  if (!initializer.IsOk()) return Fail("cannot initialise");
  return Run(argc, argv);
}
