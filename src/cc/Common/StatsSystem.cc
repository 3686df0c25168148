/*
 * Gathers system statistics by category and carries them as the groups of a StatsSerializable
 * record. Adding a category sets its bit, appends its group id and prepares its section; refresh()
 * then samples the changing sections again. To encode or decode, the base class walks the groups
 * and calls the group methods here, which all go through one field list per group. The category
 * bits and the base's id list are separate state, so code that adds a group has to update both.
 */
#include "Common/StatsSystem.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FailureInducer.h"
#include "Common/FieldCodec.h"
#include "Common/Logger.h"

#include <concepts>
#include <type_traits>

namespace Cindral {

// Each group's fields are listed once, in the order they are written, by group_fields() below;
// the length, the encoder and the decoder are the visitors of FieldCodec over that list, so the
// three cannot disagree. The entries of the DISK and FS lists are written as the fields that
// entry_fields() gives; FieldCodec finds these overloads beside the entries' types.

template <typename Entry, typename Visit>
requires std::same_as<std::remove_const_t<Entry>, DiskStat>
void entry_fields(Entry& disk, Visit& visit) {
  // The directory travels with its rates, so a reader can tell which entry is which.
  visit(disk.prefix, disk.reads_rate, disk.writes_rate, disk.read_rate, disk.write_rate);
}

template <typename Entry, typename Visit>
requires std::same_as<std::remove_const_t<Entry>, FsStat>
void entry_fields(Entry& fs, Visit& visit) {
  visit(fs.prefix, fs.use_pct, fs.total, fs.free, fs.used, fs.avail, fs.files, fs.free_files);
}

namespace {

/// Gives `visit` the fields of `group` of `stats` (a StatsSystem, const or not); false when the
/// record has no such group.
template <typename Stats, typename Visit>
bool group_fields(Stats& stats, int group, Visit&& visit) {
  // The order of the arguments is the wire order, and no field carries a name or tag. Moving,
  // adding or removing one changes the format for every process that exchanges these records. A
  // const record yields const fields for measuring and encoding; decoding passes a mutable one and
  // writes the fields in place.
  switch (group) {
  case StatsSystem::CPUINFO_GROUP: {
    auto& c = stats.cpu_info;
    visit(c.vendor, c.model, c.mhz, c.cache_size, c.total_sockets, c.total_cores,
          c.cores_per_socket);
    return true;
  }
  case StatsSystem::CPU_GROUP: {
    auto& c = stats.cpu_stat;
    visit(c.user, c.sys, c.nice, c.idle, c.wait, c.irq, c.soft_irq, c.stolen, c.total);
    return true;
  }
  case StatsSystem::LOADAVG_GROUP:
    visit(stats.loadavg_stat.loadavg);
    return true;
  case StatsSystem::MEM_GROUP: {
    auto& m = stats.mem_stat;
    visit(m.ram, m.total, m.used, m.free, m.actual_used, m.actual_free);
    return true;
  }
  case StatsSystem::DISK_GROUP:
    // The whole list goes to the visitor as one field, and its entries are expanded through
    // entry_fields().
    visit(stats.disk_stat);
    return true;
  case StatsSystem::SWAP_GROUP: {
    auto& s = stats.swap_stat;
    visit(s.total, s.used, s.free, s.page_in, s.page_out);
    return true;
  }
  case StatsSystem::NETINFO_GROUP: {
    auto& n = stats.net_info;
    visit(n.host_name, n.primary_if, n.primary_addr, n.default_gw);
    return true;
  }
  case StatsSystem::NET_GROUP: {
    auto& n = stats.net_stat;
    visit(n.tcp_established, n.tcp_listen, n.tcp_time_wait, n.tcp_close_wait, n.tcp_idle, n.rx_rate,
          n.tx_rate);
    return true;
  }
  case StatsSystem::OSINFO_GROUP: {
    auto& o = stats.os_info;
    visit(o.name, o.version, o.version_major, o.version_minor, o.version_micro, o.arch, o.machine,
          o.description, o.patch_level, o.vendor, o.vendor_version, o.vendor_name, o.code_name);
    return true;
  }
  case StatsSystem::PROCINFO_GROUP: {
    auto& p = stats.proc_info;
    visit(p.pid, p.user, p.exe, p.cwd, p.root, p.args);
    return true;
  }
  case StatsSystem::PROC_GROUP: {
    auto& p = stats.proc_stat;
    visit(p.cpu_user, p.cpu_sys, p.cpu_total, p.cpu_pct, p.vm_size, p.vm_resident, p.vm_share,
          p.minor_faults, p.major_faults, p.page_faults, p.heap_size, p.heap_slack);
    return true;
  }
  case StatsSystem::FS_GROUP:
    visit(stats.fs_stat);
    return true;
  case StatsSystem::TERMINFO_GROUP: {
    auto& t = stats.term_info;
    visit(t.term, t.num_lines, t.num_cols);
    return true;
  }
  default:
    return false;
  }
}

} // namespace

// The record starts with id 1 and no groups; add_categories() appends them. DISK and FS are
// refused here because their entries need directories, which only the other constructor receives.
StatsSystem::StatsSystem(int32_t mask) : StatsSerializable(1, 0), categories(mask) {
  add_categories(mask);
  CINDRAL_EXPECT((categories & (DISK | FS)) == 0);
}

StatsSystem::StatsSystem(int32_t mask, std::vector<String>& dirs)
    : StatsSerializable(1, 0), categories(mask) {
  add_categories(mask, dirs);
  CINDRAL_EXPECT((categories & (DISK | FS)) != 0);
}

// The order of the tests, not of the bits in the mask, decides the order of the groups: CPU |
// NETINFO lists NETINFO first. Since equality compares the id lists in order, records that gained
// the same categories through calls in a different sequence can be unequal.
void StatsSystem::add_categories(int32_t mask) {
  categories |= mask;
  // The five sections set up with init() are filled once here and not touched by refresh().
  if (mask & CPUINFO) {
    add_group(CPUINFO_GROUP);
    cpu_info.init();
  }
  if (mask & NETINFO) {
    add_group(NETINFO_GROUP);
    net_info.init();
  }
  if (mask & OSINFO) {
    add_group(OSINFO_GROUP);
    os_info.init();
  }
  if (mask & PROCINFO) {
    add_group(PROCINFO_GROUP);
    proc_info.init();
  }
  if (mask & TERMINFO) {
    add_group(TERMINFO_GROUP);
    term_info.init();
  }
  // From here on the sections are sampled at once, so they hold values before the first refresh().
  if (mask & CPU) {
    add_group(CPU_GROUP);
    cpu_stat.refresh();
  }
  if (mask & LOADAVG) {
    add_group(LOADAVG_GROUP);
    loadavg_stat.refresh();
  }
  if (mask & MEM) {
    add_group(MEM_GROUP);
    mem_stat.refresh();
  }
  if (mask & SWAP) {
    add_group(SWAP_GROUP);
    swap_stat.refresh();
  }
  if (mask & NET) {
    add_group(NET_GROUP);
    net_stat.refresh();
  }
  if (mask & PROC) {
    add_group(PROC_GROUP);
    proc_stat.refresh();
  }
}

void StatsSystem::add_categories(int32_t mask, std::vector<String>& dirs) {
  // This records the whole mask, including the DISK and FS bits, but adds no groups for those two;
  // that is done below, once the directories are normalized.
  add_categories(mask);
  // Trailing slashes are cut in the caller's own vector: "/data//" becomes "/data", while "/" and
  // an empty name both end up as "/".
  for (String& dir : dirs) {
    while (!dir.empty() && dir.back() == '/')
      dir.pop_back();
    if (dir.empty())
      dir = "/";
  }
  if (mask & DISK) {
    add_group(DISK_GROUP);
    // One entry per directory, in the same order. Only the prefix is set here; the figures come
    // with the next refresh(), which uses the prefix as the path to query.
    disk_stat.resize(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i)
      disk_stat[i].prefix = dirs[i];
  }
  if (mask & FS) {
    add_group(FS_GROUP);
    fs_stat.resize(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i)
      fs_stat[i].prefix = dirs[i];
  }
}

void StatsSystem::refresh() {
  if (categories & CPU)
    cpu_stat.refresh();
  if (categories & LOADAVG)
    loadavg_stat.refresh();
  if (categories & MEM)
    mem_stat.refresh();
  if (categories & SWAP)
    swap_stat.refresh();
  if (categories & NET)
    net_stat.refresh();
  if (categories & PROC)
    proc_stat.refresh();
  if (categories & DISK)
    for (DiskStat& disk : disk_stat)
      disk.refresh(disk.prefix.c_str());
  if (categories & FS) {
    // The failure is asked for once per refresh, so all file systems in the list get the same
    // answer.
    bool disk_full =
        FailureInducer::instance && FailureInducer::instance->failure_signalled("fsstat-disk-full");
    for (FsStat& fs : fs_stat) {
      fs.refresh(fs.prefix.c_str());
      // Set after the sampling, so that the simulated full disk is what remains in the record.
      if (disk_full)
        fs.avail = 0;
    }
  }
}

size_t StatsSystem::encoded_length_group(int group) const {
  FieldCodec::Measure measure;
  // The visitor is passed as an lvalue and taken by reference, so the length adds up in this
  // object and can be read after the call.
  if (!group_fields(*this, group, measure))
    CINDRAL_FATALF("Invalid group number (%d)", group);
  return measure.length;
}

void StatsSystem::encode_group(int group, uint8_t** bufp) const {
  // An unknown group is fatal here, unlike in decode_group(): the ids being encoded come from the
  // record's own list, not from another process.
  if (!group_fields(*this, group, FieldCodec::Encode(bufp)))
    CINDRAL_FATALF("Invalid group number (%d)", group);
}

bool StatsSystem::decode_group(int group, uint16_t, const uint8_t** bufp, size_t* remainp) {
  // The length parameter is not needed, because remainp already counts only this group's body.
  if (!group_fields(*this, group, FieldCodec::Decode(bufp, remainp))) {
    CINDRAL_WARNF("Unrecognized StatsSystem group %d, skipping...", group);
    return false;
  }
  // Reached only when the fields were read without an exception. It relies on each category
  // constant being 1 shifted by its group number, so group 3 sets the value 8.
  categories |= 1 << group;
  return true;
}

bool StatsSystem::operator==(const StatsSystem& other) const {
  if (!StatsSerializable::operator==(other) || categories != other.categories)
    return false;
  // The categories are equal by now, so testing this record's bits covers both. Sections without
  // their bit are ignored, whatever they hold.
  return (!(categories & CPUINFO) || cpu_info == other.cpu_info) &&
         (!(categories & CPU) || cpu_stat == other.cpu_stat) &&
         (!(categories & LOADAVG) || loadavg_stat == other.loadavg_stat) &&
         (!(categories & MEM) || mem_stat == other.mem_stat) &&
         (!(categories & DISK) || disk_stat == other.disk_stat) &&
         (!(categories & SWAP) || swap_stat == other.swap_stat) &&
         (!(categories & NETINFO) || net_info == other.net_info) &&
         (!(categories & NET) || net_stat == other.net_stat) &&
         (!(categories & OSINFO) || os_info == other.os_info) &&
         (!(categories & PROCINFO) || proc_info == other.proc_info) &&
         (!(categories & PROC) || proc_stat == other.proc_stat) &&
         (!(categories & FS) || fs_stat == other.fs_stat) &&
         (!(categories & TERMINFO) || term_info == other.term_info);
}

} // namespace Cindral
