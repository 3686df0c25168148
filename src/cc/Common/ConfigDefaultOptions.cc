/*
 * Registers the built-in options: the short command-line switches and the dotted
 * configuration-file keys, with their value types, defaults and help texts. It first works out
 * where the configuration file should be, then fills the shared command-line and file
 * descriptions, ties pairs of names together as aliases, and finally merges the file keys into the
 * hidden command-line options. Nothing is parsed here; the results are consumed later by
 * parse_args. It therefore has to run after the installation directory is known and the properties
 * object exists, and before parsing starts.
 */
#include "Common/ProgramOptions.h"

#include "Common/Config.h"
#include "Common/ConfigDefaultPolicy.h"
#include "Common/ProcInfo.h"
#include "Common/System.h"
#include "Common/TermInfo.h"

#include <boost/filesystem.hpp>

namespace Cindral::Config {

namespace {

/// The configuration file beside the installation: its conf directory, or
/// the working directory itself when the program runs from there.
String default_config_path() {
  namespace fs = boost::filesystem;
  // The choice has three outcomes. With an installation in /opt/cindral and the working directory
  // elsewhere, the result is the full path /opt/cindral/conf/cindral.cfg. With the working
  // directory at /opt/cindral, an executable lying directly in that directory gets cindral.cfg,
  // and an executable anywhere else, such as /opt/cindral/bin, gets conf/cindral.cfg. No branch
  // checks that the file exists; parse_args does that later, so the function can return a path to
  // nothing.
  fs::path install(System::install_dir);
  // This compares plain text, not directories: symbolic links are not resolved and the spelling is
  // not normalised. If install_dir is "/opt/cindral/" while the working directory reads
  // "/opt/cindral", the strings differ and the path is built from install_dir, giving
  // /opt/cindral/conf/cindral.cfg. The same happens when one of the two goes through a symbolic
  // link. The executable's own location is then never looked at, so the bare cindral.cfg result
  // needs an exact match here. current_path() throws a filesystem error if the working directory
  // cannot be determined.
  if (System::install_dir != fs::current_path().string())
    return (install / "conf/cindral.cfg").string();
  // Reached only when the working directory is the installation directory. The parent of
  // /opt/cindral/server is /opt/cindral, which equals the installation path, so the file is
  // expected right beside the program. The parent of /opt/cindral/bin/server is /opt/cindral/bin,
  // which does not match, and the conf directory is used instead. Unlike the string test above,
  // this compares paths element by element, so doubled separators make no difference, but it still
  // does not consult the disk or follow links. An executable path without a directory part has an
  // empty parent and does not match.
  if (fs::path(System::proc_info().exe).parent_path() == install)
    return "cindral.cfg";
  // This result, like cindral.cfg above, is relative, so it is resolved against the working
  // directory at the moment the file is looked up, not now. A program that changes directory
  // between init_options and parse_args would look for the file under the new directory: after a
  // move to /tmp, conf/cindral.cfg means /tmp/conf/cindral.cfg. Keep the working directory
  // unchanged until parsing is over, or pass an absolute path with the "config" option. The first
  // branch is not affected as long as install_dir is absolute.
  return "conf/cindral.cfg";
}

} // namespace

// Captions are fixed by the first call to each description accessor, and this function calls them
// without one. A program that wants its own usage text must call cmdline_desc(usage) beforehand,
// as a later caption is ignored. The accessors return the same objects each time, so a second run
// without cleanup() in between would register every name again. The value type given to an option
// is part of its contract: get<T> accepts exactly that type, so turning an i32 key into i64 breaks
// readers that still ask for the old type.
void DefaultPolicy::init_options() {
  using namespace Property;

  // Both later uses depend on this value: the default configuration path and the default of
  // Cindral.DataDirectory. Without the check, an empty directory would go unnoticed, because
  // joining an empty path with conf/cindral.cfg yields the relative path conf/cindral.cfg, which
  // looks plausible but depends on where the program was started. The data directory would
  // likewise default to an empty string. The check has to stay ahead of both, so System must have
  // been initialised before this function is called.
  CINDRAL_EXPECT(!System::install_dir.empty());
  // Computed once and stored as the default of "config", so later changes to install_dir or to the
  // working directory do not alter the text. Making it a default rather than a set value matters
  // to parse_args: if this file is missing, defaulted("config") is true and start-up goes on with
  // the built-in values, whereas a missing file named by the user raises FILE_NOT_FOUND. Options
  // with a default have an entry even when not given, so test "verbose" by its value; "help" and
  // "version" have none, so has() is enough for them.
  String default_config = default_config_path();

  // clang-format off
  cmdline_desc().add_options()
      ("help,h", "Show this help message and exit")
      ("help-config", "Show help message for config properties")
      ("version", "Show version information and exit")
      ("verbose,v", boo()->zero_tokens()->default_value(false), "Show more verbose output")
      ("debug", boo()->zero_tokens()->default_value(false),
       "Show debug output (shortcut of --logging-level debug)")
      ("quiet", boo()->zero_tokens()->default_value(false), "Negate verbose")
      ("silent", boo()->zero_tokens()->default_value(false), "Show as little output as possible")
      ("logging-level,l", str()->default_value("info"),
       "Logging level: debug, info, notice, warn, error, crit, alert, fatal")
      ("config", str()->default_value(default_config), "Configuration file.\n")
      ("induce-failure", str(), "Arguments for inducing failure")
      ("timeout,t", i32(), "System wide timeout in milliseconds");
  // clang-format on

  alias("logging-level", "Cindral.Logging.Level");
  // The first name is the short switch and the second the file key; overwrite is left at false.
  // alias() passes straight on to the properties object without checking it, which is why that
  // object must exist by now. The names are plain strings, so a spelling that differs from the
  // registered one would not tie the two options together. Of the other switches, "debug" and
  // "quiet" get no alias and have no file key: here they are merely independent flags, and the
  // effect their help texts describe has to come from the code that reads them.
  alias("verbose", "Cindral.Verbose");
  // The file key named here is registered only in the next statement. That order works because an
  // alias is recorded in the properties, apart from the descriptions, and no values are parsed
  // until parse_args runs. Both names of this pair default to false, just as "verbose" and
  // Cindral.Verbose do, and "logging-level" and Cindral.Logging.Level both default to "info".
  // Change such defaults together, since each name carries its own and the two would otherwise
  // start from different values.
  alias("silent", "Cindral.Silent");
  // Unlike the pairs above, "timeout" has no default, while its file key defaults to 600000
  // milliseconds, or ten minutes. In the table below, units appear only in the help texts and vary
  // from key to key: Cindral.Monitoring.Interval is 30000 milliseconds,
  // Cindral.LoadMetrics.Interval is 3600 seconds, and Cindral.RangeServer.ClockSkew.Max is 3000000
  // microseconds, which is three seconds. Keys without a default, such as FsBroker.Timeout, let a
  // reader tell "not set" from a chosen value; read them through has() or the get overload that
  // takes a fallback.
  alias("timeout", "Cindral.Request.Timeout");

  // clang-format off
  file_desc().add_options()
      ("Comm.DispatchDelay", i32()->default_value(0),
       "[TESTING ONLY] Delay dispatching of read requests by this number of milliseconds")
      ("Comm.UsePoll", boo()->default_value(false),
       "Use POSIX poll() interface")
      ("Cindral.Cluster.Name", str(),
       "Name of cluster used in Monitoring UI and admin notification messages")
      ("Cindral.Verbose", boo()->default_value(false),
       "Enable verbose output (system wide)")
      ("Cindral.Silent", boo()->default_value(false),
       "Disable verbose output (system wide)")
      ("Cindral.Logging.Level", str()->default_value("info"),
       "Set system wide logging level (default: info)")
      ("Cindral.DataDirectory", str()->default_value(System::install_dir),
       "Cindral data directory root")
      ("Cindral.Client.Workers", i32()->default_value(20),
       "Number of client worker threads created")
      ("Cindral.Connection.Retry.Interval", i32()->default_value(10000),
       "Average time, in milliseconds, between connection retry atempts")
      ("Cindral.Metrics.Ganglia.Disable", boo()->default_value(false),
       "Disable publishing of metrics to Ganglia")
      ("Cindral.Metrics.Ganglia.Port", i16()->default_value(uint16_t(15860)),
       "UDP Port on which Cindral gmond python extension module listens for metrics")
      ("Cindral.LoadMetrics.Interval", i32()->default_value(3600),
       "Period of time, in seconds, between writing metrics to sys/RS_METRICS")
      ("Cindral.Request.Timeout", i32()->default_value(600000),
       "Length of time, in milliseconds, before timing out requests (system wide)")
      ("Cindral.MetaLog.SkipErrors", boo()->default_value(false),
       "Skipping errors instead of throwing exceptions on metalog errors")
      ("Cindral.Network.Interface", str(),
       "Use this interface for network communication")
      ("CephBroker.Port", i16()->default_value(uint16_t(15863)),
       "Port number on which to listen (read by CephBroker only)")
      ("CephBroker.Workers", i32()->default_value(20),
       "Number of Ceph broker worker threads created")
      ("CephBroker.MonAddr", str(),
       "Ceph monitor address to connect to")
      ("HdfsBroker.Port", i16()->default_value(uint16_t(15863)),
       "Port number on which to listen (read by HdfsBroker only)")
      ("HdfsBroker.Hadoop.ConfDir", str(),
       "Hadoop configuration directory (e.g. /etc/hadoop/conf or /usr/lib/hadoop/conf)")
      ("HdfsBroker.fs.default.name", str(),
       "Hadoop Filesystem default name, same as fs.default.name property in Hadoop config (e.g. hdfs://localhost:9000)")
      ("DfsBroker.Hdfs.NameNode.Host", str()->default_value("default"),
       "Name of host on which HDFS NameNode is running")
      ("DfsBroker.Hdfs.NameNode.Port", i16()->default_value(uint16_t(0)),
       "Port number on which HDFS NameNode is running")
      ("HdfsBroker.Workers", i32()->default_value(20),
       "Number of HDFS broker worker threads created")
      ("HdfsBroker.Reactors", i32(),
       "Number of HDFS broker communication reactor threads created")
      ("Kfs.Broker.Workers", i32()->default_value(20),
       "Number of worker threads for Kfs broker")
      ("Kfs.Broker.Reactors", i32(),
       "Number of Kfs broker reactor threads")
      ("Kfs.MetaServer.Name", str()->default_value("localhost"),
       "Hostname of Kosmos meta server")
      ("Kfs.MetaServer.Port", i16()->default_value(uint16_t(20000)),
       "Port number for Kosmos meta server")
      ("Qfs.Broker.Workers", i32()->default_value(20),
       "Number of worker threads for Qfs broker")
      ("Qfs.Broker.Reactors", i32(),
       "Number of Qfs broker reactor threads")
      ("Qfs.MetaServer.Name", str()->default_value("localhost"),
       "Hostname of QFS meta server")
      ("Qfs.MetaServer.Port", i16()->default_value(uint16_t(20000)),
       "Port number for QFS meta server")
      ("DfsBroker.Local.DirectIO", boo()->default_value(false),
       "DEPRECATED: renamed to FsBroker.Local.DirectIO")
      ("DfsBroker.Local.Port", i16(),
       "DEPRECATED: renamed to FsBroker.Local.Port")
      ("DfsBroker.Local.Root", str(),
       "DEPRECATED: renamed to FsBroker.Local.Root")
      ("DfsBroker.Local.Workers", i32(),
       "DEPRECATED: renamed to FsBroker.Local.Workers")
      ("DfsBroker.Local.Reactors", i32(),
       "DEPRECATED: renamed to FsBroker.Local.Reactors")
      ("DfsBroker.Host", str(),
       "DEPRECATED: renamed to FsBroker.Host")
      ("DfsBroker.Port", i16(),
       "DEPRECATED: renamed to FsBroker.Port")
      ("DfsBroker.Timeout", i32(),
       "DEPRECATED: renamed to FsBroker.Timeout")
      ("FsBroker.DisableFileRemoval", boo()->default_value(false),
       "Rename files with .deleted extension instead of removing (for testing)")
      ("FsBroker.Local.DirectIO", boo()->default_value(false),
       "Read and write files using direct i/o")
      ("FsBroker.Local.Port", i16()->default_value(uint16_t(15863)),
       "Port number on which to listen (read by LocalBroker only)")
      ("FsBroker.Local.Root", str(),
       "Root of file and directory hierarchy for local broker (if relative path, then is relative to the Cindral data directory root)")
      ("FsBroker.Local.Workers", i32()->default_value(20),
       "Number of local broker worker threads created")
      ("FsBroker.Local.Reactors", i32(),
       "Number of local broker communication reactor threads created")
      ("FsBroker.Host", str()->default_value("localhost"),
       "Host on which the FS broker is running (read by clients only)")
      ("FsBroker.Port", i16()->default_value(uint16_t(15863)),
       "Port number on which FS broker is listening (read by clients only)")
      ("FsBroker.Timeout", i32(),
       "Length of time, in milliseconds, to wait before timing out FS Broker requests. This takes precedence over Cindral.Request.Timeout")
      ("Sorvane.Timeout", i32()->default_value(30000),
       "Timeout (millisec) for Sorvane requests (blocking)")
      ("Sorvane.Maintenance.Interval", i32()->default_value(60000),
       "Sorvane maintenance interval (checkpoint BerkeleyDB, log cleanup etc)")
      ("Sorvane.Checkpoint.Size", i32()->default_value(1000000),
       "Run BerkeleyDB checkpoint when logs exceed this size limit")
      ("Sorvane.Client.Datagram.SendPort", i16()->default_value(uint16_t(0)),
       "Client UDP send port for keepalive packets")
      ("Sorvane.LogGc.Interval", i32()->default_value(3600000),
       "Check for unused BerkeleyDB log files after this much time")
      ("Sorvane.LogGc.MaxUnusedLogs", i32()->default_value(200),
       "Number of unused BerkeleyDB to keep in case of catastrophic failure")
      ("Sorvane.Replica.Host", strs(),
       "Hostname of Sorvane replica")
      ("Sorvane.Replica.Port", i16()->default_value(uint16_t(15861)),
       "Port number on which Sorvane is or should be listening for requests")
      ("Sorvane.Replica.Replication.Port", i16()->default_value(uint16_t(15862)),
       "Sorvane replication port")
      ("Sorvane.Replica.Replication.Timeout", i32()->default_value(10000),
       "Sorvane replication master dies if it doesn't receive replication acknowledgement within this period of time (in milliseconds)")
      ("Sorvane.Replica.Workers", i32()->default_value(20),
       "Number of Sorvane worker threads created")
      ("Sorvane.Replica.Reactors", i32(),
       "Number of Sorvane server communication reactor threads created")
      ("Sorvane.Replica.Dir", str()->default_value("sorvane"),
       "Root of Sorvane file and directory hierarchy in local filesystem (if relative path, then is relative to the Cindral data directory root)")
      ("Sorvane.KeepAlive.Interval", i32()->default_value(10000),
       "Sorvane keepalive interval (see Chubby paper)")
      ("Sorvane.Lease.Interval", i32()->default_value(60000),
       "Sorvane lease interval (see Chubby paper)")
      ("Sorvane.GracePeriod", i32()->default_value(60000),
       "Sorvane grace period (see Chubby paper)")
      ("Sorvane.Session.Reconnect", boo()->default_value(false),
       "Reconnect to Sorvane on session expiry")
      ("Cindral.Directory", str()->default_value("cindral"),
       "Top-level cindral directory name")
      ("Cindral.Monitoring.Interval", i32()->default_value(30000),
       "Monitoring statistics gathering interval (in milliseconds)")
      ("Cindral.Monitoring.Disable", boo()->default_value(false),
       "Disables the generation of monitoring statistics")
      ("Cindral.LoadBalancer.Enable", boo()->default_value(true),
       "Enable automatic load balancing")
      ("Cindral.LoadBalancer.Crontab", str()->default_value("0 0 * * *"),
       "Crontab entry to control when load balancer is run")
      ("Cindral.LoadBalancer.BalanceDelay.Initial", i32()->default_value(86400),
       "Amount of time to wait after start up before running balancer")
      ("Cindral.LoadBalancer.BalanceDelay.NewServer", i32()->default_value(60),
       "Amount of time to wait before running balancer when a new RangeServer is detected")
      ("Cindral.LoadBalancer.LoadavgThreshold", f64()->default_value(0.25),
       "Servers with loadavg above this much above the mean will be considered by the load balancer to be overloaded")
      ("Cindral.CdqlInterpreter.Mutator.NoLogSync", boo()->default_value(false),
       "Suspends CommitLog sync operation on updates until command completion")
      ("Cindral.RangeLocator.MetadataReadaheadCount", i32()->default_value(10),
       "Number of rows that the RangeLocator fetches from the METADATA")
      ("Cindral.RangeLocator.MaxErrorQueueLength", i32()->default_value(4),
       "Maximum numbers of errors to be stored")
      ("Cindral.RangeLocator.MetadataRetryInterval", i32()->default_value(3000),
       "Retry interval when connecting to a RangeServer to fetch metadata")
      ("Cindral.RangeLocator.RootMetadataRetryInterval", i32()->default_value(3000),
       "Retry interval when connecting to the Root RangeServer")
      ("Cindral.Mutator.FlushDelay", i32()->default_value(0),
       "Number of milliseconds to wait prior to flushing scatter buffers (for testing)")
      ("Cindral.Mutator.ScatterBuffer.FlushLimit.PerServer", i32()->default_value(10000000),
       "Amount of updates (bytes) accumulated for a single server to trigger a scatter buffer flush")
      ("Cindral.Mutator.ScatterBuffer.FlushLimit.Aggregate", i64()->default_value(int64_t(50000000)),
       "Amount of updates (bytes) accumulated for all servers to trigger a scatter buffer flush")
      ("Cindral.Scanner.QueueSize", i32()->default_value(5),
       "Size of Scanner ScanBlock queue")
      ("Cindral.LocationCache.MaxEntries", i64()->default_value(int64_t(1000000)),
       "Size of range location cache in number of entries")
      ("Cindral.Master.Host", str(),
       "Host on which Cindral Master is running")
      ("Cindral.Master.Port", i16()->default_value(uint16_t(15864)),
       "Port number on which Cindral Master is or should be listening")
      ("Cindral.Master.Workers", i32()->default_value(100),
       "Number of Cindral Master worker threads created")
      ("Cindral.Master.Reactors", i32(),
       "Number of Cindral Master communication reactor threads created")
      ("Cindral.Master.Gc.Interval", i32()->default_value(300000),
       "Garbage collection interval in milliseconds by Master")
      ("Cindral.Master.Locations.IncludeMasterHash", boo()->default_value(false),
       "Includes master hash (host:port) in RangeServer location id")
      ("Cindral.Master.Split.SoftLimitEnabled", boo()->default_value(true),
       "Enable aggressive splitting of tables with little data to spread out ranges")
      ("Cindral.Master.DiskThreshold.Percentage", i32()->default_value(90),
       "Stop assigning ranges to RangeServers if disk usage is above this threshold")
      ("Cindral.Master.FailedRangeServerLimit.Percentage", i32()->default_value(80),
       "Fail hard if less than this percentage of the RangeServers are unavailable at a given time")
      ("Cindral.Master.NotificationInterval", i32()->default_value(3600),
       "Notification interval (in seconds) of abnormal state")
      ("Cindral.Failover.GracePeriod", i32()->default_value(30000),
       "Master wait this long before trying to recover a RangeServer")
      ("Cindral.Failover.Timeout", i32()->default_value(300000),
       "Timeout for failover operations")
      ("Cindral.Failover.Quorum.Percentage", i32()->default_value(90),
       "Percentage of live RangeServers required for failover to proceed")
      ("Cindral.Failover.RecoverInSeries", boo()->default_value(false),
       "Carry out USER log recovery for failed servers in series")
      ("Cindral.RangeServer.AccessGroup.GarbageThreshold.Percentage", i32()->default_value(20),
       "Perform major compaction when garbage accounts for this percentage of the data")
      ("Cindral.RangeServer.ControlFile.CheckInterval", i32()->default_value(30000),
       "Minimum time interval (milliseconds) to check for control files in run/ directory")
      ("Cindral.RangeServer.LoadSystemTablesOnly", boo()->default_value(false),
       "Instructs the RangeServer to only load system tables (for debugging)")
      ("Cindral.RangeServer.LowActivityPeriod", strs()->default_value(Strings(), ""),
       "Periods of low activity during which RangeServer can perform heavy maintenance (specified in crontab format)")
      ("Cindral.RangeServer.MemoryLimit", i64(),
       "RangeServer memory limit")
      ("Cindral.RangeServer.MemoryLimit.Percentage", i32()->default_value(50),
       "RangeServer memory limit specified as percentage of physical RAM")
      ("Cindral.RangeServer.LowMemoryLimit.Percentage", i32()->default_value(10),
       "Amount of memory to free in low memory condition as percentage of RangeServer memory limit")
      ("Cindral.RangeServer.MemoryLimit.EnsureUnused", i64(),
       "Amount of unused physical memory")
      ("Cindral.RangeServer.MemoryLimit.EnsureUnused.Percentage", i32(),
       "Amount of unused physical memory specified as percentage of physical RAM")
      ("Cindral.RangeServer.Port", i16()->default_value(uint16_t(15865)),
       "Port number on which range servers are or should be listening")
      ("Cindral.RangeServer.AccessGroup.CellCache.PageSize", i32()->default_value(524288),
       "Page size for CellCache pool allocator")
      ("Cindral.RangeServer.AccessGroup.CellCache.ScannerCacheSize", i32()->default_value(1024),
       "CellCache scanner cache size")
      ("Cindral.RangeServer.AccessGroup.ShadowCache", boo()->default_value(false),
       "Enable CellStore shadow caching")
      ("Cindral.RangeServer.AccessGroup.MaxMemory", i64()->default_value(int64_t(1000000000)),
       "Maximum bytes consumed by an Access Group")
      ("Cindral.RangeServer.CellStore.TargetSize.Minimum", i64()->default_value(int64_t(10000000)),
       "Merging compaction target CellStore size during normal activity")
      ("Cindral.RangeServer.CellStore.TargetSize.Maximum", i64()->default_value(int64_t(50000000)),
       "Merging compaction target CellStore size during low activity")
      ("Cindral.RangeServer.CellStore.TargetSize.Window", i64()->default_value(int64_t(30000000)),
       "Size of merge window (bytes) during low activity")
      ("Cindral.RangeServer.CellStore.Merge.RunLengthThreshold", i32()->default_value(5),
       "Trigger a merge if an adjacent run of merge candidate CellStores exceeds this length")
      ("Cindral.RangeServer.CellStore.DefaultBlockSize", i32()->default_value(64000),
       "Default block size for cell stores")
      ("Cindral.RangeServer.Data.DefaultReplication", i32()->default_value(-1),
       "Default replication for data")
      ("Cindral.RangeServer.CellStore.DefaultCompressor", str()->default_value("snappy"),
       "Default compressor for cell stores")
      ("Cindral.RangeServer.CellStore.DefaultBloomFilter", str()->default_value("rows"),
       "Default bloom filter for cell stores")
      ("Cindral.RangeServer.CellStore.SkipBad", boo()->default_value(false),
       "Skip over cell stores that are corrupt")
      ("Cindral.RangeServer.CellStore.SkipNotFound", boo()->default_value(false),
       "Skip over cell stores that are non-existent")
      ("Cindral.RangeServer.IgnoreClockSkewErrors", boo()->default_value(false),
       "Ignore clock skew errors")
      ("Cindral.RangeServer.CommitInterval", i32()->default_value(50),
       "Default minimum group commit interval in milliseconds")
      ("Cindral.RangeServer.BlockCache.Compressed", boo()->default_value(true),
       "Controls whether or not block cache stores compressed blocks")
      ("Cindral.RangeServer.BlockCache.MinMemory", i64()->default_value(int64_t(-1)),
       "Minimum size of block cache")
      ("Cindral.RangeServer.BlockCache.MaxMemory", i64()->default_value(int64_t(-1)),
       "Maximum (target) size of block cache")
      ("Cindral.RangeServer.QueryCache.EnableMutexStatistics", boo()->default_value(true),
       "Enable query cache mutex statistics")
      ("Cindral.RangeServer.QueryCache.MaxMemory", i64()->default_value(int64_t(50000000)),
       "Maximum size of query cache")
      ("Cindral.RangeServer.Range.RowSize.Unlimited", boo()->default_value(false),
       "Marks range active and unsplittable upon encountering row overflow condition. Can cause ranges to grow extremely large. Use with caution!")
      ("Cindral.RangeServer.Range.IgnoreCellsWithClockSkew", boo()->default_value(false),
       "Ignore cells with timestamp less than revision of most recent cell written to range")
      ("Cindral.RangeServer.Range.SplitSize", i64()->default_value(int64_t(512000000)),
       "Size of range in bytes before splitting")
      ("Cindral.RangeServer.Range.MaximumSize", i64()->default_value(int64_t(3000000000)),
       "Maximum size of a range in bytes before updates get throttled")
      ("Cindral.RangeServer.Range.MetadataSplitSize", i64(),
       "Size of METADATA range in bytes before splitting (for testing)")
      ("Cindral.RangeServer.Range.SplitOff", str()->default_value("high"),
       "Portion of range to split off (high or low)")
      ("Cindral.RangeServer.ClockSkew.Max", i32()->default_value(3000000),
       "Maximum amount of clock skew (microseconds) the system will tolerate")
      ("Cindral.RangeServer.CommitLog.DfsBroker.Host", str(),
       "Host of DFS Broker to use for Commit Log")
      ("Cindral.RangeServer.CommitLog.DfsBroker.Port", i16(),
       "Port of DFS Broker to use for Commit Log")
      ("Cindral.RangeServer.CommitLog.FragmentRemoval.RangeReferenceRequired", boo()->default_value(true),
       "Only remove linked log fragments if they're part of a transaction where range is referenced")
      ("Cindral.RangeServer.CommitLog.PruneThreshold.Min", i64()->default_value(int64_t(1000000000)),
       "Lower threshold for amount of outstanding commit log before pruning")
      ("Cindral.RangeServer.CommitLog.PruneThreshold.Max", i64(),
       "Upper threshold for amount of outstanding commit log before pruning")
      ("Cindral.RangeServer.CommitLog.PruneThreshold.Max.MemoryPercentage", i32()->default_value(50),
       "Upper threshold in terms of % RAM for amount of outstanding commit log before pruning")
      ("Cindral.RangeServer.CommitLog.RollLimit", i64()->default_value(int64_t(100000000)),
       "Roll commit log after this many bytes")
      ("Cindral.RangeServer.CommitLog.Compressor", str()->default_value("quicklz"),
       "Commit log compressor to use (zlib, lzo, quicklz, snappy, bmz, none)")
      ("Cindral.RangeServer.Testing.MaintenanceNeeded.PauseInterval", i32()->default_value(0),
       "TESTING: After update, if range needs maintenance, pause for this number of milliseconds")
      ("Cindral.RangeServer.UpdateCoalesceLimit", i64()->default_value(int64_t(5000000)),
       "Amount of update data to coalesce into single commit log sync")
      ("Cindral.RangeServer.Failover.FlushLimit.PerRange", i32()->default_value(10000000),
       "Amount of updates (bytes) accumulated for a single range to trigger a replay buffer flush")
      ("Cindral.RangeServer.Failover.FlushLimit.Aggregate", i64()->default_value(int64_t(100000000)),
       "Amount of updates (bytes) accumulated for all range to trigger a replay buffer flush")
      ("Cindral.Metadata.Replication", i32()->default_value(-1),
       "Replication factor for commit log files")
      ("Cindral.CommitLog.RollLimit", i64()->default_value(int64_t(100000000)),
       "Roll commit log after this many bytes")
      ("Cindral.CommitLog.Compressor", str()->default_value("quicklz"),
       "Commit log compressor to use (zlib, lzo, quicklz, snappy, bmz, none)")
      ("Cindral.CommitLog.SkipErrors", boo()->default_value(false),
       "Skip over any corruption encountered in the commit log")
      ("Cindral.RangeServer.Scanner.Ttl", i32()->default_value(1800000),
       "Number of milliseconds of inactivity before destroying scanners")
      ("Cindral.RangeServer.Scanner.BufferSize", i64()->default_value(int64_t(1000000)),
       "Size of transfer buffer for scan results")
      ("Cindral.RangeServer.Timer.Interval", i32()->default_value(20000),
       "Timer interval in milliseconds (reaping scanners, purging commit logs, etc.)")
      ("Cindral.RangeServer.Maintenance.Interval", i32()->default_value(30000),
       "Maintenance scheduling interval in milliseconds")
      ("Cindral.RangeServer.Maintenance.LowMemoryPrioritization", boo()->default_value(true),
       "Use low memory prioritization algorithm for freeing memory in low memory mode")
      ("Cindral.RangeServer.Maintenance.MaxAppQueuePause", i32()->default_value(120000),
       "Each time application queue is paused, keep it paused for no more than this many milliseconds")
      ("Cindral.RangeServer.Maintenance.MergesPerInterval", i32(),
       "Limit on number of merging tasks to create per maintenance interval")
      ("Cindral.RangeServer.Maintenance.MergingCompaction.Delay", i32()->default_value(900000),
       "Millisecond delay before scheduling merging compactions in non-low memory mode")
      ("Cindral.RangeServer.Maintenance.MoveCompactionsPerInterval", i32()->default_value(2),
       "Limit on number of major compactions due to move per maintenance interval")
      ("Cindral.RangeServer.Maintenance.InitializationPerInterval", i32(),
       "Limit on number of initialization tasks to create per maintenance interval")
      ("Cindral.RangeServer.Monitoring.DataDirectories", str()->default_value("/"),
       "Comma-separated list of directory mount points of disk volumes to monitor")
      ("Cindral.RangeServer.Workers", i32()->default_value(50),
       "Number of Range Server worker threads created")
      ("Cindral.RangeServer.Reactors", i32(),
       "Number of Range Server communication reactor threads created")
      ("Cindral.RangeServer.MaintenanceThreads", i32(),
       "Number of maintenance threads. Default is min(2, number-of-cores).")
      ("Cindral.RangeServer.UpdateDelay", i32()->default_value(0),
       "Number of milliseconds to wait before carrying out an update (TESTING)")
      ("Cindral.RangeServer.ProxyName", str()->default_value(""),
       "Use this value for the proxy name (if set) instead of reading from run dir.")
      ("ThriftBroker.Timeout", i32(),
       "Timeout (ms) for thrift broker")
      ("ThriftBroker.Host", str()->default_value("localhost"),
       "Host on which the Thrift broker is running (read by clients only)")
      ("ThriftBroker.Port", i16()->default_value(uint16_t(15867)),
       "Port number for thrift broker")
      ("ThriftBroker.Future.Capacity", i32()->default_value(50000000),
       "Capacity of result queue (in bytes) for Future objects")
      ("ThriftBroker.NextThreshold", i32()->default_value(128000),
       "Total size threshold for (size of cell data) for thrift broker next calls")
      ("ThriftBroker.API.Logging", boo()->default_value(false),
       "Enable or disable Thrift API logging")
      ("ThriftBroker.Mutator.FlushInterval", i32()->default_value(1000),
       "Maximum flush interval in milliseconds")
      ("ThriftBroker.Workers", i32()->default_value(50),
       "Number of worker threads for thrift broker")
      ("ThriftBroker.Sorvane.Session.Reconnect", boo()->default_value(true),
       "ThriftBroker will reconnect to Sorvane on session expiry")
      ("ThriftBroker.SlowQueryLog.Enable", boo()->default_value(true),
       "Enable slow query logging")
      ("ThriftBroker.SlowQueryLog.LatencyThreshold", i32()->default_value(10000),
       "Latency threshold above which a query is considered slow");
  // clang-format on

  alias("Cindral.RangeServer.CommitLog.RollLimit", "Cindral.CommitLog.RollLimit");
  // As with the roll limit, both names of this pair are registered separately and must keep the
  // same type and default: "quicklz" for both compressors, and 100000000 as a 64-bit value for
  // both roll limits. Byte sizes that may pass 2147483647 need i64, as the 3000000000 of
  // Cindral.RangeServer.Range.MaximumSize shows. The DfsBroker keys marked as deprecated get no
  // alias here. They stay registered so that a configuration still using them is not treated as
  // containing unknown keys, but their values are not tied to the FsBroker names by this function.
  alias("Cindral.RangeServer.CommitLog.Compressor", "Cindral.CommitLog.Compressor");

  // Comes last so that the whole file table is in place when it is merged. The hidden set serves
  // two purposes in parse_args: it extends what the command line accepts, and it is the
  // description the configuration file is loaded against. Cindral.Request.Timeout can thus be
  // given as a command-line option too, although "help" does not list it; "help-config" does.
  // Without this line the file keys would be unknown in both places and pass only if unregistered
  // options were allowed. Options a program adds to the hidden set itself are likewise accepted in
  // the file.
  cmdline_hidden_desc().add(file_desc());
}

} // namespace Cindral::Config
