/*
 * Checks the record that gathers the statistics groups, and above all its byte form: an id byte, a
 * group count byte, then each group as id, 16-bit length and body. Tests build a record from
 * category bits and directories, write it with encode and read it back with decode, or assemble
 * input with append_group to try broken, unknown and overlong groups. Where whole records or
 * bodies are compared with fixed values, fill or fill_distinct first overwrites the live samples.
 * The last tests cover the induced disk-full signal and misuse that aborts the process.
 */
#include "Common/StatsSystem.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FailureInducer.h"
#include "Common/Serialization.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

typedef std::vector<uint8_t> Bytes;

// Encodes into a buffer with four spare bytes, so that a record writing a little more than
// encoded_length announced shows up as a wrong count instead of a write past the end.
Bytes encode(const StatsSerializable& record) {
  Bytes bytes(record.encoded_length() + 4, 0xEE);
  uint8_t* p = bytes.data();
  record.encode(&p);
  EXPECT_EQ(record.encoded_length(), (size_t)(p - bytes.data()));
  bytes.resize(p - bytes.data());
  return bytes;
}

std::vector<int> groups(const StatsSerializable& record) {
  return std::vector<int>(record.group_ids, record.group_ids + record.group_count);
}

/// Gives every record of `stats` fixed values, so that a round trip can be
/// compared exactly.
/// Live samples carry arbitrary real numbers, and the double encoding does not reproduce every
/// real exactly; the figures compared below are the fixed ones of `fill`.
void clear_live_reals(StatsSystem& stats) {
  stats.cpu_stat = CpuStat();
  stats.loadavg_stat = LoadAvgStat();
  stats.mem_stat = MemStat();
  stats.swap_stat = SwapStat();
  stats.net_stat = NetStat();
  stats.proc_stat = ProcStat();
  // For the directories just the reals are cleared: the entries and their prefixes came from the
  // constructor and have to stay.
  for (DiskStat& disk : stats.disk_stat)
    disk.reads_rate = disk.writes_rate = disk.read_rate = disk.write_rate = 0;
  for (FsStat& fs : stats.fs_stat)
    fs.use_pct = 0;
}

void fill(StatsSystem& stats) {
  clear_live_reals(stats);
  stats.cpu_info.vendor = "Intel";
  stats.cpu_info.model = "Xeon";
  stats.cpu_info.mhz = 2400;
  stats.cpu_info.cache_size = 16384;
  stats.cpu_info.total_sockets = 2;
  stats.cpu_info.total_cores = 16;
  stats.cpu_info.cores_per_socket = 8;
  stats.cpu_stat.user = 12.5;
  stats.cpu_stat.idle = 80.25;
  stats.cpu_stat.total = 19.75;
  stats.loadavg_stat.loadavg[0] = 0.5;
  stats.loadavg_stat.loadavg[2] = 1.75;
  stats.mem_stat.ram = 8192;
  stats.mem_stat.total = 8190.5;
  stats.swap_stat.total = 2048;
  stats.swap_stat.page_in = 1ull << 40;
  stats.net_info.host_name = "host";
  stats.net_info.primary_if = "eth0";
  stats.net_info.primary_addr = "192.0.2.7";
  stats.net_info.default_gw = "192.0.2.1";
  stats.net_stat.tcp_listen = 3;
  stats.net_stat.tcp_idle = -1;
  stats.net_stat.rx_rate = 1234.5;
  stats.os_info.name = "Linux";
  stats.os_info.version = "6.1.0-13-amd64";
  stats.os_info.version_major = 6;
  stats.os_info.version_minor = 1;
  stats.os_info.arch = "x86_64";
  stats.os_info.machine = "x86_64";
  stats.os_info.description = "Debian 12";
  stats.os_info.patch_level = "unknown";
  stats.os_info.vendor = "Debian";
  stats.os_info.vendor_version = "12";
  stats.os_info.vendor_name = "Linux";
  stats.os_info.code_name = "bookworm";
  stats.proc_info.pid = 4242;
  stats.proc_info.user = "unknown";
  stats.proc_info.exe = "/opt/cindral/bin/prog";
  stats.proc_info.cwd = "/tmp";
  stats.proc_info.root = "/";
  stats.proc_info.args = {"prog", "-v", ""};
  stats.proc_stat.cpu_user = 10;
  stats.proc_stat.cpu_pct = 3.5;
  stats.proc_stat.heap_size = 1ull << 33;
  stats.term_info.term = "xterm";
  stats.term_info.num_lines = 24;
  stats.term_info.num_cols = 80;
  for (DiskStat& disk : stats.disk_stat)
    disk.reads_rate = 50;
  for (FsStat& fs : stats.fs_stat) {
    fs.use_pct = 20;
    fs.avail = 99;
  }
}

