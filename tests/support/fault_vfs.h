// support/fault_vfs.h: an SQLite VFS that fails the Nth write, sync or lock.
//
// FaultVfs wraps the default VFS and becomes the default itself, so that every connection the
// process opens afterwards (the embedded provider's, init-db's) goes through it. It counts the
// calls that can fail half-way through a change: writes and truncations, syncs, and locks (of
// the file and of the WAL index). While armed with N, the Nth such call fails once with an I/O
// error, as a full disk, a failed flush or a lost lock would; every other call goes to the real
// file. Disarmed, it counts and forwards only.
//
//   FaultVfs& vfs = FaultVfs::Install();
//   vfs.Arm(n);  ... run the operation ...  vfs.Disarm();
//   if (vfs.fired()) ...
//
// Thread safety: the counters are atomic; arm and read them from one thread while no operation
// runs.
#ifndef ORVO_TESTS_SUPPORT_FAULT_VFS_H_
#define ORVO_TESTS_SUPPORT_FAULT_VFS_H_

#include <atomic>
#include <cstdint>

namespace orvo::testing {

class FaultVfs {
 public:
  // Registers the VFS as the default (once per process) and returns it.
  static FaultVfs& Install();

  // From now on the `n`th counted call fails (n >= 1); the count starts again at 0.
  void Arm(int64_t n);
  // No call fails; the count starts again at 0.
  void Disarm();

  // Counted calls since the last Arm or Disarm.
  int64_t calls() const { return calls_.load(); }
  // True when the armed call was reached and failed.
  bool fired() const { return fired_.load(); }

  // Called by the VFS for each counted call: true when this one is to fail.
  bool Fail();

 private:
  FaultVfs() = default;
  std::atomic<int64_t> calls_{0};
  std::atomic<int64_t> fail_at_{0};
  std::atomic<bool> fired_{false};
};

}  // namespace orvo::testing

#endif  // ORVO_TESTS_SUPPORT_FAULT_VFS_H_
