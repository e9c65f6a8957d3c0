/*
 * Reads and writes one device's TxRx lease cell in the JetStream key-value bucket. Read fetches
 * the key's value and revision, decodes the value and fills a LeaseCell; a missing key gives a
 * default cell, and an undecodable one gives an ownerless cell flagged unreadable. Write publishes
 * the encoded lease to the key's subject with a last-sequence expectation, so it succeeds only
 * while the cell still has the revision the caller saw.
 */
#include "nats/LeaseBucket.h"

#include <string>

#include "base/LogText.h"
#include "nats/NatsStore.h"

namespace {

// What a cell holds, for a log line: at most 64 bytes, as UTF-8 where it is.
wxString ShownBytes(const std::string& value) {
  // The cut at 64 bytes may split a multibyte character; FromUTF8 then gives an empty string, and
  // the bytes are shown as 8-bit data instead.
  const std::string head = value.substr(0, 64);
  const wxString text = wxString::FromUTF8(head.data(), head.size());
  return text.empty() && !head.empty() ? wxString::From8BitData(head.data(), head.size()) : text;
}

}  // namespace

LeaseStore::Result LeaseBucket::Read(unsigned device, LeaseCell* cell) {
  std::string value;
  uint64_t revision = 0;
  const natsStatus status = NatsStore::GetKey(js_, nats_wire::LeaseKey(device), &value, &revision);
  // A missing key is a finished read that answers a default cell; only other errors make the store
  // unavailable.
  if (status == NATS_NOT_FOUND) {
    *cell = LeaseCell();
    return kDone;
  }
  if (status != NATS_OK) return kUnavailable;
  nats_wire::LeaseText text;
  wxString error;
  const bool valid = nats_wire::DecodeLease(value.data(), value.size(), &text, &error);
  cell->exists = true;
  cell->revision = revision;
  cell->unreadable = !valid;
  if (!valid) {
    // Nobody's: the election writes a good one over it by compare-and-set.
    Log(
        wxString::Format("The TxRx lease of device %u is unreadable (%s: '%s'): it is taken as "
                         "nobody's and replaced",
                         device, error, EscapeForLog(ShownBytes(value))));
    text = nats_wire::LeaseText();
  }
  cell->owner = text.owner;
  // A lease without its own epoch takes the cell's revision as its term: a cell at revision 7
  // whose text carries epoch 0 reads as epoch 7.
  cell->epoch = text.epoch != 0 ? text.epoch : cell->revision;
  return kDone;
}

LeaseStore::Result LeaseBucket::Write(unsigned device, const nats_wire::LeaseText& lease,
                                      uint64_t expected, uint64_t* revision) {
  const std::string subject = NatsStore::KeySubject(nats_wire::LeaseKey(device));
  const std::string data = nats_wire::EncodeLease(lease);
  jsPubOptions opts;
  jsPubOptions_Init(&opts);
  opts.MaxWait = kNatsRequestTimeoutMs;
  // Zero means the caller saw no cell, so the write succeeds only if the subject holds no message
  // yet; otherwise only if its last message is still revision `expected`.
  if (expected == 0) {
    opts.ExpectNoMessage = true;
  } else {
    opts.ExpectLastSubjectSeq = expected;
  }
  jsPubAck* ack = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus status = js_Publish(&ack, js_, subject.c_str(), data.data(),
                                       static_cast<int>(data.size()), &opts, &code);
  if (status == NATS_OK) {
    *revision = ack->Sequence;
    jsPubAck_Destroy(ack);
    return kDone;
  }
  if (code == JSStreamWrongLastSequenceErr) return kConflict;
  if (status == NATS_NOT_PERMITTED) {
    Log(wxString::Format("The TxRx lease of device %u may not be written by this workstation",
                         device));
  }
  return kUnavailable;
}