struct DecodeResult {
  int code = 0;
  std::string message;
};

// On success the whole input has to be used up, by the count and by the pointer alike. On an
// exception neither is checked, and stats keeps whatever was read up to the failure, which some
// tests then look at.
DecodeResult decode(StatsSystem& stats, const Bytes& bytes) {
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  try {
    stats.decode(&p, &remain);
  } catch (Exception& e) {
    return {e.code(), e.what()};
  }
  EXPECT_EQ(0u, remain);
  EXPECT_EQ(bytes.data() + bytes.size(), p);
  return {};
}

void append(Bytes& bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
}

/// One group's frame: id, 16-bit length and body.
void append_group(Bytes& bytes, uint8_t group, const Bytes& body, int length = -1) {
  uint16_t len = length < 0 ? (uint16_t)body.size() : (uint16_t)length;
  append(bytes, {group, (uint8_t)(len & 0xff), (uint8_t)(len >> 8)});
  bytes.insert(bytes.end(), body.begin(), body.end());
}

// A body of full PROC length, 128 bytes, with cpu_user in its first eight and zeros after it.
Bytes proc_body(uint64_t cpu_user) {
  Bytes body(128, 0);
  uint8_t* p = body.data();
  Serialization::encode_i64(&p, cpu_user);
  return body;
}

