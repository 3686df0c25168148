#pragma once

#include "FsBroker/Lib/OpenFileData.h"

#include "Common/String.h"

#include "hdfs.h"

namespace Cindral::FsBroker {

/// A file open in the cluster. The file is closed when the last reference to the record goes.
class OpenFileDataMapr : public Lib::OpenFileData {
public:
  OpenFileDataMapr(hdfsFS fs, hdfsFile file, int flags, const String& filename)
      : fs(fs), file(file), flags(flags), filename(filename) {}
  ~OpenFileDataMapr() override;

  hdfsFS fs;
  hdfsFile file;
  int flags;
  String filename;
};

} // namespace Cindral::FsBroker
