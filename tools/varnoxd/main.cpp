// varnoxd: the driver without a window, for servers. The headless application of `varnox
// --headless` (the same command line, settings, signals and log lines) in a program that links
// wxBase and wxXML only, so it needs no GTK or X libraries. Its per-user settings are varnox's.
#include "shell/HeadlessApp.h"

int main(int argc, char** argv) { return HeadlessApp::Run(argc, argv, "varnox"); }
