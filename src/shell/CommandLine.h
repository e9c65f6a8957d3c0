// The command line shared by the window and headless applications: "Device", "r"/"reset" and
// our own "--headless".
#pragma once

#include <wx/string.h>

class wxCmdLineParser;

void DeclareCommandLine(wxCmdLineParser& parser);
// Base 10; a text that is not a number gives 0.
unsigned ParseDevice(const wxString& text);
bool IsValidDevice(unsigned device);
// The device of a parsed command line; with the reset switch, rewrites that device's layout
// defaults for `appName` first.
unsigned ApplyCommandLine(const wxCmdLineParser& parser, const wxString& appName);