/// Gives every field of every group a value of its own, so that two fields that trade places
/// change the bytes.
void fill_distinct(StatsSystem& stats) {
  // The order of the calls matters: both generators run on through the groups, so a field added in
  // the middle changes the later values of its kind and with them the expected bytes in
  // GroupBytes. Reals go 1.5, 3, 4.5 and whole numbers 1, 2, 3; some are negated or shifted to
  // fill the sign and the high bytes.
  double real = 0;
  auto r = [&real] { return real += 1.5; };
  int64_t whole = 0;
  auto n = [&whole] { return ++whole; };
  auto& ci = stats.cpu_info;
  ci.vendor = "vendor", ci.model = "model", ci.mhz = n(), ci.cache_size = n();
  ci.total_sockets = n(), ci.total_cores = n(), ci.cores_per_socket = -n();
  auto& cs = stats.cpu_stat;
  for (double* v : {&cs.user, &cs.sys, &cs.nice, &cs.idle, &cs.wait, &cs.irq, &cs.soft_irq,
                    &cs.stolen, &cs.total})
    *v = r();
  for (double& v : stats.loadavg_stat.loadavg)
    v = r();
  auto& ms = stats.mem_stat;
  for (double* v : {&ms.ram, &ms.total, &ms.used, &ms.free, &ms.actual_used, &ms.actual_free})
    *v = r();
  for (DiskStat& d : stats.disk_stat)
    d.reads_rate = r(), d.writes_rate = r(), d.read_rate = r(), d.write_rate = -r();
  auto& ss = stats.swap_stat;
  ss.total = r(), ss.used = r(), ss.free = r(), ss.page_in = n(), ss.page_out = n() << 40;
  auto& ni = stats.net_info;
  ni.host_name = "host", ni.primary_if = "if", ni.primary_addr = "addr", ni.default_gw = "gw";
  auto& ns = stats.net_stat;
  ns.tcp_established = n(), ns.tcp_listen = n(), ns.tcp_time_wait = n();
  ns.tcp_close_wait = n(), ns.tcp_idle = -n(), ns.rx_rate = r(), ns.tx_rate = r();
  auto& os = stats.os_info;
  os.name = "name", os.version = "version", os.version_major = n(), os.version_minor = n();
  // The offset reaches the upper byte of the 16-bit field: n() gives 15 here, which makes 0xffff.
  os.version_micro = 0xfff0 + n(), os.arch = "arch", os.machine = "machine";
  os.description = "description", os.patch_level = "patch", os.vendor = "vendor";
  os.vendor_version = "vv", os.vendor_name = "vn", os.code_name = "code";
  auto& pi = stats.proc_info;
  pi.pid = n() << 33, pi.user = "user", pi.exe = "exe", pi.cwd = "cwd", pi.root = "root";
  pi.args = {"a", "", "bc"};
  auto& ps = stats.proc_stat;
  ps.cpu_user = n(), ps.cpu_sys = n(), ps.cpu_total = n(), ps.cpu_pct = r(), ps.vm_size = r();
  ps.vm_resident = r(), ps.vm_share = r(), ps.minor_faults = n(), ps.major_faults = n();
  ps.page_faults = n(), ps.heap_size = n(), ps.heap_slack = n();
  for (FsStat& f : stats.fs_stat) {
    f.use_pct = r(), f.total = n(), f.free = n(), f.used = n(), f.avail = n(), f.files = n();
    f.free_files = n();
  }
  auto& ti = stats.term_info;
  ti.term = "term", ti.num_lines = n(), ti.num_cols = -n();
}

std::string hex(const Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes)
    text += format("%02x", b);
  return text;
}

/// The network identity reads the process properties.
void use_properties() {
  if (!Config::properties)
    Config::properties = new Properties;
}

} // namespace

TEST(StatsSystem, ProcessRecordBytes) {
  StatsSystem stats(StatsSystem::PROC);
  EXPECT_EQ(1, stats.id);
  EXPECT_EQ(StatsSystem::PROC, stats.categories);
  // One id byte, one count byte, three bytes of group id and length, and the 128 bytes of the PROC
  // body.
  EXPECT_EQ(133u, stats.encoded_length());
  Bytes bytes = encode(stats);
  ASSERT_EQ(133u, bytes.size());
  EXPECT_EQ((Bytes{1, 1, 10, 128, 0}), Bytes(bytes.begin(), bytes.begin() + 5));
  // The first field of the body: the user processor time.
  const uint8_t* p = bytes.data() + 5;
  size_t remain = 8;
  EXPECT_EQ(stats.proc_stat.cpu_user, Serialization::decode_i64(&p, &remain));
}

TEST(StatsSystem, GroupsFollowTheFixedOrder) {
  // The groups follow a fixed list that is not in the order of their ids: LOADAVG, group 2, comes
  // after TERMINFO, group 12. The order of the bits in the expression cannot matter, since they
  // are combined into one number.
  struct {
    int32_t categories;
    std::vector<int> groups;
  } cases[] = {
      {StatsSystem::CPUINFO | StatsSystem::MEM | StatsSystem::PROC, {0, 3, 10}},
      {StatsSystem::PROC | StatsSystem::CPUINFO, {0, 10}},
      {StatsSystem::PROC | StatsSystem::LOADAVG | StatsSystem::TERMINFO | StatsSystem::OSINFO,
       {8, 12, 2, 10}},
      {0, {}},
  };
  for (const auto& c : cases) {
    StatsSystem stats(c.categories);
    EXPECT_EQ(c.groups, groups(stats)) << c.categories;
  }
}

