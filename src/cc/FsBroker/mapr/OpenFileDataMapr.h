#pragma once

#include "FsBroker/Lib/OpenFileData.h"
#include "FsBroker/mapr/FileLockTable.h"

#include "Common/String.h"

#include "hdfs.h"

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
};

} // namespace Cindral::FsBroker
