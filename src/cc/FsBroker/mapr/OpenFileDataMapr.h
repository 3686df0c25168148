#pragma once

#include "FsBroker/Lib/OpenFileData.h"
#include "FsBroker/mapr/FileLockTable.h"

#include "Common/String.h"

#include "hdfs.h"

#include <mutex>

namespace Cindral::FsBroker {

/// A file open in the cluster. The file is closed when the last reference to the record goes.
class OpenFileDataMapr : public Lib::OpenFileData {
public:
  OpenFileDataMapr(hdfsFS fs, hdfsFile file, int flags, const String& filename,
                   FileLockTable::LockPtr append_lock = nullptr)
      : fs(fs), file(file), flags(flags), filename(filename), append_lock(std::move(append_lock)) {}
  ~OpenFileDataMapr() override;

  hdfsFS fs;
  hdfsFile file;
  int flags;
  String filename;

  /// For a file open for writing: the lock of the file, shared by all its descriptors, which an
  /// append holds from asking the position to the end of its write.
  FileLockTable::LockPtr append_lock;

  /// The lock of this descriptor's position, which a read holds from asking the position to the
  /// end of its read, and a seek while it moves the position, so that the offset a read answers
  /// is where its bytes came from. Each descriptor has a position, and a lock, of its own.
  std::mutex position_lock;
};

} // namespace Cindral::FsBroker