TEST(StatsSystem, DirectoriesAreNormalisedInPlace) {
  // The constructor works on the caller's vector: a trailing slash goes, and an empty or all-slash
  // name becomes /. Duplicates stay, so the entries keep the positions of the directories in both
  // lists.
  std::vector<String> dirs = {"/data/", "", "/", "//"};
  StatsSystem stats(StatsSystem::DISK | StatsSystem::FS | StatsSystem::PROC, dirs);
  EXPECT_EQ((std::vector<String>{"/data", "/", "/", "/"}), dirs);
  EXPECT_EQ((std::vector<int>{10, 4, 11}), groups(stats));
  ASSERT_EQ(4u, stats.disk_stat.size());
  ASSERT_EQ(4u, stats.fs_stat.size());
  EXPECT_EQ("/data", stats.disk_stat[0].prefix);
  EXPECT_EQ("/data", stats.fs_stat[0].prefix);
  // Not sampled until the first refresh.
  EXPECT_EQ(0u, stats.fs_stat[1].total);
  stats.refresh();
  EXPECT_GT(stats.fs_stat[1].total, 0u);
  EXPECT_EQ("/", stats.fs_stat[1].prefix);
}

TEST(StatsSystem, GroupBodyLengths) {
  use_properties();
  std::vector<String> dirs = {"/a", "/bc"};
  StatsSystem stats(StatsSystem::CPUINFO | StatsSystem::OSINFO | StatsSystem::PROCINFO |
                        StatsSystem::TERMINFO | StatsSystem::NETINFO | StatsSystem::DISK |
                        StatsSystem::FS,
                    dirs);
  fill(stats);
  // Worked from the values of fill. A short text takes a length byte, its characters and a zero
  // byte, so Intel is 7; a real takes 16 bytes, so the nine of the CPU group make 144. PROC has
  // four reals and eight 64-bit counters, 64 + 64. DISK and FS begin with a count byte, then hold
  // for each directory its prefix and 64 bytes.
  struct {
    int group;
    size_t length;
  } cases[] = {
      {StatsSystem::CPUINFO_GROUP, 7 + 6 + 20},
      {StatsSystem::CPU_GROUP, 144},
      {StatsSystem::LOADAVG_GROUP, 48},
      {StatsSystem::MEM_GROUP, 96},
      {StatsSystem::DISK_GROUP, 1 + (4 + 64) + (5 + 64)},
      {StatsSystem::SWAP_GROUP, 64},
      {StatsSystem::NETINFO_GROUP, 6 + 6 + 11 + 11},
      {StatsSystem::NET_GROUP, 52},
      {StatsSystem::OSINFO_GROUP, 7 + 16 + 6 + 8 + 8 + 11 + 9 + 8 + 4 + 7 + 10},
      {StatsSystem::PROCINFO_GROUP, 8 + 9 + 23 + 6 + 3 + 1 + 6 + 4 + 2},
      {StatsSystem::PROC_GROUP, 128},
      {StatsSystem::FS_GROUP, 1 + (4 + 64) + (5 + 64)},
      {StatsSystem::TERMINFO_GROUP, 7 + 8},
  };
  // The group number alone selects the body, so groups outside the record's categories, such as
  // CPU and MEM, can be measured too. Announced length and bytes written have to agree, or the
  // frame around the body would be wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(c.length, stats.encoded_length_group(c.group)) << c.group;
    Bytes body(c.length + 8, 0xEE);
    uint8_t* p = body.data();
    stats.encode_group(c.group, &p);
    EXPECT_EQ(c.length, (size_t)(p - body.data())) << c.group;
  }
}

