/*
 * Puts a thin SQLite VFS over the platform's default one: the file functions forward to the real
 * file, and those that write, truncate, sync or take a lock first ask FaultVfs::Fail whether to
 * return an I/O error instead. Install fills in the VFS table once and registers it as the
 * default. From then on Open builds a FaultFile for each file the engine opens and gives it
 * kMethods, through which the later calls arrive. The functions reach the shared counters through
 * g_faults and the real VFS through g_real, so both have to be set before the VFS is registered.
 */
#include "support/fault_vfs.h"

#include <sqlite3.h>

#include <cstring>

namespace orvo::testing {
namespace {

FaultVfs* g_faults = nullptr;
sqlite3_vfs* g_real = nullptr;

// A file of the wrapping VFS: the real file follows it in the same allocation.
struct FaultFile {
  // Has to stay the first member: SQLite holds a sqlite3_file*, which Real casts back to
  // FaultFile*.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// A real file without methods was never opened, so closing it counts as success. The memory
// belongs to SQLite and is not freed here.
int Close(sqlite3_file* f) {
  int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
// A failed write leaves the real file untouched: no byte of `buf` reaches it.
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (g_faults->Fail()) return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (g_faults->Fail()) return SQLITE_IOERR_TRUNCATE;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (g_faults->Fail()) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
  if (g_faults->Fail()) return SQLITE_IOERR_LOCK;
  return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // Only taking a lock can fail; giving one back always works.
  if ((flags & SQLITE_SHM_LOCK) && g_faults->Fail()) return SQLITE_IOERR_SHMLOCK;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

// The version tells SQLite which methods it may call: 2 adds the shared-memory ones, 3 adds Fetch
// and Unfetch. The entries are positional, so they must keep the struct's order.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<FaultFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  // Zeroed so that pMethods reads as null below if the real open fails before setting it.
  std::memset(file->real, 0, static_cast<size_t>(g_real->szOsFile));
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  // The engine calls xClose only on a file whose methods are set.
  f->pMethods = file->real->pMethods ? &kMethods : nullptr;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

FaultVfs& FaultVfs::Install() {
  static FaultVfs* faults = [] {
    sqlite3_initialize();
    // Has to run before the registration below. Afterwards a lookup of the default returns this
    // wrapper, and the forwarding would call itself without end.
    g_real = sqlite3_vfs_find(nullptr);
    g_faults = new FaultVfs();
    // Static because SQLite keeps the pointer in its list of VFSes.
    static sqlite3_vfs vfs = {};
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: if the header takes 16 and the real file 120,
    // Open gets 136 and places the real file at byte 16.
    vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
    vfs.mxPathname = g_real->mxPathname;
    vfs.zName = "orvo-fault";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&vfs, /*makeDflt=*/1);
    return g_faults;
  }();
  return *faults;
}

// After Arm(3) the calls 1 and 2 pass, call 3 fails, and call 4 onwards pass again.
void FaultVfs::Arm(int64_t n) {
  calls_ = 0;
  fired_ = false;
  fail_at_ = n;
}

// Leaves fired_ as it is, so that a test can still read it after disarming.
void FaultVfs::Disarm() {
  calls_ = 0;
  fail_at_ = 0;
}

// The incremented value is kept in a local, so two threads cannot both take themselves for the
// same call. The test is for equality, which makes the fault happen once.
bool FaultVfs::Fail() {
  const int64_t call = ++calls_;
  if (fail_at_.load() == 0 || call != fail_at_.load()) return false;
  fired_ = true;
  return true;
}

}  // namespace orvo::testing
