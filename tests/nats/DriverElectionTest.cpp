// The TxRx election among a device's drivers, on a simulated clock: heartbeats reach every
// listening driver at once, and one compare-and-set store stands in for the replicated cell.
// The drivers act either every tick, or as the link's worker does, only when their NextDue
// comes (brought forward by a heartbeat they hear); the rules must hold either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "nats/DriverElection.h"
#include "support/WxPrinters.h"

namespace {

constexpr unsigned kDevice = 12;
constexpr int64_t kTick = 20;

class FakeStore : public LeaseStore {
 public:
  Result Read(unsigned, LeaseCell* cell) override {
    if (!available) return kUnavailable;
    *cell = cell_;
    return kDone;
  }
  Result Write(unsigned, const nats_wire::LeaseText& lease, uint64_t expected,
               uint64_t* revision) override {
    if (!available) return kUnavailable;
    if ((cell_.exists ? cell_.revision : 0) != expected) return kConflict;
    *revision = ++lastRevision_;
    cell_.exists = true;
    cell_.unreadable = false;
    cell_.owner = lease.owner;
    cell_.epoch = lease.epoch != 0 ? lease.epoch : *revision;
    cell_.revision = *revision;
    return kDone;
  }
  const LeaseCell& Cell() const { return cell_; }
  // Someone with the right to write the cell wrote something that is not a lease.
  void Spoil() {
    cell_.exists = true;
    cell_.unreadable = true;
    cell_.owner = 0;
    cell_.revision = ++lastRevision_;
    cell_.epoch = cell_.revision;
  }

  bool available = true;

 private:
  LeaseCell cell_;
  uint64_t lastRevision_ = 0;
};

// One driver process: it beats and acts only while running; a stopped process neither sends
// nor hears; a driver that is not heard (its node is away) still hears nothing either.
struct Driver {
  Driver(unsigned workstation, int64_t stamp, uint64_t nonce)
      : workstation(workstation), election(workstation, nonce, stamp) {}
  unsigned workstation;
  DriverElection election;
  bool running = true;
  bool connected = true;
  int64_t due = 0;  // when it acts next, paced by NextDue
  int turns = 0;    // how often it acted
};

enum class Pace { kEveryTick, kWhenDue };

class Station {
 public:
  explicit Station(Pace pace = Pace::kEveryTick) : pace_(pace) {}

  Driver& Add(unsigned workstation) {
    drivers_.push_back(std::make_unique<Driver>(workstation, now_, drivers_.size() + 1));
    return *drivers_.back();
  }

  // Registers `driver` as the link does: read the cell, listen, take the lease when it is
  // free or its owner silent, start.
  void Register(Driver& driver) {
    LeaseCell cell;
    ASSERT_EQ(LeaseStore::kDone, store.Read(kDevice, &cell));
    if (cell.exists) {
      listening_ = &driver;
      Run(DriverElection::kListenMs);
      listening_ = nullptr;
    }
    if (driver.election.ShouldTakeAtStart(cell, now_)) {
      LeaseCell after;
      const auto result =
          SwapLease(&store, kDevice, LeaseExpectation::Of(cell), driver.workstation, false, &after);
      driver.election.OnPerformed(result, after, now_);
    } else {
      driver.election.OnCell(cell, now_);
    }
    driver.election.Start(now_);
    driver.due = driver.election.NextDue(now_);
  }

  // Advances the clock tick by tick, or to the next time a driver is due; after every step at
  // most one driver may send as TxRx.
  void Run(int64_t ms) {
    for (int64_t end = now_ + ms; now_ < end;) {
      now_ = pace_ == Pace::kEveryTick ? now_ + kTick : std::min(end, std::max(now_ + 1, NextDue()));
      Tick();
      EXPECT_LE(Senders(), 1) << "at " << now_;
    }
  }

  // Runs until `done` holds; the time it took, or -1 after `limit`.
  template <typename Done>
  int64_t RunUntil(Done done, int64_t limit = 10000) {
    const int64_t start = now_;
    while (!done()) {
      if (now_ - start > limit) return -1;
      Run(kTick);
    }
    return now_ - start;
  }

  int Senders() {
    int senders = 0;
    for (auto& driver : drivers_) {
      if (driver->running && driver->election.MaySend(now_)) ++senders;
    }
    return senders;
  }

  // What a stopped process's own last heartbeat says when it arrives late.
  nats_wire::DriverBeat StaleEcho(Driver& driver, int64_t sent) {
    nats_wire::DriverBeat beat = driver.election.MakeBeat(false, sent);
    return beat;
  }