TEST(StatsSystem, GroupBytes) {
  use_properties();
  std::vector<String> dirs = {"/", "/d"};
  StatsSystem stats(0x1fff, dirs);
  fill_distinct(stats);
  // Each group's body, group by group, as the record has always written it.
  const char* const golden[] = {
      "0676656e646f7200056d6f64656c0001000000020000000300000004000000fbffffff",
      "01000000000000000000b2d3595bf0060300000000000000000000000000000004000000000000000000b2d3595b"
      "f0060600000000000000000000000000000007000000000000000000b2d3595bf006090000000000000000000000"
      "000000000a000000000000000000b2d3595bf0060c0000000000000000000000000000000d000000000000000000"
      "b2d3595bf006",
      "0f00000000000000000000000000000010000000000000000000b2d3595bf0061200000000000000000000000000"
      "0000",
      "13000000000000000000b2d3595bf0061500000000000000000000000000000016000000000000000000b2d3595b"
      "f0061800000000000000000000000000000019000000000000000000b2d3595bf0061b0000000000000000000000"
      "00000000",
      "02012f001c000000000000000000b2d3595bf0061e0000000000000000000000000000001f000000000000000000"
      "b2d3595bf006dfffffffffffffff0000000000000000022f640022000000000000000000b2d3595bf00624000000"
      "00000000000000000000000025000000000000000000b2d3595bf006d9ffffffffffffff0000000000000000",
      "28000000000000000000b2d3595bf0062a0000000000000000000000000000002b000000000000000000b2d3595b"
      "f00606000000000000000000000000070000",
      "04686f7374000269660004616464720002677700",
      "08000000090000000a0000000b000000f4ffffff2d0000000000000000000000000000002e000000000000000000"
      "b2d3595bf006",
      "046e616d65000776657273696f6e000d000e00ffff046172636800076d616368696e65000b646573637269707469"
      "6f6e00057061746368000676656e646f72000276760002766e0004636f646500",
      "00000000200000000475736572000365786500036377640004726f6f740003016100000002626300",
      "11000000000000001200000000000000130000000000000030000000000000000000000000000000310000000000"
      "00000000b2d3595bf0063300000000000000000000000000000034000000000000000000b2d3595bf00614000000"
      "000000001500000000000000160000000000000017000000000000001800000000000000",
      "02012f003600000000000000000000000000000019000000000000001a000000000000001b000000000000001c00"
      "0000000000001d000000000000001e00000000000000022f640037000000000000000000b2d3595bf0061f000000"
      "0000000020000000000000002100000000000000220000000000000023000000000000002400000000000000",
      "047465726d0025000000daffffff",
  };
  // Keeps the loop below from reading past the list when the last group id changes.
  ASSERT_EQ(StatsSystem::TERMINFO_GROUP + 1, (int)std::size(golden));
  for (int group = 0; group <= StatsSystem::TERMINFO_GROUP; ++group) {
    Bytes body(stats.encoded_length_group(group));
    uint8_t* p = body.data();
    stats.encode_group(group, &p);
    EXPECT_EQ(golden[group], hex(body)) << "group " << group;

    // Read back, the body gives the same bytes again.
    Bytes framed{1, 1};
    append_group(framed, (uint8_t)group, body);
    StatsSystem decoded(0);
    ASSERT_EQ(0, decode(decoded, framed).code) << "group " << group;
    Bytes again(decoded.encoded_length_group(group));
    p = again.data();
    decoded.encode_group(group, &p);
    EXPECT_EQ(golden[group], hex(again)) << "group " << group;
  }
}

TEST(StatsSystem, RoundTrip) {
  use_properties();
  std::vector<String> dirs = {"/", "/data"};
  StatsSystem stats(0x1fff, dirs);
  fill(stats);
  Bytes bytes = encode(stats);
  // Starting with no categories, the decoded record has to take its group order, categories and
  // directory entries from the bytes alone.
  StatsSystem decoded(0);
  ASSERT_EQ(0, decode(decoded, bytes).code);
  EXPECT_EQ(0x1fff, decoded.categories);
  EXPECT_EQ(groups(stats), groups(decoded));
  EXPECT_TRUE(decoded == stats);
  EXPECT_EQ(bytes, encode(decoded));

  // Equality has to look at the later directory entries as well, here at a single figure in the
  // second.
  decoded.fs_stat[1].avail = 100;
  EXPECT_FALSE(decoded == stats);
}

