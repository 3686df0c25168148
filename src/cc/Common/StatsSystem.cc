#include "Common/StatsSystem.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FailureInducer.h"
#include "Common/Logger.h"
#include "Common/Serialization.h"

namespace Cindral {

using namespace Serialization;

namespace {

/// The smallest DISK or FS entry: an empty prefix and four 16-byte figures
/// (DISK) or a figure and six counters (FS).
constexpr size_t min_dir_entry_length = 2 + 64;
/// The smallest argument: an empty string.
constexpr size_t min_arg_length = 2;

/// Reads an entry count, refusing one that the remaining input cannot hold.
uint32_t decode_count(const uint8_t** bufp, size_t* remainp, size_t min_entry_length) {
  uint32_t count = decode_vi32(bufp, remainp);
  if (count > *remainp / min_entry_length)
    throw_overrun((uint64_t)count * min_entry_length, *remainp, __LINE__, __PRETTY_FUNCTION__,
                  __FILE__);
  return count;
}

String decode_string(const uint8_t** bufp, size_t* remainp) {
  return String(decode_vstr(bufp, remainp));
}

} // namespace

StatsSystem::StatsSystem(int32_t mask) : StatsSerializable(1, 0), categories(mask) {
  add_categories(mask);
  CINDRAL_EXPECT((categories & (DISK | FS)) == 0);
}

StatsSystem::StatsSystem(int32_t mask, std::vector<String>& dirs)
    : StatsSerializable(1, 0), categories(mask) {
  add_categories(mask, dirs);
  CINDRAL_EXPECT((categories & (DISK | FS)) != 0);
}

void StatsSystem::add_categories(int32_t mask) {
  categories |= mask;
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
  add_categories(mask);
  for (String& dir : dirs) {
    while (!dir.empty() && dir.back() == '/')
      dir.pop_back();
    if (dir.empty())
      dir = "/";
  }
  if (mask & DISK) {
    add_group(DISK_GROUP);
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
    bool disk_full =
        FailureInducer::instance && FailureInducer::instance->failure_signalled("fsstat-disk-full");
    for (FsStat& fs : fs_stat) {
      fs.refresh(fs.prefix.c_str());
      if (disk_full)
        fs.avail = 0;
    }
  }
}

size_t StatsSystem::encoded_length_group(int group) const {
  size_t length = 0;
  switch (group) {
  case CPUINFO_GROUP:
    return encoded_length_vstr(cpu_info.vendor) + encoded_length_vstr(cpu_info.model) + 20;
  case CPU_GROUP:
    return 9 * encoded_length_double();
  case LOADAVG_GROUP:
    return 3 * encoded_length_double();
  case MEM_GROUP:
    return 6 * encoded_length_double();
  case DISK_GROUP:
    length = encoded_length_vi32((uint32_t)disk_stat.size());
    for (const DiskStat& disk : disk_stat)
      length += encoded_length_vstr(disk.prefix) + 4 * encoded_length_double();
    return length;
  case SWAP_GROUP:
    return 3 * encoded_length_double() + 16;
  case NETINFO_GROUP:
    return encoded_length_vstr(net_info.host_name) + encoded_length_vstr(net_info.primary_if) +
           encoded_length_vstr(net_info.primary_addr) + encoded_length_vstr(net_info.default_gw);
  case NET_GROUP:
    return 20 + 2 * encoded_length_double();
  case OSINFO_GROUP:
    return encoded_length_vstr(os_info.name) + encoded_length_vstr(os_info.version) + 6 +
           encoded_length_vstr(os_info.arch) + encoded_length_vstr(os_info.machine) +
           encoded_length_vstr(os_info.description) + encoded_length_vstr(os_info.patch_level) +
           encoded_length_vstr(os_info.vendor) + encoded_length_vstr(os_info.vendor_version) +
           encoded_length_vstr(os_info.vendor_name) + encoded_length_vstr(os_info.code_name);
  case PROCINFO_GROUP:
    length = 8 + encoded_length_vstr(proc_info.user) + encoded_length_vstr(proc_info.exe) +
             encoded_length_vstr(proc_info.cwd) + encoded_length_vstr(proc_info.root) +
             encoded_length_vi32((uint32_t)proc_info.args.size());
    for (const String& arg : proc_info.args)
      length += encoded_length_vstr(arg);
    return length;
  case PROC_GROUP:
    return 8 * 8 + 4 * encoded_length_double();
  case FS_GROUP:
    length = encoded_length_vi32((uint32_t)fs_stat.size());
    for (const FsStat& fs : fs_stat)
      length += encoded_length_vstr(fs.prefix) + encoded_length_double() + 6 * 8;
    return length;
  case TERMINFO_GROUP:
    return encoded_length_vstr(term_info.term) + 8;
  default:
    CINDRAL_FATALF("Invalid group number (%d)", group);
    return 0;
  }
}

void StatsSystem::encode_group(int group, uint8_t** bufp) const {
  switch (group) {
  case CPUINFO_GROUP:
    encode_vstr(bufp, cpu_info.vendor);
    encode_vstr(bufp, cpu_info.model);
    encode_i32(bufp, (uint32_t)cpu_info.mhz);
    encode_i32(bufp, cpu_info.cache_size);
    encode_i32(bufp, (uint32_t)cpu_info.total_sockets);
    encode_i32(bufp, (uint32_t)cpu_info.total_cores);
    encode_i32(bufp, (uint32_t)cpu_info.cores_per_socket);
    break;
  case CPU_GROUP:
    for (double v : {cpu_stat.user, cpu_stat.sys, cpu_stat.nice, cpu_stat.idle, cpu_stat.wait,
                     cpu_stat.irq, cpu_stat.soft_irq, cpu_stat.stolen, cpu_stat.total})
      encode_double(bufp, v);
    break;
  case LOADAVG_GROUP:
    for (double v : loadavg_stat.loadavg)
      encode_double(bufp, v);
    break;
  case MEM_GROUP:
    for (double v : {mem_stat.ram, mem_stat.total, mem_stat.used, mem_stat.free,
                     mem_stat.actual_used, mem_stat.actual_free})
      encode_double(bufp, v);
    break;
  case DISK_GROUP:
    encode_vi32(bufp, (uint32_t)disk_stat.size());
    for (const DiskStat& disk : disk_stat) {
      encode_vstr(bufp, disk.prefix);
      encode_double(bufp, disk.reads_rate);
      encode_double(bufp, disk.writes_rate);
      encode_double(bufp, disk.read_rate);
      encode_double(bufp, disk.write_rate);
    }
    break;
  case SWAP_GROUP:
    encode_double(bufp, swap_stat.total);
    encode_double(bufp, swap_stat.used);
    encode_double(bufp, swap_stat.free);
    encode_i64(bufp, swap_stat.page_in);
    encode_i64(bufp, swap_stat.page_out);
    break;
  case NETINFO_GROUP:
    encode_vstr(bufp, net_info.host_name);
    encode_vstr(bufp, net_info.primary_if);
    encode_vstr(bufp, net_info.primary_addr);
    encode_vstr(bufp, net_info.default_gw);
    break;
  case NET_GROUP:
    encode_i32(bufp, (uint32_t)net_stat.tcp_established);
    encode_i32(bufp, (uint32_t)net_stat.tcp_listen);
    encode_i32(bufp, (uint32_t)net_stat.tcp_time_wait);
    encode_i32(bufp, (uint32_t)net_stat.tcp_close_wait);
    encode_i32(bufp, (uint32_t)net_stat.tcp_idle);
    encode_double(bufp, net_stat.rx_rate);
    encode_double(bufp, net_stat.tx_rate);
    break;
  case OSINFO_GROUP:
    encode_vstr(bufp, os_info.name);
    encode_vstr(bufp, os_info.version);
    encode_i16(bufp, os_info.version_major);
    encode_i16(bufp, os_info.version_minor);
    encode_i16(bufp, os_info.version_micro);
    encode_vstr(bufp, os_info.arch);
    encode_vstr(bufp, os_info.machine);
    encode_vstr(bufp, os_info.description);
    encode_vstr(bufp, os_info.patch_level);
    encode_vstr(bufp, os_info.vendor);
    encode_vstr(bufp, os_info.vendor_version);
    encode_vstr(bufp, os_info.vendor_name);
    encode_vstr(bufp, os_info.code_name);
    break;
  case PROCINFO_GROUP:
    encode_i64(bufp, (uint64_t)proc_info.pid);
    encode_vstr(bufp, proc_info.user);
    encode_vstr(bufp, proc_info.exe);
    encode_vstr(bufp, proc_info.cwd);
    encode_vstr(bufp, proc_info.root);
    encode_vi32(bufp, (uint32_t)proc_info.args.size());
    for (const String& arg : proc_info.args)
      encode_vstr(bufp, arg);
    break;
  case PROC_GROUP:
    encode_i64(bufp, proc_stat.cpu_user);
    encode_i64(bufp, proc_stat.cpu_sys);
    encode_i64(bufp, proc_stat.cpu_total);
    encode_double(bufp, proc_stat.cpu_pct);
    encode_double(bufp, proc_stat.vm_size);
    encode_double(bufp, proc_stat.vm_resident);
    encode_double(bufp, proc_stat.vm_share);
    encode_i64(bufp, proc_stat.minor_faults);
    encode_i64(bufp, proc_stat.major_faults);
    encode_i64(bufp, proc_stat.page_faults);
    encode_i64(bufp, proc_stat.heap_size);
    encode_i64(bufp, proc_stat.heap_slack);
    break;
  case FS_GROUP:
    encode_vi32(bufp, (uint32_t)fs_stat.size());
    for (const FsStat& fs : fs_stat) {
      encode_vstr(bufp, fs.prefix);
      encode_double(bufp, fs.use_pct);
      encode_i64(bufp, fs.total);
      encode_i64(bufp, fs.free);
      encode_i64(bufp, fs.used);
      encode_i64(bufp, fs.avail);
      encode_i64(bufp, fs.files);
      encode_i64(bufp, fs.free_files);
    }
    break;
  case TERMINFO_GROUP:
    encode_vstr(bufp, term_info.term);
    encode_i32(bufp, (uint32_t)term_info.num_lines);
    encode_i32(bufp, (uint32_t)term_info.num_cols);
    break;
  default:
    CINDRAL_FATALF("Invalid group number (%d)", group);
  }
}

bool StatsSystem::decode_group(int group, uint16_t len, const uint8_t** bufp, size_t* remainp) {
  switch (group) {
  case CPUINFO_GROUP:
    cpu_info.vendor = decode_string(bufp, remainp);
    cpu_info.model = decode_string(bufp, remainp);
    cpu_info.mhz = (int32_t)decode_i32(bufp, remainp);
    cpu_info.cache_size = decode_i32(bufp, remainp);
    cpu_info.total_sockets = (int32_t)decode_i32(bufp, remainp);
    cpu_info.total_cores = (int32_t)decode_i32(bufp, remainp);
    cpu_info.cores_per_socket = (int32_t)decode_i32(bufp, remainp);
    break;
  case CPU_GROUP:
    for (double* v : {&cpu_stat.user, &cpu_stat.sys, &cpu_stat.nice, &cpu_stat.idle, &cpu_stat.wait,
                      &cpu_stat.irq, &cpu_stat.soft_irq, &cpu_stat.stolen, &cpu_stat.total})
      *v = decode_double(bufp, remainp);
    break;
  case LOADAVG_GROUP:
    for (double& v : loadavg_stat.loadavg)
      v = decode_double(bufp, remainp);
    break;
  case MEM_GROUP:
    for (double* v : {&mem_stat.ram, &mem_stat.total, &mem_stat.used, &mem_stat.free,
                      &mem_stat.actual_used, &mem_stat.actual_free})
      *v = decode_double(bufp, remainp);
    break;
  case DISK_GROUP: {
    uint32_t count = decode_count(bufp, remainp, min_dir_entry_length);
    disk_stat.resize(count);
    for (DiskStat& disk : disk_stat) {
      disk.prefix = decode_string(bufp, remainp);
      disk.reads_rate = decode_double(bufp, remainp);
      disk.writes_rate = decode_double(bufp, remainp);
      disk.read_rate = decode_double(bufp, remainp);
      disk.write_rate = decode_double(bufp, remainp);
    }
    break;
  }
  case SWAP_GROUP:
    swap_stat.total = decode_double(bufp, remainp);
    swap_stat.used = decode_double(bufp, remainp);
    swap_stat.free = decode_double(bufp, remainp);
    swap_stat.page_in = decode_i64(bufp, remainp);
    swap_stat.page_out = decode_i64(bufp, remainp);
    break;
  case NETINFO_GROUP:
    net_info.host_name = decode_string(bufp, remainp);
    net_info.primary_if = decode_string(bufp, remainp);
    net_info.primary_addr = decode_string(bufp, remainp);
    net_info.default_gw = decode_string(bufp, remainp);
    break;
  case NET_GROUP:
    net_stat.tcp_established = (int32_t)decode_i32(bufp, remainp);
    net_stat.tcp_listen = (int32_t)decode_i32(bufp, remainp);
    net_stat.tcp_time_wait = (int32_t)decode_i32(bufp, remainp);
    net_stat.tcp_close_wait = (int32_t)decode_i32(bufp, remainp);
    net_stat.tcp_idle = (int32_t)decode_i32(bufp, remainp);
    net_stat.rx_rate = decode_double(bufp, remainp);
    net_stat.tx_rate = decode_double(bufp, remainp);
    break;
  case OSINFO_GROUP:
    os_info.name = decode_string(bufp, remainp);
    os_info.version = decode_string(bufp, remainp);
    os_info.version_major = decode_i16(bufp, remainp);
    os_info.version_minor = decode_i16(bufp, remainp);
    os_info.version_micro = decode_i16(bufp, remainp);
    os_info.arch = decode_string(bufp, remainp);
    os_info.machine = decode_string(bufp, remainp);
    os_info.description = decode_string(bufp, remainp);
    os_info.patch_level = decode_string(bufp, remainp);
    os_info.vendor = decode_string(bufp, remainp);
    os_info.vendor_version = decode_string(bufp, remainp);
    os_info.vendor_name = decode_string(bufp, remainp);
    os_info.code_name = decode_string(bufp, remainp);
    break;
  case PROCINFO_GROUP: {
    proc_info.pid = (int64_t)decode_i64(bufp, remainp);
    proc_info.user = decode_string(bufp, remainp);
    proc_info.exe = decode_string(bufp, remainp);
    proc_info.cwd = decode_string(bufp, remainp);
    proc_info.root = decode_string(bufp, remainp);
    uint32_t count = decode_count(bufp, remainp, min_arg_length);
    proc_info.args.clear();
    proc_info.args.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
      proc_info.args.push_back(decode_string(bufp, remainp));
    break;
  }
  case PROC_GROUP:
    proc_stat.cpu_user = decode_i64(bufp, remainp);
    proc_stat.cpu_sys = decode_i64(bufp, remainp);
    proc_stat.cpu_total = decode_i64(bufp, remainp);
    proc_stat.cpu_pct = decode_double(bufp, remainp);
    proc_stat.vm_size = decode_double(bufp, remainp);
    proc_stat.vm_resident = decode_double(bufp, remainp);
    proc_stat.vm_share = decode_double(bufp, remainp);
    proc_stat.minor_faults = decode_i64(bufp, remainp);
    proc_stat.major_faults = decode_i64(bufp, remainp);
    proc_stat.page_faults = decode_i64(bufp, remainp);
    proc_stat.heap_size = decode_i64(bufp, remainp);
    proc_stat.heap_slack = decode_i64(bufp, remainp);
    break;
  case FS_GROUP: {
    uint32_t count = decode_count(bufp, remainp, min_dir_entry_length);
    fs_stat.resize(count);
    for (FsStat& fs : fs_stat) {
      fs.prefix = decode_string(bufp, remainp);
      fs.use_pct = decode_double(bufp, remainp);
      fs.total = decode_i64(bufp, remainp);
      fs.free = decode_i64(bufp, remainp);
      fs.used = decode_i64(bufp, remainp);
      fs.avail = decode_i64(bufp, remainp);
      fs.files = decode_i64(bufp, remainp);
      fs.free_files = decode_i64(bufp, remainp);
    }
    break;
  }
  case TERMINFO_GROUP:
    term_info.term = decode_string(bufp, remainp);
    term_info.num_lines = (int32_t)decode_i32(bufp, remainp);
    term_info.num_cols = (int32_t)decode_i32(bufp, remainp);
    break;
  default:
    CINDRAL_WARNF("Unrecognized StatsSystem group %d, skipping...", group);
    (void)len;
    return false;
  }
  categories |= 1 << group;
  return true;
}

bool StatsSystem::operator==(const StatsSystem& other) const {
  if (!StatsSerializable::operator==(other) || categories != other.categories)
    return false;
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
