#pragma once

#include "Common/CpuInfo.h"
#include "Common/CpuStat.h"
#include "Common/DiskStat.h"
#include "Common/FsStat.h"
#include "Common/LoadAvgStat.h"
#include "Common/MemStat.h"
#include "Common/NetInfo.h"
#include "Common/NetStat.h"
#include "Common/OsInfo.h"
#include "Common/ProcInfo.h"
#include "Common/ProcStat.h"
#include "Common/StatsSerializable.h"
#include "Common/String.h"
#include "Common/SwapStat.h"
#include "Common/TermInfo.h"

#include <boost/intrusive_ptr.hpp>

#include <vector>

namespace Cindral {

/// The statistics record of the host and the process (record id 1). Each
/// category is one group of the record; its records are the record's own,
/// filled or sampled afresh, not the process-wide ones of System.
class StatsSystem : public StatsSerializable {
public:
  /// Categories; the bit of each is 1 shifted by its group id.
  enum Category {
    CPUINFO = 0x1,
    CPU = 0x2,
    LOADAVG = 0x4,
    MEM = 0x8,
    DISK = 0x10,
    SWAP = 0x20,
    NETINFO = 0x40,
    NET = 0x80,
    OSINFO = 0x100,
    PROCINFO = 0x200,
    PROC = 0x400,
    FS = 0x800,
    TERMINFO = 0x1000,
  };

  /// Group ids.
  enum Group {
    CPUINFO_GROUP = 0,
    CPU_GROUP,
    LOADAVG_GROUP,
    MEM_GROUP,
    DISK_GROUP,
    SWAP_GROUP,
    NETINFO_GROUP,
    NET_GROUP,
    OSINFO_GROUP,
    PROCINFO_GROUP,
    PROC_GROUP,
    FS_GROUP,
    TERMINFO_GROUP,
  };

  /// A record of `categories`, none of them DISK or FS; 0 gives the empty
  /// record that a reader decodes into.
  explicit StatsSystem(int32_t categories);

  /// A record of `categories`, DISK or FS among them, with one DISK and FS
  /// entry per directory of `dirs`, which is normalised in place.
  StatsSystem(int32_t categories, std::vector<String>& dirs);

  /// Adds the categories of the mask but DISK and FS, filling or sampling
  /// their records. A category added twice is carried twice.
  void add_categories(int32_t categories);

  /// Adds the categories and gives DISK and FS one entry per directory. The
  /// directories lose their trailing '/'s ("" and "/" become "/"). The
  /// entries are sampled on the first refresh().
  void add_categories(int32_t categories, std::vector<String>& dirs);

  /// Samples every statistics category held again.
  void refresh();

  size_t encoded_length_group(int group) const override;
  void encode_group(int group, uint8_t** bufp) const override;
  bool decode_group(int group, uint16_t len, const uint8_t** bufp, size_t* remainp) override;

  bool operator==(const StatsSystem& other) const;

  int32_t categories;
  CpuInfo cpu_info;
  CpuStat cpu_stat;
  LoadAvgStat loadavg_stat;
  MemStat mem_stat;
  SwapStat swap_stat;
  NetInfo net_info;
  NetStat net_stat;
  OsInfo os_info;
  ProcInfo proc_info;
  ProcStat proc_stat;
  TermInfo term_info;
  std::vector<DiskStat> disk_stat;
  std::vector<FsStat> fs_stat;
};

typedef boost::intrusive_ptr<StatsSystem> StatsSystemPtr;

} // namespace Cindral