TEST(StatsSystem, DecodeReplacesGroupsAndAddsCategories) {
  StatsSystem source(StatsSystem::PROCINFO);
  source.proc_info.args = {"one", "two"};
  Bytes bytes = encode(source);

  StatsSystem target(StatsSystem::PROCINFO | StatsSystem::MEM);
  target.proc_info.args = {"a", "b", "c", "d"};
  // The list of groups becomes that of the input, here PROCINFO alone, while the categories are
  // added to: MEM stays set although its group is gone. The four old arguments give way to the two
  // decoded ones.
  ASSERT_EQ(0, decode(target, bytes).code);
  EXPECT_EQ((std::vector<String>{"one", "two"}), target.proc_info.args);
  EXPECT_EQ((std::vector<int>{9}), groups(target));
  EXPECT_EQ(StatsSystem::PROCINFO | StatsSystem::MEM, target.categories);

  StatsSystem empty(0);
  ASSERT_EQ(0, decode(empty, Bytes{1, 0}).code);
  EXPECT_TRUE(empty == StatsSystem(0));
}

TEST(StatsSystem, BrokenArgumentListKeepsOnlyTheDecodedArguments) {
  // A PROCINFO body announcing three arguments, of which the list holds `whole` before it
  // breaks off in the way given.
  auto body = [](int whole, const Bytes& rest) {
    Bytes b(8, 0);                       // pid
    append(b, {0, 0, 0, 0, 0, 0, 0, 0}); // user, exe, cwd and root, all empty
    append(b, {3});
    for (int i = 0; i < whole; ++i)
      append(b, {1, (uint8_t)('x' + i), 0});
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // A length of 5 with three characters left runs out of input. A length of 2 followed by three
  // characters finds c where the zero byte belongs, which is a bad text instead. With two whole
  // arguments and nothing behind them, the third is missing although the count promised it.
  struct {
    const char* what;
    int whole;
    Bytes rest;
    int code;
  } cases[] = {
      {"input ends inside the second", 1, {5, 'a', 'b', 'c'}, Error::SERIALIZATION_INPUT_OVERRUN},
      {"the second lacks its end", 1, {2, 'a', 'b', 'c'}, Error::SERIALIZATION_BAD_VSTR},
      {"input ends after the second", 2, {}, Error::SERIALIZATION_INPUT_OVERRUN},
      {"the first lacks its end", 0, {2, 'a', 'b', 'c', 0, 0}, Error::SERIALIZATION_BAD_VSTR},
  };
  for (const auto& c : cases) {
    Bytes bytes{1, 1};
    append_group(bytes, StatsSystem::PROCINFO_GROUP, body(c.whole, c.rest));
    // The record held more arguments before, which must not show through.
    StatsSystem stats(StatsSystem::PROCINFO);
    stats.proc_info.args = {"a", "b", "c", "d"};
    EXPECT_EQ(c.code, decode(stats, bytes).code) << c.what;
    // The expected list is x and y cut to the number of whole arguments, matching the names that
    // body gives them. Old arguments, or empty places for the announced rest, would make it
    // differ.
    std::vector<String> decoded = {"x", "y"};
    decoded.resize(c.whole);
    EXPECT_EQ(decoded, stats.proc_info.args) << c.what;
  }
}

TEST(StatsSystem, DecodeErrors) {
  Bytes huge_disk_count; // a DISK count of 2^32 - 1 in a five-byte body
  append(huge_disk_count, {1, 1});
  // The count is written seven bits to a byte, low bits first: four times 0x7f and then 0x0f make
  // 32 set bits. It has to be refused rather than answered with that many entries.
  append_group(huge_disk_count, 4, {0xff, 0xff, 0xff, 0xff, 0x0f});
  Bytes many_args;
  append(many_args, {1, 1});
  // Sixteen zero bytes cover the pid and four empty texts, then 0xe8, 0x07 is a count of 0x68 + 7
  // * 128 = 1000 with nothing behind it.
  append_group(many_args, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe8, 0x07});
  Bytes long_length; // the length says more than the input holds
  append(long_length, {1, 1, 10, 128, 0, 1, 2, 3, 4, 5});
  Bytes short_body; // a PROC body cut to its declared 10 bytes
  append(short_body, {1, 2});
  // A complete body follows the short one, so a reader that looked past the declared 10 bytes
  // could take the missing fields from the next group. That must fail instead.
  append_group(short_body, 10, Bytes(10, 0));
  append_group(short_body, 10, proc_body(7));
  Bytes too_many_groups{1, 33};
  // The 33 frames are present, so the refusal comes from the count and not from missing input.
  for (int i = 0; i < 33; ++i)
    append_group(too_many_groups, 20, {});
  Bytes bad_string; // a text without its zero byte
  append(bad_string, {1, 1});
  // The length 1 covers x, and y stands where the zero byte belongs. The eight bytes for the two
  // numbers are there, so the input does not run short.
  append_group(bad_string, 12, {1, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0});

  struct {
    const char* what;
    Bytes input;
    int code;
    std::string message;
  } cases[] = {
      {"empty", {}, Error::SERIALIZATION_INPUT_OVERRUN, "Need 1 bytes but only 0 remain"},
      {"no count", {1}, Error::SERIALIZATION_INPUT_OVERRUN, "Need 1 bytes but only 0 remain"},
      {"no group id", {1, 1}, Error::SERIALIZATION_INPUT_OVERRUN, "Need 1 bytes but only 0 remain"},
      {"short length",
       {1, 1, 10, 128},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 2 bytes but only 1 remain"},
      {"length past the end", long_length, Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 128 bytes but only 5 remain"},
      {"other record", {2, 0}, Error::PROTOCOL_ERROR, ""},
      {"more groups than slots", too_many_groups, Error::PROTOCOL_ERROR, ""},
      {"entry count beyond the input", huge_disk_count, Error::SERIALIZATION_INPUT_OVERRUN, ""},
      {"argument count beyond the input", many_args, Error::SERIALIZATION_INPUT_OVERRUN, ""},
      {"body shorter than its fields", short_body, Error::SERIALIZATION_INPUT_OVERRUN, ""},
      {"text without its end", bad_string, Error::SERIALIZATION_BAD_VSTR, ""},
  };
  for (const auto& c : cases) {
    StatsSystem stats(0);
    DecodeResult result = decode(stats, c.input);
    EXPECT_EQ(c.code, result.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(c.message, result.message) << c.what;
    }
    // What was decoded can always be encoded again.
    EXPECT_LE(stats.group_count, StatsSerializable::MAX_GROUPS) << c.what;
    // encode compares the announced length with the bytes written, so a failed decode must not
    // leave a group listed that cannot be measured or written.
    encode(stats);
  }
}

TEST(StatsSystem, EachGroupIsReadWithinItsLength) {
  // A PROC body with four bytes more than its fields, then a second group:
  // the second is read from where the first one's length ends.
  Bytes bytes;
  append(bytes, {1, 2});
  // The frame's length becomes 132. A reader that went on from the end of the known fields would
  // take the first 9 for a group id.
  Bytes body = proc_body(5);
  append(body, {9, 9, 9, 9});
  append_group(bytes, 10, body);
  Bytes term;
  append(term, {1, 'x', 0, 24, 0, 0, 0, 80, 0, 0, 0});
  append_group(bytes, 12, term);
  StatsSystem stats(0);
  ASSERT_EQ(0, decode(stats, bytes).code);
  EXPECT_EQ(5u, stats.proc_stat.cpu_user);
  EXPECT_EQ("x", stats.term_info.term);
  EXPECT_EQ(80, stats.term_info.num_cols);
}

TEST(StatsSystem, UnknownGroupIsSkippedAndNotKept) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  Bytes bytes;
  append(bytes, {1, 3});
  // The known group lies between two unknown ones, which shows that skipping goes by the frame's
  // length and that an empty unknown group at the end is accepted.
  append_group(bytes, 20, {1, 2, 3, 4, 5});
  append_group(bytes, 10, proc_body(77));
  append_group(bytes, 200, {});
  StatsSystem stats(0);
  ASSERT_EQ(0, decode(stats, bytes).code);
  EXPECT_EQ(77u, stats.proc_stat.cpu_user);
  EXPECT_EQ((std::vector<int>{10}), groups(stats));
  EXPECT_EQ(StatsSystem::PROC, stats.categories);
  EXPECT_NE(std::string::npos,
            capture.text().find("WARN  : Unrecognized StatsSystem group 20, skipping...\n"))
      << capture.text();
  EXPECT_NE(std::string::npos, capture.text().find("Unrecognized StatsSystem group 200"));
  // Encoding it again does not stumble on the skipped groups.
  EXPECT_EQ(133u, encode(stats).size());
}

TEST(StatsSystem, GroupTooLongForItsLengthFails) {
  StatsSystem stats(StatsSystem::PROCINFO);
  // The frame has 16 bits for the length, at most 65535, and this argument alone is longer.
  // Cutting the length down would make a reader look for the next group inside the text.
  stats.proc_info.args = {String(70000, 'a')};
  try {
    stats.encoded_length();
    ADD_FAILURE() << "nothing thrown";
  } catch (Exception& e) {
    EXPECT_EQ(Error::BAD_VALUE, e.code());
  }
  Bytes buf(80000);
  uint8_t* p = buf.data();
  EXPECT_THROW(stats.encode(&p), Exception);
}

TEST(StatsSystem, FailureInducerEmptiesTheFileSystems) {
  std::vector<String> dirs = {"/", "/"};
  StatsSystem stats(StatsSystem::FS, dirs);
  FailureInducer inducer;
  ASSERT_EQ(nullptr, FailureInducer::instance);

  // Without an inducer nothing is asked.
  inducer.parse_option("fsstat-disk-full:signal:0");
  stats.refresh();
  EXPECT_GT(stats.fs_stat[0].avail, 0u);

  // Asked once per refresh: the signal of the second pass empties both
  // entries on the second refresh, not the second entry of the first.
  FailureInducer::instance = &inducer;
  inducer.parse_option("fsstat-disk-full:signal:1");
  stats.refresh();
  EXPECT_GT(stats.fs_stat[0].avail, 0u);
  EXPECT_GT(stats.fs_stat[1].avail, 0u);
  stats.refresh();
  for (const FsStat& fs : stats.fs_stat) {
    // Just the available space becomes 0; total and free keep their sampled values.
    EXPECT_EQ(0u, fs.avail);
    EXPECT_GT(fs.total, 0u);
    EXPECT_GT(fs.free, 0u);
  }
  // The inducer is a local object, so the global pointer must be cleared before it goes out of
  // scope.
  FailureInducer::instance = nullptr;
}

TEST(StatsSystemDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<String> dirs = {"/"};
  // Death tests match the child's stderr, so each child first sends the log there. FS without
  // directories fails the first expectation, directories without DISK or FS the second, and 13 is
  // one past the last group id.
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        StatsSystem stats(StatsSystem::FS);
      },
      testing::KilledBySignal(SIGABRT),
      "failed expectation: \\(categories ?& ?\\(DISK ?\\| ?FS\\)\\) == 0");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        StatsSystem stats(StatsSystem::MEM, dirs);
      },
      testing::KilledBySignal(SIGABRT),
      "failed expectation: \\(categories ?& ?\\(DISK ?\\| ?FS\\)\\) != 0");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        StatsSystem stats(0);
        stats.encoded_length_group(13);
      },
      testing::KilledBySignal(SIGABRT), "FATAL .*Invalid group number \\(13\\)");
}
