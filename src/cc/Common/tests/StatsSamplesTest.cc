/*
 * Checks how machine and process statistics are parsed, turned into rates and printed. Tests that
 * declare a CannedMachine feed the samplers replaceable /proc text: they rewrite a file, refresh
 * again and compare the growth with figures worked out by hand, and the disk and network samples
 * also take the time as an argument. Processor and network baselines belong to the process, so
 * tests set one first, or run in a child process when the very first sample matters. Swap and disk
 * baselines belong to the object. The last test reads the running machine and checks ranges and
 * relations instead of fixed figures.
 */
#include "Common/Config.h"
#include "Common/CpuStat.h"
#include "Common/DiskStat.h"
#include "Common/FsStat.h"
#include "Common/LoadAvgStat.h"
#include "Common/MemStat.h"
#include "Common/NetStat.h"
#include "Common/ProcStat.h"
#include "Common/Stopwatch.h"
#include "Common/SwapStat.h"
#include "Common/SysInfoCpuTimes.h"
#include "Common/SysInfoMem.h"
#include "Common/SysInfoMounts.h"
#include "Common/SysInfoNetStat.h"
#include "Common/SysInfoProcStat.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include "CannedMachine.h"
#include "TextOf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace Cindral;

namespace {

boost::xtime at(int64_t sec, int32_t nsec = 0) {
  boost::xtime t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

// Gives a /proc/stat processor line with the counters in kernel column order, in clock ticks. The
// closing two columns stay 0, so the eight arguments make up the whole interval.
std::string cpu_line(int user, int nice, int sys, int idle, int wait, int irq, int soft,
                     int steal) {
  std::ostringstream out;
  out << "cpu  " << user << " " << nice << " " << sys << " " << idle << " " << wait << " " << irq
      << " " << soft << " " << steal << " 0 0\n";
  return out.str();
}

// Gives a /proc/net/dev table with one interface. Received bytes are the first figure after the
// name and sent bytes the ninth; the rest is filler.
std::string dev_file(uint64_t rx, uint64_t tx) {
  std::ostringstream out;
  out << "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
      << "  eth0: " << rx << " 1 0 0 0 0 0 0 " << tx << " 1 0 0 0 0 0 0\n";
  return out.str();
}

} // namespace

TEST(SysInfoCpuTimes, FractionsOfTheInterval) {
  ASSERT_EQ(100, sysconf(_SC_CLK_TCK));
  SysInfoCpuTimes prev, curr;
  // At 100 ticks a second one tick is 10 ms, so 100 user ticks read as 1000 and 800 idle ticks as
  // 8000.
  ASSERT_TRUE(prev.parse(cpu_line(100, 20, 30, 800, 10, 5, 5, 0), 100));
  EXPECT_EQ(1000u, prev.user);
  EXPECT_EQ(8000u, prev.idle);
  // Growth since prev is 50 user, 10 nice, 30 sys, 90 idle, 10 wait, 0 irq, 5 soft and 5 steal,
  // together 200 ticks. Each fraction is its growth over 200, for example 50 / 200 = 0.25.
  ASSERT_TRUE(curr.parse(cpu_line(150, 30, 60, 890, 20, 5, 10, 5), 100));
  SysInfoCpuTimes::Fractions f;
  ASSERT_TRUE(SysInfoCpuTimes::fractions(prev, curr, f));
  EXPECT_DOUBLE_EQ(0.25, f.user);
  EXPECT_DOUBLE_EQ(0.05, f.nice);
  EXPECT_DOUBLE_EQ(0.15, f.sys);
  EXPECT_DOUBLE_EQ(0.45, f.idle);
  EXPECT_DOUBLE_EQ(0.05, f.wait);
  EXPECT_DOUBLE_EQ(0.0, f.irq);
  EXPECT_DOUBLE_EQ(0.025, f.soft_irq);
  EXPECT_DOUBLE_EQ(0.025, f.stolen);
  EXPECT_DOUBLE_EQ(0.5, f.combined); // user + sys + nice + wait, not 1 - idle

  // No tick between the samples, or only counters that went down: no figures.
  EXPECT_FALSE(SysInfoCpuTimes::fractions(curr, curr, f));
  EXPECT_FALSE(SysInfoCpuTimes::fractions(curr, prev, f));

  EXPECT_FALSE(prev.parse("intr 1\nctxt 2\n", 100));
  // Old kernels list only four columns.
  ASSERT_TRUE(prev.parse("cpu 1 2 3 4\n", 100));
  EXPECT_EQ(0u, prev.stolen);
}

TEST(CpuStat, FixtureSamples) {
  CannedMachine machine;
  CpuStat stat;
  stat.refresh(); // the baseline, whatever sample came before in the process
  // The same closing counts as in FractionsOfTheInterval, so the figures are its fractions times
  // 100, with total in the place of combined.
  machine.write("/proc/stat", cpu_line(150, 30, 60, 890, 20, 5, 10, 5));
  stat.refresh();
  EXPECT_DOUBLE_EQ(25.0, stat.user);
  EXPECT_DOUBLE_EQ(15.0, stat.sys);
  EXPECT_DOUBLE_EQ(5.0, stat.nice);
  EXPECT_DOUBLE_EQ(45.0, stat.idle);
  EXPECT_DOUBLE_EQ(5.0, stat.wait);
  EXPECT_DOUBLE_EQ(0.0, stat.irq);
  EXPECT_DOUBLE_EQ(2.5, stat.soft_irq);
  EXPECT_DOUBLE_EQ(2.5, stat.stolen);
  EXPECT_DOUBLE_EQ(50.0, stat.total);
  const CpuStat expected = stat;

  // No tick since: the figures stand.
  stat.refresh();
  EXPECT_EQ(expected, stat);

  // Counters that went down (a new baseline), then a real interval from it.
  machine.write("/proc/stat", cpu_line(10, 0, 10, 100, 0, 0, 0, 0));
  stat.refresh();
  EXPECT_EQ(expected, stat);
  // From the lowered counts user grows by 10 and idle by 90, which gives 10 and 90 percent.
  // Against the old counts this would be another drop and the figures would stand.
  machine.write("/proc/stat", cpu_line(20, 0, 10, 190, 0, 0, 0, 0));
  stat.refresh();
  EXPECT_DOUBLE_EQ(10.0, stat.user);
  EXPECT_DOUBLE_EQ(90.0, stat.idle);
  EXPECT_DOUBLE_EQ(10.0, stat.total);
}

TEST(CpuStatDeathTest, FirstSampleOfTheProcessWaits) {
  // The threadsafe style starts the test binary anew for the child, so no earlier test has set the
  // processor baseline and the first refresh really has to wait.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process: the first sample measures about half a second.
  EXPECT_EXIT(
      {
        Stopwatch watch;
        watch.start();
        CpuStat stat;
        stat.refresh();
        watch.stop();
        bool ok = watch.elapsed() >= 0.5 && stat.idle >= 0.0 && stat.idle <= 100.0;
        watch.clear();
        watch.start();
        stat.refresh(); // later samples do not wait
        watch.stop();
        ok = ok && watch.elapsed() < 0.5;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SystemStatsDeathTest, FirstSampleWaitsWithoutBlockingOtherCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, while the first processor (then network) sample
  // waits holding its own lock, a memory sample goes through at once.
  EXPECT_EXIT(
      {
        CannedMachine machine;
        bool ok = true;
        for (RecMutex* sampler_lock : {&SysInfoSource::cpu_mutex(), &SysInfoSource::net_mutex()}) {
          std::atomic<bool> done{false};
          std::thread sampler([&] {
            if (sampler_lock == &SysInfoSource::cpu_mutex())
              CpuStat().refresh();
            else
              NetStat().refresh("eth0", Stopwatch::now());
            done = true;
          });
          // Takes and releases the lock until try_lock fails, which means the sampler holds it.
          // Sampling memory before that point could finish before the sampler had even started,
          // and would show nothing about blocking.
          while (sampler_lock->try_lock()) // until the sampler holds it
            sampler_lock->unlock();
          MemStat().refresh();
          ok = ok && !done;
          // Joined before the next round because the lambda holds references to done and
          // sampler_lock, which end with this iteration.
          sampler.join();
        }
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LoadAvgStat, Fixture) {
  CannedMachine machine;
  LoadAvgStat stat;
  stat.refresh();
  EXPECT_DOUBLE_EQ(0.52, stat.loadavg[0]);
  EXPECT_DOUBLE_EQ(1.25, stat.loadavg[1]);
  EXPECT_DOUBLE_EQ(2.0, stat.loadavg[2]);
}

TEST(MemStat, Fixture) {
  CannedMachine machine;
  MemStat stat;
  stat.refresh();
  EXPECT_DOUBLE_EQ(8192.0, stat.ram); // 8190 MiB rounded up to a multiple of 8
  EXPECT_DOUBLE_EQ(8190.0, stat.total);
  EXPECT_DOUBLE_EQ(7166.0, stat.used);
  EXPECT_DOUBLE_EQ(1024.0, stat.free);
  EXPECT_DOUBLE_EQ(5118.0, stat.actual_used); // less 512 buffers and 1536 cache
  // Buffers and cache count as available: 1024 + 512 + 1536. The two actual figures therefore
  // still add up to total, 5118 + 3072 = 8190.
  EXPECT_DOUBLE_EQ(3072.0, stat.actual_free);
  EXPECT_EQ("{MemStat: ram=8192 total=8190 used=7166 free=1024\n actual_used=5118 "
            "actual_free=3072}",
            text_of(stat));
}

TEST(SysInfoMem, RamFromWriteBackRanges) {
  const uint64_t gib = 1024ull * 1024 * 1024;
  // Without ranges, RAM is the total rounded up to a multiple of 8 MiB: 8 GiB less 9 MiB is 8183
  // MiB and gives 8184. With write-back ranges their sizes are added instead, so 2048 + 1024 gives
  // 3072 although the total is 1 GiB; the uncachable range does not count.
  struct {
    const char* mtrr;
    uint64_t total;
    uint64_t ram;
  } cases[] = {
      {"", 8 * gib, 8192},
      {"", 8 * gib - 1, 8192},
      {"", 8 * gib - 9 * 1024 * 1024, 8184},
      {"reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"
       "reg01: base=0x080000000 ( 2048MB), size= 1024MB, count=1: write-back\n"
       "reg02: base=0x0c0000000 ( 3072MB), size=  512MB, count=1: uncachable\n",
       1 * gib, 3072},
      {"reg00: base=0x000000000 (    0MB), size=    4GB, count=1: write-back\n", 1 * gib, 4096},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.ram, SysInfoMem::ram_mib(c.mtrr, c.total)) << c.mtrr << " " << c.total;
}

TEST(SwapStat, PagesSinceThePreviousSample) {
  CannedMachine machine;
  SwapStat stat;
  stat.refresh();
  EXPECT_DOUBLE_EQ(2048.0, stat.total);
  EXPECT_DOUBLE_EQ(512.0, stat.used);
  EXPECT_DOUBLE_EQ(1536.0, stat.free);
  EXPECT_EQ(1000u, stat.page_in); // running totals on the first sample
  EXPECT_EQ(2000u, stat.page_out);

  machine.write("/proc/vmstat", "pswpin 1300\npswpout 2100\n");
  stat.refresh();
  EXPECT_EQ(300u, stat.page_in);
  EXPECT_EQ(100u, stat.page_out);

  // A copy carries its own baseline.
  SwapStat copy(stat);
  machine.write("/proc/vmstat", "pswpin 10\npswpout 2150\n");
  // The 10 is below the baseline of 1300 and gives 0, yet it becomes the new baseline, so the next
  // sample reports 15 - 10 = 5.
  stat.refresh();
  EXPECT_EQ(0u, stat.page_in); // went down: counted as a reset
  EXPECT_EQ(50u, stat.page_out);
  machine.write("/proc/vmstat", "pswpin 15\npswpout 2150\n");
  stat.refresh();
  EXPECT_EQ(5u, stat.page_in);
  // The copy still holds 1300 and 2100, since refreshes of the original do not move its baseline.
  // It sees 15 as a drop and 2150 as a growth of 50.
  copy.refresh();
  EXPECT_EQ(0u, copy.page_in); // against 1300
  EXPECT_EQ(50u, copy.page_out);

  // Swapping has to exchange the baseline with the figures. If it stayed behind, fresh would be on
  // its first sample and report the running total 2150.
  SwapStat fresh;
  fresh.swap(copy);
  EXPECT_EQ(50u, fresh.page_out);
  fresh.refresh();
  EXPECT_EQ(0u, fresh.page_out); // the baseline came along
  EXPECT_EQ("{SwapStat: total=2048 used=512 free=1536 page_in=0 page_out=0}", text_of(fresh));
}

TEST(SysInfoMounts, ParseAndMatch) {
  // The third line has too few fields and is dropped, while the last one counts although it lacks
  // a line end. Octal escapes in mount points are undone: 040 is a blank, 134 a backslash.
  std::vector<SysInfoMounts::Mount> mounts =
      SysInfoMounts::parse("/dev/sda1 / ext4 rw 0 0\n"
                           "/dev/mapper/vg-home /home\\040dir\\134x ext4 rw 0 0\n"
                           "short line\n"
                           "tmpfs /run tmpfs rw 0 0");
  ASSERT_EQ(3u, mounts.size());
  EXPECT_EQ("/dev/sda1", mounts[0].device);
  EXPECT_EQ("/home dir\\x", mounts[1].dir);
  EXPECT_EQ("tmpfs", mounts[2].type);

  // The mount point comes first and the wanted prefix second. A mount on the root does not match a
  // longer prefix, even though it holds that directory.
  EXPECT_TRUE(SysInfoMounts::matches("/data", "/"));
  EXPECT_TRUE(SysInfoMounts::matches("/data2", "/data")); // a plain byte prefix
  EXPECT_TRUE(SysInfoMounts::matches("/data", "/data"));
  EXPECT_FALSE(SysInfoMounts::matches("/dat", "/data"));
  EXPECT_FALSE(SysInfoMounts::matches("/", "/data"));
}

TEST(SysInfoMounts, UseFractionAsDfRoundsIt) {
  // The arguments are used and available space, and the share is used / (used + available),
  // rounded up to a whole percent. Both at 0 would divide by zero, so that case has a result of
  // its own.
  EXPECT_DOUBLE_EQ(0.0, SysInfoMounts::use_fraction(0, 0));
  EXPECT_DOUBLE_EQ(0.5, SysInfoMounts::use_fraction(50, 50));
  EXPECT_DOUBLE_EQ(0.34, SysInfoMounts::use_fraction(1, 2)); // 33.3 % rounds up
  EXPECT_DOUBLE_EQ(1.0, SysInfoMounts::use_fraction(10, 0));
  EXPECT_DOUBLE_EQ(0.0, SysInfoMounts::use_fraction(0, 10));
}

TEST(DiskStat, RatesOverTheInterval) {
  CannedMachine machine;
  DiskStat stat;
  stat.prefix = "owner's";
  stat.refresh("/data", at(100)); // /data and /data2
  for (double rate : {stat.reads_rate, stat.writes_rate, stat.read_rate, stat.write_rate})
    EXPECT_EQ(0.0, rate) << "the first sample gives no rates";

  // Summed over both devices the counters grow by 100 reads, 10 writes, 200 sectors read and 100
  // sectors written. Diskstats counts sectors of 512 bytes, hence the factor in the byte rates.
  machine.write("/proc/diskstats", "   8      17 sdb1 300 0 1800 0 110 0 900 0 0 0 0\n"
                                   "   8      33 sdc1 300 0 2400 0 50 0 400 0 0 0 0\n");
  stat.refresh("/data", at(102));
  EXPECT_DOUBLE_EQ(50.0, stat.reads_rate); // 100 reads in 2 s
  EXPECT_DOUBLE_EQ(5.0, stat.writes_rate);
  EXPECT_DOUBLE_EQ(200.0 * 512 / 2, stat.read_rate);
  EXPECT_DOUBLE_EQ(100.0 * 512 / 2, stat.write_rate);
  EXPECT_EQ("owner's", stat.prefix); // refresh does not store the prefix
  const DiskStat expected = stat;

  // No time passed: the rates stand and the interval goes on.
  machine.write("/proc/diskstats", "   8      17 sdb1 400 0 1800 0 110 0 900 0 0 0 0\n"
                                   "   8      33 sdc1 300 0 2400 0 50 0 400 0 0 0 0\n");
  stat.refresh("/data", at(102));
  EXPECT_EQ(expected, stat);
  // Had the second refresh at 102 stored the new counters, these 100 reads would be lost and the
  // rate here would be 0. It leaves both the time and the counters of the baseline alone.
  stat.refresh("/data", at(104)); // 100 more reads since 102
  EXPECT_DOUBLE_EQ(50.0, stat.reads_rate);
  EXPECT_DOUBLE_EQ(0.0, stat.writes_rate);

  // A prefix matching nothing changes nothing.
  stat.refresh("/nothing", at(110));
  EXPECT_DOUBLE_EQ(50.0, stat.reads_rate);

  // Counters that went down count as a reset; a clock stepped back gives a
  // new baseline without rates.
  machine.write("/proc/diskstats", "   8      17 sdb1 10 0 1800 0 120 0 900 0 0 0 0\n"
                                   "   8      33 sdc1 10 0 2400 0 50 0 400 0 0 0 0\n");
  // The last baseline is still the one of 104, since the unmatched prefix at 110 left it alone, so
  // the interval is 1 s. Reads fell from 700 to 20 and give 0; writes rose from 160 to 170 and
  // give 10.
  stat.refresh("/data", at(105));
  EXPECT_DOUBLE_EQ(0.0, stat.reads_rate);
  EXPECT_DOUBLE_EQ(10.0, stat.writes_rate);
  stat.refresh("/data", at(50));
  EXPECT_DOUBLE_EQ(10.0, stat.writes_rate);
  for (double rate : {stat.reads_rate, stat.writes_rate, stat.read_rate, stat.write_rate})
    EXPECT_TRUE(std::isfinite(rate));
}

TEST(DiskStat, EveryDeviceBackedFileSystemUnderTheRoot) {
  CannedMachine machine;
  DiskStat stat;
  stat.refresh("/", at(10)); // sda1, sdb1, sdc1; tmpfs and the unknown mapper device are skipped
  machine.write("/proc/diskstats", "   8       1 sda1 1010 0 8000 0 500 0 4000 0 0 0 0\n"
                                   "   8      17 sdb1 210 0 1600 0 100 0 800 0 0 0 0\n"
                                   "   8      33 sdc1 310 0 2400 0 50 0 400 0 0 0 0\n");
  stat.refresh("/", at(11));
  EXPECT_DOUBLE_EQ(30.0, stat.reads_rate);
  EXPECT_EQ("{DiskStat: prefix='' reads_rate=30 writes_rate=0\n read_rate=0 write_rate=0}",
            text_of(stat));

  // A copy keeps the baseline and measures from the moment of copying.
  DiskStat copy(stat);
  // The copy's interval starts at the present time, not at the small times used above, so the next
  // sample has to lie after now. With unchanged counters the copied rate of 30 gives way to 0.
  boost::xtime later = Stopwatch::now();
  later.sec += 2;
  copy.refresh("/", later);
  EXPECT_DOUBLE_EQ(0.0, copy.reads_rate);
}

TEST(FsStat, WeightedUseAndSums) {
  auto usage = [](uint64_t total, double fraction) {
    SysInfoMounts::Usage u;
    u.total = total;
    u.free = total / 2;
    u.used = total - u.free;
    u.avail = total / 4;
    u.files = 10;
    u.free_files = 3;
    u.use_fraction = fraction;
    return u;
  };
  struct {
    std::vector<SysInfoMounts::Usage> usages;
    // The mean of the use fractions weighted by total size, as a percentage: (100 * 0.5 + 300 *
    // 0.1) / 400 = 20, where a plain mean would give 30. When the sizes add up to 0 there is
    // nothing to divide by and the result is 0.
    double use_pct;
  } cases[] = {
      {{usage(100, 0.5), usage(300, 0.1)}, 20.0},
      {{usage(400, 0.25)}, 25.0},
      {{usage(0, 0.0), usage(0, 0.0)}, 0.0}, // /proc-like file systems of no size
  };
  for (const auto& c : cases) {
    FsStat stat;
    stat.add_up(c.usages);
    EXPECT_DOUBLE_EQ(c.use_pct, stat.use_pct);
    EXPECT_EQ(10u * c.usages.size(), stat.files);
  }
  FsStat stat;
  stat.add_up({usage(100, 0.5), usage(300, 0.1)});
  EXPECT_EQ(400u, stat.total);
  EXPECT_EQ(200u, stat.free);
  EXPECT_EQ(200u, stat.used);
  EXPECT_EQ(100u, stat.avail);
  EXPECT_EQ(6u, stat.free_files);
  const FsStat before = stat;
  // An empty list, as when no mount matches, keeps the old figures instead of zeroing them.
  stat.add_up({});
  EXPECT_EQ(before, stat);
  stat.prefix = "/x";
  EXPECT_EQ("{FsStat: prefix='/x' total=400 free=200 used=200\n avail=100 use_pct=20}",
            text_of(stat));
}

TEST(FsStat, PrefixMatchingNothingKeepsTheFigures) {
  FsStat stat;
  // Reads the machine's own mounts. The second refresh matches nothing and so samples nothing,
  // which keeps changes on the live disk out of the comparison.
  stat.refresh("/");
  const FsStat sampled = stat;
  stat.refresh("/no/such/mount/point");
  // Unlike the disk sample, the prefix is stored even when nothing matches.
  EXPECT_EQ("/no/such/mount/point", stat.prefix);
  EXPECT_EQ(sampled.total, stat.total);
  EXPECT_EQ(sampled.files, stat.files);
}

TEST(NetStat, FixtureCountsAndRates) {
  CannedMachine machine;
  NetStat stat;
  stat.refresh("eth0", at(1000));
  EXPECT_EQ(3, stat.tcp_established); // two IPv4, one IPv6
  EXPECT_EQ(2, stat.tcp_listen);
  EXPECT_EQ(1, stat.tcp_time_wait);
  EXPECT_EQ(1, stat.tcp_close_wait);
  EXPECT_EQ(0, stat.tcp_idle);
  // If the first refresh was also the first of the process, its interval ended half a second after
  // 1000, otherwise at 1000. This extra sample puts the baseline at 1001 either way.
  stat.refresh("eth0", at(1001)); // the baseline time, whichever sample came before

  machine.write("/proc/net/dev", dev_file(6000000, 2500000));
  stat.refresh("eth0", at(1003));
  EXPECT_DOUBLE_EQ(500000.0, stat.rx_rate);
  EXPECT_DOUBLE_EQ(250000.0, stat.tx_rate);
  const NetStat expected = stat;

  // No time passed: the rates stand.
  machine.write("/proc/net/dev", dev_file(7000000, 2500000));
  stat.refresh("eth0", at(1003));
  EXPECT_EQ(expected, stat);
  stat.refresh("eth0", at(1005)); // 1,000,000 more bytes since 1003
  EXPECT_DOUBLE_EQ(500000.0, stat.rx_rate);
  EXPECT_DOUBLE_EQ(0.0, stat.tx_rate);

  // The interface came back with new counters: a reset, not 1.8e19 bytes.
  machine.write("/proc/net/dev", dev_file(100, 2500100));
  stat.refresh("eth0", at(1006));
  EXPECT_DOUBLE_EQ(0.0, stat.rx_rate);
  EXPECT_DOUBLE_EQ(100.0, stat.tx_rate);

  // An interface that cannot be read leaves the rates as they were.
  stat.refresh("nosuch0", at(1007));
  EXPECT_DOUBLE_EQ(100.0, stat.tx_rate);

  // Without TCP tables the counts are 0.
  machine.remove("/proc/net/tcp");
  machine.remove("/proc/net/tcp6");
  stat.refresh("eth0", at(1008));
  EXPECT_EQ(0, stat.tcp_established);
  EXPECT_EQ(0, stat.tcp_listen);
  EXPECT_EQ("{NetStat: rx_rate=0 tx_rate=0 tcp_established=0 tcp_listen=0\n tcp_time_wait=0 "
            "tcp_close_wait=0}",
            text_of(stat));
}

TEST(NetStatDeathTest, MissingInterfaceOnTheFirstSampleIsRetried) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The preset 7.0 shows that a first sample without a readable interface clears the rates, while
  // the TCP counts are still taken. Nor does it count as the baseline: the refresh at 20 waits
  // half a second, so the next interval runs from 20.5 to 22 and 1000 bytes give 1000 / 1.5.
  EXPECT_EXIT(
      {
        CannedMachine machine;
        NetStat stat;
        stat.rx_rate = stat.tx_rate = 7.0;
        stat.refresh("nosuch0", at(10));
        bool ok = stat.rx_rate == 0.0 && stat.tx_rate == 0.0 && stat.tcp_listen == 2;
        // The next sample takes the baseline (and waits), then measures.
        stat.refresh("eth0", at(20));
        machine.write("/proc/net/dev", dev_file(5000000 + 1000, 2000000));
        stat.refresh("eth0", at(22)); // the first interval ended at 20.5
        ok = ok && stat.rx_rate == 1000.0 / 1.5;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SysInfoNetStat, InterfaceRows) {
  SysInfoNetStat net;
  std::string dev = "Inter-| Receive\n face |bytes\n"
                    "    lo:    1000 10 0 0 0 0 0 0  1001 10 0 0 0 0 0 0\n"
                    "eth0:123 1 0 0 0 0 0 0 456 2 0 0 0 0 0 0\n"
                    " eth0.5: 7 1 0 0 0 0 0 0 8 2 0 0 0 0 0 0\n";
  ASSERT_TRUE(net.parse_interface(dev, "eth0")); // the name may touch the number
  EXPECT_EQ(123u, net.rx_bytes);
  EXPECT_EQ(456u, net.tx_bytes);
  ASSERT_TRUE(net.parse_interface(dev, "lo"));
  EXPECT_EQ(1001u, net.tx_bytes);
  ASSERT_TRUE(net.parse_interface(dev, "eth0.5"));
  EXPECT_EQ(8u, net.tx_bytes);
  EXPECT_FALSE(net.parse_interface(dev, "eth"));
  EXPECT_FALSE(net.parse_interface(dev, ""));
}

TEST(ProcStat, Fixture) {
  CannedMachine machine;
  const double page = (double)sysconf(_SC_PAGESIZE);
  ASSERT_EQ(100, sysconf(_SC_CLK_TCK));
  ProcStat stat;
  stat.refresh();
  EXPECT_EQ(2500u, stat.cpu_user);
  EXPECT_EQ(1250u, stat.cpu_sys);
  EXPECT_EQ(3750u, stat.cpu_total);
  EXPECT_DOUBLE_EQ(25600 * page / 1048576, stat.vm_size);
  EXPECT_DOUBLE_EQ(12800 * page / 1048576, stat.vm_resident);
  EXPECT_DOUBLE_EQ(2560 * page / 1048576, stat.vm_share);
  EXPECT_EQ(500u, stat.minor_faults);
  EXPECT_EQ(7u, stat.major_faults);
  EXPECT_EQ(507u, stat.page_faults);
  EXPECT_TRUE(std::isfinite(stat.cpu_pct));

  // Back to back, within one millisecond or not: never a division by zero.
  for (int i = 0; i < 3; ++i) {
    stat.refresh();
    EXPECT_TRUE(std::isfinite(stat.cpu_pct));
    EXPECT_GE(stat.cpu_pct, 0.0);
  }

  // A shared size the source does not give reads as 0.
  machine.write("/proc/self/statm", "25600 12800\n");
  stat.refresh();
  EXPECT_DOUBLE_EQ(0.0, stat.vm_share);
  EXPECT_DOUBLE_EQ(25600 * page / 1048576, stat.vm_size);
}

TEST(SysInfoProcStat, ParseStat) {
  SysInfoProcStat p;
  // The command may hold blanks and parentheses.
  ASSERT_TRUE(p.parse_stat("42 (a) b) c) R 1 2 3 4 5 6 11 12 13 14 300 400 0 0\n", 100));
  // Fields are counted from the last closing parenthesis. After the state and six figures come
  // minor faults 11, major faults 13 and the times 300 and 400; 12 and 14 belong to waited-for
  // children and are passed over. Ticks become milliseconds, 300 * 10 = 3000.
  EXPECT_EQ(11u, p.minor_faults);
  EXPECT_EQ(13u, p.major_faults);
  EXPECT_EQ(3000u, p.cpu_user);
  EXPECT_EQ(4000u, p.cpu_sys);
  EXPECT_FALSE(p.parse_stat("42 no parenthesis", 100));
  // Input that breaks off before the needed fields fails. For statm these are the total size and
  // the resident pages; the shared size may be missing.
  EXPECT_FALSE(p.parse_stat("42 (x) R 1 2", 100));
  EXPECT_FALSE(p.parse_statm("12\n", 4096));
}

TEST(ProcStat, TextForm) {
  ProcStat stat;
  stat.cpu_user = 1;
  stat.cpu_sys = 2;
  stat.cpu_total = 3;
  stat.cpu_pct = 12.5;
  stat.vm_size = 100.25;
  stat.vm_resident = 1.0 / 3;
  stat.vm_share = 0;
  stat.minor_faults = 4;
  stat.major_faults = 5;
  stat.page_faults = 9;
  stat.heap_size = 6;
  stat.heap_slack = 7;
  EXPECT_EQ("{ProcStat: cpu_user=1 cpu_sys=2 cpu_total=3 cpu_pct=12.5\n vm_size=100.25 "
            "vm_resident=0.333333 vm_share=0\n major_faults=5 minor_faults=4 page_faults=9 "
            "heap_size=6 heap_slack=7}",
            text_of(stat));

  CpuStat cpu;
  cpu.user = 1.5;
  cpu.total = 100;
  EXPECT_EQ("{CpuStat: user=1.5 sys=0 nice=0 idle=0 wait=0\n irq=0 soft_irq=0 stolen=0 total=100}",
            text_of(cpu));
}

TEST(Stopwatch, AccumulatesStartedIntervals) {
  Stopwatch watch;
  // The interval runs from 10.9 s to 11.1 s. The nanoseconds go from 900,000,000 down to
  // 100,000,000, so the difference has to borrow a second to give 0 s and 200,000,000 ns.
  watch.start_at(at(10, 900000000));
  watch.start_at(at(10, 950000000)); // already running: ignored
  watch.stop_at(at(11, 100000000));
  EXPECT_EQ(0, watch.elapsed_time.sec);
  EXPECT_EQ(200000000, watch.elapsed_time.nsec);
  watch.stop_at(at(20)); // already stopped: ignored
  watch.start_at(at(30, 500000000));
  // Adds 0.9 s to the 0.2 s already held. The nanoseconds reach 1,100,000,000 and have to carry,
  // which leaves 1 s and 100,000,000 ns.
  watch.stop_at(at(31, 400000000));
  EXPECT_EQ(1, watch.elapsed_time.sec);
  EXPECT_EQ(100000000, watch.elapsed_time.nsec);
  EXPECT_DOUBLE_EQ(1.1, watch.elapsed());
  watch.restart_at(at(40));
  EXPECT_TRUE(watch.running);
  EXPECT_DOUBLE_EQ(0.0, watch.elapsed());
}

TEST(Stopwatch, RateOfACounter) {
  struct {
    uint64_t prev, curr;
    double seconds, rate;
  } cases[] = {
      {100, 200, 2.0, 50.0},
      {100, 100, 2.0, 0.0},
      {200, 100, 2.0, 0.0}, // went down: reset
      {0, UINT64_MAX, 1.0, (double)UINT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(c.rate, Stopwatch::rate(c.prev, c.curr, c.seconds));
}

TEST(SystemStats, LiveMachineIsSane) {
  // The network identity reads the process properties.
  if (!Config::properties)
    Config::properties = new Properties;
  const CpuStat& cpu = System::cpu_stat();
  double sum =
      cpu.user + cpu.sys + cpu.nice + cpu.idle + cpu.wait + cpu.irq + cpu.soft_irq + cpu.stolen;
  for (double v : {cpu.user, cpu.sys, cpu.idle, cpu.total}) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 100.0);
  }
  // The eight shares add up to 100 apart from rounding; total is left out of the sum because it
  // overlaps them.
  if (sum > 0) { // the host may not have ticked in the half second
    EXPECT_NEAR(100.0, sum, 0.001);
  }

  const MemStat& mem = System::mem_stat();
  EXPECT_GT(mem.total, 0.0);
  EXPECT_LE(mem.used, mem.total);
  EXPECT_GE(mem.ram, mem.total - 8);

  const SwapStat& swap = System::swap_stat();
  EXPECT_LE(swap.used, swap.total);

  for (double load : System::loadavg_stat().loadavg)
    EXPECT_GE(load, 0.0);

  const ProcStat& proc = System::proc_stat();
  EXPECT_GT(proc.vm_size, 0.0);
  EXPECT_GT(proc.vm_resident, 0.0);
  EXPECT_EQ(proc.cpu_user + proc.cpu_sys, proc.cpu_total);
#ifdef CINDRAL_HAVE_TCMALLOC
  EXPECT_GT(proc.heap_size, 0u);
  EXPECT_LE(proc.heap_slack, proc.heap_size);
#else
  EXPECT_EQ(0u, proc.heap_size);
  EXPECT_EQ(0u, proc.heap_slack);
#endif

  // The root file system as df(1) sees it.
  struct statvfs st;
  ASSERT_EQ(0, statvfs("/", &st));
  const FsStat& fs = System::fs_stat();
  EXPECT_EQ("/", fs.prefix);
  // Blocks times fragment size is in bytes and is divided by 1024 to match the KiB of the sample.
  // The prefix / takes in other mounts too, so the sum can exceed the root file system alone.
  EXPECT_GE(fs.total, (uint64_t)st.f_blocks * st.f_frsize / 1024);
  EXPECT_GE(fs.use_pct, 0.0);
  EXPECT_LE(fs.use_pct, 100.0);

  std::string disk = text_of(System::disk_stat());
  EXPECT_EQ(0u, disk.find("{DiskStat: prefix='' "));

  const NetStat& net = System::net_stat();
  EXPECT_GE(net.tcp_listen, 0);
  EXPECT_GE(net.rx_rate, 0.0);
}
