// The TxRx lease cells of the devices, kept in the key-value bucket: what DriverElection reads
// and swaps by compare-and-set. Called on whichever thread runs the election's step; it waits
// for the broker up to kNatsRequestTimeoutMs.
#pragma once

#include <nats/nats.h>
#include <wx/string.h>

#include <functional>
#include <utility>

#include "nats/DriverElection.h"

class LeaseBucket : public LeaseStore {
 public:
  // `js` (not owned) outlives the bucket; `log` takes its lines, on any thread.
  LeaseBucket(jsCtx* js, std::function<void(const wxString&)> log)
      : js_(js), log_(std::move(log)) {}

  // An unreadable cell is read as nobody's (and logged), so the election writes a good one over
  // it.
  Result Read(unsigned device, LeaseCell* cell) override;
  Result Write(unsigned device, const nats_wire::LeaseText& lease, uint64_t expected,
               uint64_t* revision) override;

 private:
  void Log(const wxString& line) const {
    if (log_) log_(line);
  }

  jsCtx* js_;
  std::function<void(const wxString&)> log_;
};
