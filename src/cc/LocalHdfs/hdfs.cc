// The C entry points of the local cluster-client library. Handles are the library's own objects:
// an hdfsFS is a FileSystem, an hdfsFile an OpenFile. No exception crosses into the caller.
//
// Built with CINDRAL_LOCALHDFS_APACHE_CONVENTIONS, against the Apache-shaped header of apache/,
// the same calls answer with Apache's libhdfs conventions where they differ from the vendor's
// client (see that header): the stand-in LocalHdfsApache.

#pragma GCC visibility push(default)
#include <hdfs.h>
#pragma GCC visibility pop

#include "LocalHdfs/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

using Cindral::LocalHdfs::FileSystem;
using Cindral::LocalHdfs::OpenFile;

namespace {

#ifdef CINDRAL_LOCALHDFS_APACHE_CONVENTIONS
constexpr bool APACHE_CONVENTIONS = true;
#else
constexpr bool APACHE_CONVENTIONS = false;
#endif

/// The result of listing an empty directory: not NULL, and never released.
hdfsFileInfo g_empty_listing;

FileSystem* file_system(hdfsFS fs) {
  return reinterpret_cast<FileSystem*>(fs);
}

OpenFile* open_file(hdfsFile file) {
  return reinterpret_cast<OpenFile*>(file);
}

/// Runs `body` with the connection (and, when given, the file) checked, turning a missing handle
/// or an exception into `failure` with `errno` set.
template <typename Result, typename Body>
Result guarded(Result failure, hdfsFS fs, Body body) noexcept {
  if (fs == nullptr) {
    errno = EIO;
    return failure;
  }
  try {
    return body(*file_system(fs));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
    errno = EIO;
  }
  return failure;
}

template <typename Result, typename Body>
Result guarded(Result failure, hdfsFS fs, hdfsFile file, Body body) noexcept {
  if (fs != nullptr && file == nullptr) {
    errno = EBADF;
    return failure;
  }
  return guarded(failure, fs, [&](FileSystem&) { return body(*open_file(file)); });
}

/// Fills `info` from `entry`; false (ENOMEM) when the name cannot be copied.
bool describe(const FileSystem::Entry& entry, hdfsFileInfo& info) {
  const struct stat& status = entry.status;
  std::memset(&info, 0, sizeof info);
  info.mName = ::strdup(entry.name.c_str());
  if (info.mName == nullptr) {
    errno = ENOMEM;
    return false;
  }
  bool directory = S_ISDIR(status.st_mode);
  info.mKind = directory ? kObjectKindDirectory : kObjectKindFile;
  info.mLastMod = status.st_mtime;
  info.mSize = directory ? 0 : status.st_size;
  info.mReplication = 1;
  info.mBlockSize = status.st_blksize;
  info.mPermissions = static_cast<short>(status.st_mode & 07777);
  info.mLastAccess = status.st_atime;
  return true;
}

/// The result of a delete or rename: under Apache's conventions a failure says only that nothing
/// was done.
int changed(int result) {
  if (result == -1 && APACHE_CONVENTIONS)
    errno = EIO;
  return result;
}

} // namespace

extern "C" {

hdfsFS hdfsConnectNewInstance(const char* host, tPort) {
  try {
    return reinterpret_cast<hdfsFS>(FileSystem::connect(host));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
    errno = EIO;
  }
  return nullptr;
}

int hdfsDisconnect(hdfsFS fs) {
  return guarded(-1, fs, [&](FileSystem& filesystem) {
    delete &filesystem;
    return 0;
  });
}

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int, short, tSize) {
  return guarded(static_cast<hdfsFile>(nullptr), fs, [&](FileSystem& filesystem) {
    return reinterpret_cast<hdfsFile>(filesystem.open_file(path, flags, !APACHE_CONVENTIONS));
  });
}

int hdfsCloseFile(hdfsFS fs, hdfsFile file) {
  // The connection is not touched: a file may be closed after its connection was released.
  if (file == nullptr) {
    errno = fs == nullptr ? EIO : EBADF;
    return -1;
  }
  OpenFile* handle = open_file(file);
  int result = handle->close();
  int saved = errno;
  delete handle;
  if (fs == nullptr) {
    errno = EIO;
    return -1;
  }
  errno = saved;
  return result;
}

tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  return guarded(tOffset(-1), fs, file, [&](OpenFile& handle) { return handle.tell(); });
}

tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length) {
  return guarded(tSize(-1), fs, file,
                 [&](OpenFile& handle) { return handle.read(buffer, length); });
}

tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length) {
  return guarded(tSize(-1), fs, file,
                 [&](OpenFile& handle) { return handle.pread(position, buffer, length); });
}

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  return guarded(tSize(-1), fs, file,
                 [&](OpenFile& handle) { return handle.write(buffer, length); });
}

#ifdef CINDRAL_LOCALHDFS_APACHE_CONVENTIONS
int hdfsFlush(hdfsFS fs, hdfsFile file) {
  // Writes leave this client at once: there is nothing of its own to flush.
  return guarded(-1, fs, file, [&](OpenFile&) { return 0; });
}

int hdfsHSync(hdfsFS fs, hdfsFile file) {
  return guarded(-1, fs, file, [&](OpenFile& handle) {
    int result = handle.flush();
    // For the tests: a line for every sync, in the file named by CINDRAL_TEST_HDFS_SYNC_LOG.
    if (const char* log = std::getenv("CINDRAL_TEST_HDFS_SYNC_LOG"); log && result == 0) {
      int saved = errno;
      std::ofstream(log, std::ios::app) << "hdfsHSync\n";
      errno = saved;
    }
    return result;
  });
}
#else
int hdfsFlush(hdfsFS fs, hdfsFile file) {
  return guarded(-1, fs, file, [&](OpenFile& handle) { return handle.flush(); });
}
#endif

int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos) {
  return guarded(-1, fs, file, [&](OpenFile& handle) { return handle.seek(desiredPos); });
}

int hdfsExists(hdfsFS fs, const char* path) {
  return guarded(-1, fs, [&](FileSystem& filesystem) { return filesystem.exists(path); });
}

hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) {
  return guarded(static_cast<hdfsFileInfo*>(nullptr), fs,
                 [&](FileSystem& filesystem) -> hdfsFileInfo* {
                   FileSystem::Entry entry;
                   if (filesystem.describe(path, entry) < 0)
                     return nullptr;
                   auto* info = static_cast<hdfsFileInfo*>(std::malloc(sizeof(hdfsFileInfo)));
                   if (info == nullptr) {
                     errno = ENOMEM;
                     return nullptr;
                   }
                   if (!describe(entry, *info)) {
                     std::free(info);
                     return nullptr;
                   }
                   return info;
                 });
}

hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries) {
  if (numEntries == nullptr) {
    errno = fs == nullptr ? EIO : EINVAL;
    return nullptr;
  }
  *numEntries = 0;
  return guarded(
      static_cast<hdfsFileInfo*>(nullptr), fs, [&](FileSystem& filesystem) -> hdfsFileInfo* {
        std::vector<FileSystem::Entry> entries;
        if (filesystem.list(path, entries) < 0)
          return nullptr;
        if (entries.empty()) {
          if (APACHE_CONVENTIONS) {
            errno = 0;
            return nullptr;
          }
          return &g_empty_listing;
        }
        if (entries.size() > INT32_MAX) {
          errno = EOVERFLOW;
          return nullptr;
        }
        auto* list = static_cast<hdfsFileInfo*>(std::calloc(entries.size(), sizeof(hdfsFileInfo)));
        if (list == nullptr) {
          errno = ENOMEM;
          return nullptr;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
          if (!describe(entries[i], list[i])) {
            hdfsFreeFileInfo(list, static_cast<int>(i));
            errno = ENOMEM;
            return nullptr;
          }
        }
        *numEntries = static_cast<int>(entries.size());
        return list;
      });
}

void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries) {
  if (info == nullptr || info == &g_empty_listing)
    return;
  for (int i = 0; i < numEntries; ++i) {
    std::free(info[i].mName);
    std::free(info[i].mOwner);
    std::free(info[i].mGroup);
  }
  std::free(info);
}

int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  return guarded(-1, fs, [&](FileSystem& filesystem) { return filesystem.create_directory(path); });
}

#ifdef CINDRAL_LOCALHDFS_APACHE_CONVENTIONS
int hdfsDelete(hdfsFS fs, const char* path, int recursive) {
  if (recursive != 0) {
    errno = fs == nullptr ? EIO : EINVAL;
    return -1;
  }
#else
int hdfsDelete(hdfsFS fs, const char* path) {
#endif
  return changed(guarded(-1, fs, [&](FileSystem& filesystem) { return filesystem.remove(path); }));
}

int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  return changed(
      guarded(-1, fs, [&](FileSystem& filesystem) { return filesystem.rename(oldPath, newPath); }));
}

} // extern "C"