  int64_t Now() const { return now_; }
  FakeStore store;

 private:
  int64_t NextDue() const {
    int64_t due = DriverElection::kNever;
    for (const auto& driver : drivers_) {
      if (driver->running && driver->election.Started()) due = std::min(due, driver->due);
    }
    return due;
  }

  void Deliver(const nats_wire::DriverBeat& beat) {
    for (auto& driver : drivers_) {
      if (driver->running && driver->connected &&
          (driver->election.Started() || driver.get() == listening_)) {
        driver->election.OnBeat(beat, now_);
        if (driver->election.Started()) {
          driver->due = std::min(driver->due, driver->election.NextDue(now_));
        }
      }
    }
  }

  void Tick() {
    for (auto& driver : drivers_) {
      if (!driver->running || !driver->election.Started()) continue;
      if (pace_ == Pace::kWhenDue && driver->due > now_) continue;
      ++driver->turns;
      Act(*driver);
      driver->due = driver->election.NextDue(now_);
    }
  }

  // A driver's turn: its beat when due, then the election's step.
  void Act(Driver& driver) {
    if (driver.election.BeatDue(now_)) {
      const nats_wire::DriverBeat beat = driver.election.MakeBeat(false, now_);
      if (driver.connected) Deliver(beat);
    }
    LeaseCell seen, after;
    const auto step = driver.election.Next(now_, &seen);
    if (step == DriverElection::Step::kNothing) return;
    const auto result =
        driver.connected
            ? DriverElection::Perform(&store, kDevice, driver.workstation, step, seen, &after)
            : LeaseStore::kUnavailable;  // a driver whose node is away reaches no store
    driver.election.OnPerformed(result, after, now_, step);
  }

