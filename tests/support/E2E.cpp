/*
 * Starts the station's programs as child processes for end-to-end tests and reads their results
 * back. E2EHub starts gxp-hub on port 0 and learns its real address from its standard output.
 * E2EVarnox starts a headless varnox whose HOME and log point into its own test folder. RunPanel
 * and RunPanelWith run one gxp-panel command to its end and keep its status and output, which
 * PanelLines turns into (slot, text) pairs. WaitUntil polls any condition, and CopyExampleConfig
 * fills a folder with the example configuration and a chosen snatchback window.
 */
#include "support/E2E.h"

#include <wx/ffile.h>
#include <wx/filefn.h>

#include <regex>
#include <sstream>
#include <thread>

// When the build defines VARNOX_SOURCE_DIR the path is absolute; otherwise it is relative to the
// working directory of the test run.
std::string ExampleConfig() {
#ifdef VARNOX_SOURCE_DIR
  return std::string(VARNOX_SOURCE_DIR) + "/examples/config";
#else
  return "examples/config";
#endif
}

E2EHub::E2EHub() {
  // Port 0 lets the hub choose its port, so the address is only known from what the hub prints.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      BuiltProgram("gxp-hub"), "--listen", "127.0.0.1:0", "--config-path", ExampleConfig()});
  // On timeout or early exit, address_ stays empty, and Address() reports a hub that did not
  // start.
  if (!process_->WaitForOutput("gxp-hub listening on ")) return;
  std::smatch match;
  const std::string out = process_->Stdout();
  if (std::regex_search(out, match, std::regex("listening on (\\S+)"))) address_ = match[1];
}

E2EVarnox::E2EVarnox(const std::string& hub, unsigned workstation, unsigned device,
                     const std::string& configPath,
                     const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> settings = {
      {"HOME", home_.Path().ToStdString()},
      {"GXP_HUB", hub},
      {"GXP_WORKSTATION", std::to_string(workstation)},
      {"GXP_CONFIG_PATH", configPath.empty() ? ExampleConfig() : configPath},
      {"GXP_LOG_PATH", home_.File("log").ToStdString()}};
  // Assignment rather than insert, so an entry in `environment` replaces the default of the same
  // name above.
  for (const auto& [name, value] : environment) settings[name] = value;
  // Startup is not awaited here; callers use WaitFor or Process().
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{BuiltProgram("varnox"), "--headless", std::to_string(device)},
      settings);
}

std::vector<std::pair<unsigned, std::string>> PanelLines(const std::string& output) {
  std::vector<std::pair<unsigned, std::string>> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    // Lines without a tab, such as blank lines, are skipped.
    if (tab == std::string::npos) continue;
    std::string text;
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        text += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
      } else {
        text += line[i];
      }
    }
    // std::stoul reads only the leading digits, so "12x<TAB>A" gives slot 12. A part with no
    // digits throws std::invalid_argument out of PanelLines.
    lines.emplace_back(static_cast<unsigned>(std::stoul(line.substr(0, tab))), text);
  }
  return lines;
}

std::vector<std::pair<unsigned, std::string>> PanelResult::Lines() const { return PanelLines(out); }

PanelResult RunPanel(const std::string& hub, unsigned workstation,
                     const std::vector<std::string>& args) {
  // RunPanel passes hub and workstation as flags and adds nothing to the environment.
  std::vector<std::string> all = {"--hub", hub, "--ws", std::to_string(workstation)};
  all.insert(all.end(), args.begin(), args.end());
  return RunPanelWith({}, all);
}

PanelResult RunPanelWith(const std::map<std::string, std::string>& settings,
                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BuiltProgram("gxp-panel")};
  argv.insert(argv.end(), args.begin(), args.end());
  // The process is local, so it is stopped when this returns even if the wait timed out.
  ChildProcess panel(argv, settings);
  PanelResult result;
  // On timeout status is -1, and the output written so far is still collected.
  result.status = panel.Wait(std::chrono::seconds(15));
  result.out = panel.Stdout();
  result.err = panel.Stderr();
  return result;
}

std::unique_ptr<ChildProcess> StartWatch(const std::string& hub, unsigned device) {
  auto watch = std::make_unique<ChildProcess>(std::vector<std::string>{
      BuiltProgram("gxp-panel"), "--hub", hub, "--ws", "99", "watch", std::to_string(device)});
  // The watch is returned whether or not it reported its subscription in time.
  watch->WaitForError("gxp-panel: watching device");
  return watch;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition met during the final sleep still counts, and
  // a zero timeout still checks once.
  return done();
}

void CopyExampleConfig(const TestFolder& folder, const std::string& snatchback) {
  for (const char* name : {"dev_012.ini", "installation.xml"}) {
    wxCopyFile(wxString(ExampleConfig()) + "/" + name, folder.File(name));
  }
  wxString text;
  wxFFile(wxString(ExampleConfig()) + "/varnox_012.xml").ReadAll(&text, wxConvUTF8);
  // A plain text replacement of the exact attribute snatchback="10000". Any other value in the
  // example file is left unchanged.
  text.Replace("snatchback=\"10000\"", "snatchback=\"" + snatchback + "\"");
  folder.Write("varnox_012.xml", text);
}
