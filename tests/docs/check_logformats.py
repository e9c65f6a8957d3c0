#!/usr/bin/env python3
"""The log-format finder (logformats.py) on a table of the ways the code logs: each snippet must
give exactly the formats shown, so a catalogue check that passes is not a finder that went
blind. Add a row when a new way of logging appears.

Usage: check_logformats.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logformats  # noqa: E402

# (snippet in src/, expected (tag, format) pairs)
CASES = [
    ('log_->AddLog("Router \'%s\' loaded", name);', [("", "Router '%s' loaded")]),
    ('log_.AddLog("--Application start--");', [("", "--Application start--")]),
    ('log_->AddLog(removed ? "Removed \'%s\'"\n : "Unable to remove \'%s\'", path);',
     [("", "Removed '%s'"), ("", "Unable to remove '%s'")]),
    ('ksLog::Get()->Log("QTR", "CancelSwitches");', [("QTR", "CancelSwitches")]),
    ('ksLog::Get()->Log("NetworkManager",\n wxString::Format("Duplicate switch slot %u", s));',
     [("NetworkManager", "Duplicate switch slot %u")]),
    ('Log("Network Manager", "Snatcback timeout on switch %u", n);',
     [("Network Manager", "Snatcback timeout on switch %u")]),
    ('Log("QTR-ERROR", "Workstation %03u attempted "\n "to OFFER switch %03u", w, s);',
     [("QTR-ERROR", "Workstation %03u attempted to OFFER switch %03u")]),
    ('void Report(const wxString& m) { ksLog::Get()->Log("NetworkManager", m); }\n'
     'void F() { Report(wxString::Format("Duplicate network id %u", id)); }',
     [("", "Duplicate network id %u")]),
    ('Report(log, "Duplicate source number %u", number);', [("", "Duplicate source number %u")]),
    ('const wxString message = wxString::Format("Switch %d is excluded", n);\n'
     'ksLog::Get()->Log("Switch", message);', [("Switch", "Switch %d is excluded")]),
    ('constexpr char kTag[] = "Regions";\nvoid F() {\n'
     'ksLog::Get()->Log(kTag, region.name + " responding again"); }',
     [("Regions", "%s responding again")]),
    ('log_(wxString::Format("Refused %s from workstation %u: %s", what, w, why));',
     [("", "Refused %s from workstation %u: %s")]),
    ('server_->Log(wxString::Format("Closed connection from %s: %s", who, reason));',
     [("", "Closed connection from %s: %s")]),
    ('Log("refused from the provider: " + reason);', [("", "refused from the provider: %s")]),
    ('ListenerLog(wxString::Format("%zu messages wait", n));', [("", "%zu messages wait")]),
    ('box_(_("Varnox - Error"), _("Command line parameter must be a device."), kError);',
     [("Varnox - Error", "Command line parameter must be a device.")]),
    ('problems->push_back(wxString::Format("Setting %s of %s is wrong", key, path));',
     [("", "Setting %s of %s is wrong")]),
    ('std::fprintf(stderr, "No display: running headless\\n");',
     [("", "No display: running headless\n")]),
    ('std::fprintf(stderr, "%s\\n", line.utf8_str());', []),
    ('void Log(const wxString& line) { if (log_) log_(line); }', []),
    ('label = wxString::Format("%u TxRx instances", n);', []),
    # A new helper is a route of its own, whatever its name.
    ('void Warn(const wxString& text) { ksLog::Get()->Log("Shell", text); }\n'
     'void F() { Warn("The state file is damaged"); }',
     [("", "The state file is damaged")]),
    ('template <typename... Args>\n'
     'void Fault(LogBook* log, const wxString& format, Args... args) {\n'
     '  if (log) log->AddLog(format, args...);\n}\n'
     'void F() { Fault(log_, "Line %d, column %d: not well-formed", 3, 4); }',
     [("", "Line %d, column %d: not well-formed")]),
    # A function that logs a value of its own is no helper: its callers log nothing.
    ('int Run(int argc) { wxString error; if (!Go(&error)) return Fail(error); return 0; }\n'
     'int main(int argc, char** argv) { return Run(argc); }', []),
]

# In LogFile.cpp, error texts are logged.
ERROR_CASES = [
    ('*error = wxString::Format("Cannot open log file \'%s\': %s", path, why);',
     [("", "Cannot open log file '%s': %s")]),
]

# In tools/, Fail(...) writes a line.
TOOL_CASES = [
    ('return Fail(wxString::Format("unknown command \'%s\' (see --help)", c), kUsageError);',
     [("", "unknown command '%s' (see --help)")]),
    ('if (!ok) return Fail("lost the hub");', [("", "lost the hub")]),
]


def run(cases, name, in_tools):
    failures = []
    folder_name = "tools" if in_tools else "src"
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, folder_name))
        path = os.path.join(root, folder_name, name)
        for snippet, expected in cases:
            with open(path, "w", encoding="utf-8") as f:
                f.write(snippet + "\n")
            got = [(tag, fmt) for tag, fmt, _ in logformats.extract(root, (folder_name,))]
            if got != expected:
                failures.append("%r\n  gives %r\n  not   %r" % (snippet, got, expected))
    return failures


def main():
    failures = run(CASES, "Example.cpp", False)
    failures += run(ERROR_CASES, "LogFile.cpp", False)
    failures += run(TOOL_CASES, "main.cpp", True)
    print("%d snippets" % (len(CASES) + len(ERROR_CASES) + len(TOOL_CASES)))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
