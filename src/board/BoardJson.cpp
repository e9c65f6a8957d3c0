/*
 * Writes a BoardModel as one JSON text: the connection state, then each device with its routers,
 * its regions in label order, and its networks, platforms and switches. JsonString quotes every
 * text from its UTF-8 bytes, so names from outside cannot break the structure. Region and switch
 * details are looked up by the slot or number the labels list, so each label needs a matching
 * entry. At every level a first-element flag decides whether a comma goes before the next entry.
 */
#include "board/BoardJson.h"

#include <cstdio>

namespace {

std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

std::string Number(long long value) { return std::to_string(value); }

}  // namespace

std::string JsonString(const wxString& text) {
  const std::string utf8 = Utf8(text);
  std::string out = "\"";
  // Walks UTF-8 bytes, not characters: bytes from 0x80 up fall to the default branch and are
  // copied unchanged, so a multibyte character arrives whole.
  for (const unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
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
      case '<':
        out += "\\u003c";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string BoardJson(const BoardModel& model) {
  std::string out = "{\"version\":" + Number(model.Version()) +
                    ",\"connected\":" + (model.Connected() ? "true" : "false") +
                    ",\"reason\":" + JsonString(model.ConnectionReason()) + ",\"devices\":[";
  bool firstDevice = true;
  for (const auto& entry : model.Devices()) {
    const BoardDevice& d = entry.second;
    if (!firstDevice) out += ",";
    firstDevice = false;
    // A negative refused count is written as null.
    out += "{\"device\":" + Number(entry.first) +
           ",\"instancesKnown\":" + (d.instancesKnown ? "true" : "false") +
           ",\"instances\":" + JsonString(d.instances) + ",\"txrx\":" + Number(d.txrx) +
           ",\"standbys\":" + Number(d.standbys) + ",\"broken\":" + Number(d.broken) +
           ",\"crashEnabled\":" + (d.crashEnabled ? "true" : "false") +
           ",\"crashTime\":" + JsonString(d.crashTime) +
           ",\"refused\":" + (d.refused < 0 ? std::string("null") : Number(d.refused)) +
           ",\"routers\":[";
    bool firstRouter = true;
    for (const auto& router : d.routers) {
      if (!firstRouter) out += ",";
      firstRouter = false;
      out += "{\"name\":" + JsonString(router.second.name) +
             ",\"connected\":" + (router.second.connected ? "true" : "false") + "}";
    }
    out += "],\"regions\":[";
    bool first = true;
    for (const auto& label : d.labels.regions) {
      // Each labelled slot must have a region: at() throws std::out_of_range otherwise.
      const BoardRegion& region = d.regions.at(label.slot);
      if (!first) out += ",";
      first = false;
      out += "{\"slot\":" + Number(label.slot) + ",\"name\":" + JsonString(label.name) +
             ",\"alive\":" + JsonString(region.alive) + ",\"state\":" + JsonString(region.state) +
             "}";
    }
    out += "],\"networks\":[";
    bool firstNetwork = true;
    for (const auto& network : d.labels.networks) {
      if (!firstNetwork) out += ",";
      firstNetwork = false;
      out += "{\"id\":" + Number(network.id) + ",\"name\":" + JsonString(network.name) +
             ",\"platforms\":[";
      bool firstPlatform = true;
      for (const auto& platform : network.platforms) {
        if (!firstPlatform) out += ",";
        firstPlatform = false;
        out += "{\"name\":" + JsonString(platform.name) + ",\"switches\":[";
        bool firstSwitch = true;
        for (const auto& label : platform.switches) {
          // Each labelled switch number likewise needs an entry in switches, or at() throws.
          const BoardSwitch& s = d.switches.at(label.number);
          if (!firstSwitch) out += ",";
          firstSwitch = false;
          out += "{\"number\":" + Number(label.number) + ",\"id\":" + JsonString(label.id) +
                 ",\"seen\":" + (s.seen ? "true" : "false") + ",\"state\":" + Number(s.state) +
                 ",\"stateName\":" + JsonString(BoardModel::StateName(s.state)) +
                 ",\"source\":" + Number(s.current) +
                 ",\"sourceName\":" + JsonString(BoardModel::SourceName(d, s.current)) +
                 ",\"next\":" + Number(s.next) +
                 ",\"nextName\":" + JsonString(BoardModel::SourceName(d, s.next)) +
                 ",\"offeredBy\":" + Number(s.offeredBy) +
                 ",\"offeredByName\":" + JsonString(model.WorkstationName(s.offeredBy)) +
                 ",\"requestedBy\":" + Number(s.requestedBy) +
                 ",\"requestedByName\":" + JsonString(model.WorkstationName(s.requestedBy)) + "}";
        }
        out += "]}";
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]}";
}
