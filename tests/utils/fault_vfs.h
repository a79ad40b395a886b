// A file layer under SQLite for the tests of a disc that fails: the
// system's own layer ("unix"), made the default, with faults a test turns
// on. `full`: every write fails as on a full disc. A file marked read-only
// (by its device and inode, so a new file under the same name is not)
// opens read-only, as the system's layer opens a file the user may not
// write (tests run as root here, whom file modes do not stop).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

namespace lq::testing {

class FaultVfs {
 public:
  // Installs the layer (once) as the default; later connections use it.
  static FaultVfs& install() {
    static FaultVfs* f = [] {
      auto* v = new FaultVfs;
      v->real_ = sqlite3_vfs_find(nullptr);
      v->vfs_ = *v->real_;
      v->vfs_.zName = "lq-fault";
      v->vfs_.pAppData = v;
      v->vfs_.szOsFile = static_cast<int>(sizeof(File)) + v->real_->szOsFile;
      v->vfs_.xOpen = &FaultVfs::open;
      sqlite3_vfs_register(&v->vfs_, 1);
      return v;
    }();
    return *f;
  }

  std::atomic<bool> full{false};

  void mark_read_only(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    std::lock_guard lk(mu_);
    read_only_.insert({st.st_dev, st.st_ino});
  }
  void clear() {
    full = false;
    std::lock_guard lk(mu_);
    read_only_.clear();
  }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FaultVfs* vfs;
  };

  bool read_only(const char* name) {
    struct stat st {};
    if (!name || ::stat(name, &st) != 0) return false;
    std::lock_guard lk(mu_);
    return read_only_.count({st.st_dev, st.st_ino}) > 0;
  }

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* self = static_cast<FaultVfs*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->vfs = self;
    f->base.pMethods = nullptr;
    if ((flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE) && self->read_only(name))
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    const int rc = self->real_->xOpen(self->real_, name, f->real, flags, out_flags);
    if (f->real->pMethods) {
      std::call_once(self->methods_made_, [&] { self->make_methods(*f->real->pMethods); });
      f->base.pMethods = &self->methods_;
    }
    return rc;
  }

  // Every call passed to the real file, the writes failing while `full`.
  void make_methods(const sqlite3_io_methods& real_methods) {
    FaultVfs* self = this;
    {
      self->methods_ = real_methods;
      self->methods_.xClose = [](sqlite3_file* x) {
        sqlite3_file* r = real(x);
        const int rc = r->pMethods->xClose(r);
        x->pMethods = nullptr;
        return rc;
      };
      self->methods_.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
        return real(x)->pMethods->xRead(real(x), b, n, o);
      };
      self->methods_.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
        if (reinterpret_cast<File*>(x)->vfs->full) return SQLITE_FULL;
        return real(x)->pMethods->xWrite(real(x), b, n, o);
      };
      self->methods_.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) {
        return real(x)->pMethods->xTruncate(real(x), n);
      };
      self->methods_.xSync = [](sqlite3_file* x, int fl) { return real(x)->pMethods->xSync(real(x), fl); };
      self->methods_.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) {
        return real(x)->pMethods->xFileSize(real(x), n);
      };
      self->methods_.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
      self->methods_.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
      self->methods_.xCheckReservedLock = [](sqlite3_file* x, int* r) {
        return real(x)->pMethods->xCheckReservedLock(real(x), r);
      };
      self->methods_.xFileControl = [](sqlite3_file* x, int op, void* a) {
        return real(x)->pMethods->xFileControl(real(x), op, a);
      };
      self->methods_.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
      self->methods_.xDeviceCharacteristics = [](sqlite3_file* x) {
        return real(x)->pMethods->xDeviceCharacteristics(real(x));
      };
      if (self->methods_.iVersion >= 2) {
        self->methods_.xShmMap = [](sqlite3_file* x, int pg, int sz, int ext, void volatile** p) {
          return real(x)->pMethods->xShmMap(real(x), pg, sz, ext, p);
        };
        self->methods_.xShmLock = [](sqlite3_file* x, int o, int n, int fl) {
          return real(x)->pMethods->xShmLock(real(x), o, n, fl);
        };
        self->methods_.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
        self->methods_.xShmUnmap = [](sqlite3_file* x, int d) { return real(x)->pMethods->xShmUnmap(real(x), d); };
      }
      if (self->methods_.iVersion >= 3) {
        self->methods_.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
          return real(x)->pMethods->xFetch(real(x), o, n, p);
        };
        self->methods_.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
          return real(x)->pMethods->xUnfetch(real(x), o, p);
        };
      }
    }
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::once_flag methods_made_;
  sqlite3_io_methods methods_{};
  std::mutex mu_;
  std::set<std::pair<dev_t, ino_t>> read_only_;
};

}  // namespace lq::testing