  const Pace pace_;
  int64_t now_ = 1000000;
  std::vector<std::unique_ptr<Driver>> drivers_;
  Driver* listening_ = nullptr;
};

// A TxRx (101) and its standby (102), registered in that order and settled.
struct Pair {
  explicit Pair(Pace pace = Pace::kEveryTick) : station(pace) {
    station.Register(first);
    station.Run(100);
    station.Register(second);
    station.Run(500);
  }
  Station station;
  Driver& first = station.Add(101);
  Driver& second = station.Add(102);
};

class DriverElectionTest : public testing::TestWithParam<Pace> {
 protected:
  Pair pair_{GetParam()};
  Station& station_ = pair_.station;
  Driver& first_ = pair_.first;
  Driver& second_ = pair_.second;
};

TEST_P(DriverElectionTest, FirstRegisteredIsTxRxTheOtherStandsBy) {
  EXPECT_TRUE(first_.election.IsTxRx());
  EXPECT_FALSE(second_.election.IsTxRx());
  EXPECT_EQ(101u, station_.store.Cell().owner);
  EXPECT_EQ("101T,102R", first_.election.Instances(station_.Now()));
  EXPECT_EQ("101T,102R", second_.election.Instances(station_.Now()));
  // A steady pair stays as it is.
  station_.Run(5000);
  EXPECT_TRUE(first_.election.IsTxRx());
  EXPECT_EQ(1, station_.Senders());
}

TEST_P(DriverElectionTest, DeadTxRxIsReplacedWithinTwoSecondsInALaterTerm) {
  const uint64_t term = station_.store.Cell().epoch;
  first_.running = false;
  const int64_t took = station_.RunUntil([&] { return second_.election.IsTxRx(); });
  EXPECT_GE(took, DriverElection::kSilentMs - DriverElection::kBeatMs);
  // As soon as the silence is long enough, not at the standby's next beat.
  EXPECT_LE(took, DriverElection::kSilentMs + kTick);
  EXPECT_GT(station_.store.Cell().epoch, term);
  EXPECT_EQ(102u, station_.store.Cell().owner);
  station_.Run(DriverElection::kGoneMs);
  EXPECT_EQ("102T", second_.election.Instances(station_.Now()));
}

TEST_P(DriverElectionTest, StoppedTxRxResumesAsStandbyAndNeverSendsMeanwhile) {
  const int64_t stopped = station_.Now();
  first_.running = false;
  ASSERT_GT(station_.RunUntil([&] { return second_.election.IsTxRx(); }), 0);
  station_.Run(1000);
  first_.running = true;
  // Its own last beat, sent before it stopped, arrives only now: it proves nothing.
  first_.election.OnBeat(station_.StaleEcho(first_, stopped), station_.Now());
  EXPECT_TRUE(first_.election.IsTxRx());  // it has not heard of the new term yet
  EXPECT_FALSE(first_.election.MaySend(station_.Now()));
  station_.Run(3 * DriverElection::kBeatMs);
  EXPECT_FALSE(first_.election.IsTxRx());
  EXPECT_TRUE(second_.election.IsTxRx());
  EXPECT_EQ("101R,102T", second_.election.Instances(station_.Now()));
}

TEST_P(DriverElectionTest, BusyStoreReplacesNoLivingTxRx) {
  // The store elects a new leader for seconds; the heartbeats carry on.
  station_.store.available = false;
  station_.Run(8000);
  station_.store.available = true;
  station_.Run(3000);
  EXPECT_TRUE(first_.election.IsTxRx());
  EXPECT_TRUE(first_.election.MaySend(station_.Now()));
  EXPECT_FALSE(second_.election.IsTxRx());
}

TEST_P(DriverElectionTest, StandbyThatLostItsOwnNodeDoesNotTakeOver) {
  second_.connected = false;
  station_.Run(3000);
  second_.connected = true;
  station_.Run(3000);
  EXPECT_TRUE(first_.election.IsTxRx());
  EXPECT_FALSE(second_.election.IsTxRx());
}

TEST_P(DriverElectionTest, TxRxThatLostItsNodeConfirmsOrStepsDown) {
  // Its node is away long enough for the standby to take over.
  first_.connected = false;
  ASSERT_GT(station_.RunUntil([&] { return second_.election.IsTxRx(); }), 0);
  EXPECT_FALSE(first_.election.MaySend(station_.Now()));
  first_.connected = true;
  station_.Run(2 * DriverElection::kBeatMs);
  EXPECT_FALSE(first_.election.IsTxRx());

  // Away only briefly, with the store busy: it holds back until the store confirms its lease.
  station_.Run(2000);
  station_.store.available = false;
  second_.connected = false;
  station_.Run(DriverElection::kSuspectMs + 2 * kTick);
  second_.connected = true;
  EXPECT_FALSE(second_.election.MaySend(station_.Now()));
  station_.Run(1000);
  EXPECT_FALSE(second_.election.MaySend(station_.Now()));
  station_.store.available = true;
  station_.Run(2 * kTick);
  EXPECT_TRUE(second_.election.MaySend(station_.Now()));
  EXPECT_FALSE(first_.election.IsTxRx());
}

TEST(DriverElectionPaceTest, SettledDriversActOnlyForTheirBeatsAndChecks) {
  Pair pair(Pace::kWhenDue);
  const int firstBefore = pair.first.turns, secondBefore = pair.second.turns;
  pair.station.Run(10000);
  // Ten seconds: fifty beats each, and ten lease checks of the TxRx (the standby's beats heard
  // bring nothing forward).
  EXPECT_LE(pair.first.turns - firstBefore, 60 + 2);
  EXPECT_LE(pair.second.turns - secondBefore, 50 + 2);
  EXPECT_TRUE(pair.first.election.MaySend(pair.station.Now()));
  EXPECT_FALSE(pair.second.election.IsTxRx());
}

INSTANTIATE_TEST_SUITE_P(Paces, DriverElectionTest,
                         testing::Values(Pace::kEveryTick, Pace::kWhenDue),
                         [](const testing::TestParamInfo<Pace>& info) {
                           return info.param == Pace::kEveryTick ? "EveryTick" : "WhenDue";
                         });

// An unreadable lease is nobody's: whoever should be TxRx writes a good one over it, and the
// device is never left without a TxRx.
TEST(DriverElectionLeaseTest, UnreadableLeaseIsReplacedNotObeyed) {
  struct Case {
    const char* what;
    bool txrxRunning;
    unsigned owner;  // who holds the lease in the end
  };
  for (const Case& row :
       {Case{"beside a living TxRx", true, 101}, Case{"after the TxRx stopped", false, 102}}) {
    SCOPED_TRACE(row.what);
    Pair pair;
    Station& station = pair.station;
    pair.first.running = row.txrxRunning;
    const uint64_t spoiled = station.store.Cell().revision + 1;
    station.store.Spoil();
    ASSERT_GT(station.RunUntil(
                  [&] { return !station.store.Cell().unreadable && station.Senders() == 1; }, 3000),
              0);
    EXPECT_EQ(row.owner, station.store.Cell().owner);
    EXPECT_GT(station.store.Cell().epoch, spoiled);
    // And it stays so.
    station.Run(3000);
    EXPECT_EQ(1, station.Senders());
    EXPECT_EQ(row.owner, station.store.Cell().owner);
  }
}

TEST(DriverElectionLeaseTest, UnreadableLeaseAtStartIsTakenUnlessItsOwnerIsHeard) {
  Station station;
  station.store.Spoil();
  Driver& first = station.Add(101);
  station.Register(first);
  EXPECT_TRUE(first.election.IsTxRx());
  EXPECT_FALSE(station.store.Cell().unreadable);
  station.Run(500);
  station.store.Spoil();
  Driver& second = station.Add(102);
  station.Register(second);
  EXPECT_FALSE(second.election.IsTxRx());
  station.Run(3000);
  EXPECT_TRUE(first.election.IsTxRx());
  EXPECT_EQ(101u, station.store.Cell().owner);
}

TEST(DriverElectionRankTest, LongestRegisteredStandbyTakesOverFirst) {
  Station station;
  Driver& first = station.Add(103);
  station.Register(first);
  station.Run(100);
  Driver& second = station.Add(102);
  station.Register(second);
  station.Run(100);
  Driver& third = station.Add(101);
  station.Register(third);
  station.Run(1000);
  EXPECT_EQ("103T,102R,101R", first.election.Instances(station.Now()));
  first.running = false;
  ASSERT_GT(station.RunUntil([&] { return second.election.IsTxRx(); }), 0);
  station.Run(2000);
  EXPECT_FALSE(third.election.IsTxRx());
  EXPECT_EQ("102T,101R", third.election.Instances(station.Now()));
}

TEST(DriverElectionStartTest, TwinOfARunningWorkstationIsHeard) {
  Station station;
  Driver& first = station.Add(101);
  station.Register(first);
  station.Run(500);
  Driver twin(101, station.Now(), 99);
  nats_wire::DriverBeat beat = first.election.MakeBeat(false, station.Now());
  twin.election.OnBeat(beat, station.Now());
  EXPECT_TRUE(twin.election.HeardTwin());
}

TEST(DriverElectionStartTest, RestartedOwnerBeginsANewTerm) {
  Station station;
  Driver& first = station.Add(101);
  station.Register(first);
  station.Run(500);
  const uint64_t term = station.store.Cell().epoch;
  first.running = false;
  station.Run(300);
  Driver& again = station.Add(101);
  station.Register(again);
  EXPECT_TRUE(again.election.IsTxRx());
  EXPECT_GT(station.store.Cell().epoch, term);
}

TEST(SwapLeaseTest, ExpectationsAgainstTheCell) {
  FakeStore store;
  LeaseCell cell;
  LeaseExpectation missing;
  missing.kind = LeaseExpectation::kMissing;
  EXPECT_EQ(LeaseStore::kDone, SwapLease(&store, kDevice, missing, 101, false, &cell));
  const LeaseCell first = cell;
  EXPECT_EQ(first.revision, first.epoch);
  EXPECT_EQ(LeaseStore::kConflict, SwapLease(&store, kDevice, missing, 102, false, &cell));
  EXPECT_EQ(101u, cell.owner);

  LeaseExpectation stale = LeaseExpectation::Of(first);
  stale.epoch += 7;
  EXPECT_EQ(LeaseStore::kConflict, SwapLease(&store, kDevice, stale, 102, false, &cell));

  // Confirming keeps the term; taking over begins a new one.
  EXPECT_EQ(LeaseStore::kDone,
            SwapLease(&store, kDevice, LeaseExpectation::Of(first), 101, true, &cell));
  EXPECT_EQ(first.epoch, cell.epoch);
  EXPECT_GT(cell.revision, first.revision);
  EXPECT_EQ(LeaseStore::kConflict,
            SwapLease(&store, kDevice, LeaseExpectation::Of(first), 102, false, &cell));
  EXPECT_EQ(LeaseStore::kDone,
            SwapLease(&store, kDevice, LeaseExpectation::Of(cell), 102, false, &cell));
  EXPECT_EQ(102u, cell.owner);
  EXPECT_EQ(cell.revision, cell.epoch);

  // Over an unreadable cell every expectation holds, and a new term begins.
  store.Spoil();
  const uint64_t spoiled = store.Cell().revision;
  EXPECT_EQ(LeaseStore::kDone,
            SwapLease(&store, kDevice, LeaseExpectation::Of(first), 101, true, &cell));
  EXPECT_EQ(101u, cell.owner);
  EXPECT_FALSE(cell.unreadable);
  EXPECT_GT(cell.epoch, spoiled);

  store.available = false;
  EXPECT_EQ(LeaseStore::kUnavailable,
            SwapLease(&store, kDevice, LeaseExpectation(), 103, false, &cell));
}

}  // namespace
