/*
 * Implements GXPClient without any connection. Every call except the plain getters and
 * DatabaseGetName appends a Call to `calls`, and its answer comes from a public field. A test sets
 * the fields, runs the code under test, and then inspects the calls through CallsNamed and
 * Tallies. Name database 0 lives in `names`: DatabaseSetName writes it and both getters read it,
 * so a set followed by a get returns the new name.
 */
#include "support/FakeGXPClient.h"

std::vector<FakeGXPClient::Call> FakeGXPClient::CallsNamed(const wxString& name) const {
  std::vector<Call> out;
  for (const Call& call : calls) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

std::vector<std::pair<unsigned, wxString>> FakeGXPClient::Tallies() const {
  std::vector<std::pair<unsigned, wxString>> out;
  // Only direct SendInfoTally calls count; tallies added to a transaction with
  // AddInfoTallyToTransaction are not included.
  for (const Call& call : CallsNamed("SendInfoTally")) out.emplace_back(call.slot, call.text);
  return out;
}

// All arguments are ignored; the answer is connectResult.
unsigned FakeGXPClient::Connect(bool, wxEvtHandler*, unsigned, bool) {
  Record({"Connect"});
  return connectResult;
}

int FakeGXPClient::RegisterDevice(wxEvtHandler*, unsigned device, bool) {
  Record({"RegisterDevice", device});
  return registerResult;
}

bool FakeGXPClient::Register(wxEvtHandler*, unsigned device, unsigned first, unsigned last, bool) {
  Record({"Register", device, first, last});
  return true;
}

bool FakeGXPClient::Unregister(wxEvtHandler*, unsigned device, unsigned first, unsigned last) {
  Record({"Unregister", device, first, last});
  return true;
}

bool FakeGXPClient::InfoPoll(unsigned device, unsigned first, unsigned last, unsigned ws, bool) {
  // The range is stored as slot = first and last = last, with empty text.
  Record({"InfoPoll", device, first, last, "", ws});
  return true;
}

bool FakeGXPClient::InfoQuery(unsigned device, unsigned first, unsigned last, unsigned ws, bool) {
  Record({"InfoQuery", device, first, last, "", ws});
  return true;
}

bool FakeGXPClient::SetDriverMode(unsigned device, int mode) {
  // A negative mode is stored as its unsigned value. The driverMode field is not changed, so
  // GetDriverMode keeps its set answer.
  Record({"SetDriverMode", device, static_cast<unsigned>(mode)});
  return true;
}

bool FakeGXPClient::SendInfoTally(unsigned device, unsigned slot, const wxString& text, unsigned ws,
                                  bool, bool) {
  Record({"SendInfoTally", device, slot, 0, text, ws});
  return true;
}

bool FakeGXPClient::InfoWrite(unsigned device, unsigned slot, const wxString& text, bool) {
  Record({"InfoWrite", device, slot, 0, text});
  return true;
}

bool FakeGXPClient::StartQueryTallyTransaction(unsigned device, unsigned ws) {
  Record({"StartQueryTallyTransaction", device, 0, 0, "", ws});
  return true;
}

bool FakeGXPClient::AddInfoTallyToTransaction(unsigned device, unsigned slot, const wxString& text,
                                              unsigned ws) {
  Record({"AddInfoTallyToTransaction", device, slot, 0, text, ws});
  return true;
}

bool FakeGXPClient::SendQueryTallyTransaction(unsigned device, unsigned ws) {
  Record({"SendQueryTallyTransaction", device, 0, 0, "", ws});
  return true;
}

// Not recorded. Databases other than 0 and unknown indexes answer an empty string.
wxString FakeGXPClient::DatabaseGetName(unsigned, unsigned database, unsigned index) {
  if (database != 0) return wxString();
  const auto found = names.find(index);
  return found == names.end() ? wxString() : found->second;
}

bool FakeGXPClient::DatabaseGetNames(unsigned device, unsigned database,
                                     std::map<unsigned, wxString>* out) {
  // The database number goes into the `last` field of the Call.
  Record({"DatabaseGetNames", device, 0, database});
  // The map is cleared first, so a false answer leaves it empty, and databases other than 0 answer
  // true with an empty map.
  out->clear();
  if (!bulkNames) return false;
  if (database == 0) *out = names;
  return true;
}

bool FakeGXPClient::DatabaseSetName(unsigned device, unsigned database, unsigned index,
                                    const wxString& name, bool) {
  // The index is stored in `slot`, the database in `last` and the name in `text`. Only database 0
  // is stored, and a repeated index overwrites the earlier name.
  Record({"DatabaseSetName", device, index, database, name});
  if (database == 0) names[index] = name;
  return true;
}
