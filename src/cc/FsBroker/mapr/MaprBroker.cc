#include "FsBroker/mapr/MaprBroker.h"
#include "FsBroker/mapr/ClusterPath.h"
#include "FsBroker/mapr/OpenFileDataMapr.h"

#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FilesystemDirent.h"
#include "Common/Logger.h"
#include "Common/String.h"
#include "Common/Time.h"
#include "FsBroker/Lib/Request/Handler/Serve.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

// Apache's libhdfs, and the vendor clients that follow it, take a third "recursive" argument.
#ifdef CINDRAL_HDFS_DELETE_TAKES_RECURSIVE
#define CINDRAL_HDFS_DELETE(_fs_, _path_) hdfsDelete(_fs_, _path_, 0)
#else
#define CINDRAL_HDFS_DELETE(_fs_, _path_) hdfsDelete(_fs_, _path_)
#endif

namespace Cindral::FsBroker {

using namespace Lib;

std::atomic<int> MaprBroker::ms_next_fd{0};

namespace {

/// The system's text for an errno value.
String error_text(int error) {
  char buf[128];
  return strerror_r(error, buf, sizeof(buf));
}

/// The text `fmt` makes of `args`.
String format_args(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
String format_args(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  String text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

/// The errno value of the cluster call that just failed; EIO when the library failed without
/// saying why, so that no failure is ever answered with the text of success.
int cluster_error() {
  int error = errno;
  return error != 0 ? error : EIO;
}

/// Makes what was written to `file` durable: the client's flush and, where the library has it,
/// the sync that Apache's libhdfs needs for that (its flush only empties the client's buffers).
/// The result of the first call that failed, else 0.
int make_durable(hdfsFS fs, hdfsFile file) {
  int result = hdfsFlush(fs, file);
#ifdef CINDRAL_HDFS_HAS_HSYNC
  if (result == 0)
    result = hdfsHSync(fs, file);
#endif
  return result;
}

/// Asks the position of `file` and has `transfer` move its bytes there as one step: under `lock`,
/// when given, which every other mover of that position holds too. `offset` receives the position
/// and the result is what `transfer` gave: -1 with `error` set when either step failed (and
/// `offset` -1 when the first did).
template <typename Transfer>
tSize transfer_at_position(hdfsFS fs, hdfsFile file, std::mutex* lock, tOffset& offset, int& error,
                           Transfer transfer) {
  std::unique_lock<std::mutex> guard;
  if (lock != nullptr)
    guard = std::unique_lock<std::mutex>(*lock);
  offset = hdfsTell(fs, file);
  if (offset == -1) {
    error = cluster_error();
    return -1;
  }
  tSize moved = transfer();
  if (moved == -1)
    error = cluster_error();
  return moved;
}

void free_file_info(hdfsFileInfo* list, int count) {
  if (count != 0)
    hdfsFreeFileInfo(list, count);
}

/// Removes `dir` and everything below it, depth first in listing order. A directory that does
/// not exist is no error.
void rmdir_recursive(hdfsFS fs, const String& dir) {
  int count = 0;
  errno = 0;
  hdfsFileInfo* list = hdfsListDirectory(fs, dir.c_str(), &count);
  if (list == nullptr) {
    int error = errno;
    if (error == ENOENT)
      return;
    if (error != 0)
      CINDRAL_THROWF(Error::FSBROKER_IO_ERROR, "Problem listing directory '%s' - %s", dir.c_str(),
                     error_text(error).c_str());
    // No list and no error: an empty directory, as Apache's libhdfs lists one.
    count = 0;
  }

  try {
    for (int i = 0; i < count; i++) {
      if (list[i].mKind == kObjectKindDirectory)
        rmdir_recursive(fs, list[i].mName);
      else if (list[i].mKind == kObjectKindFile) {
        errno = 0;
        if (CINDRAL_HDFS_DELETE(fs, list[i].mName) == -1 && errno != 0) {
          int error = errno;
          CINDRAL_THROWF(Error::FSBROKER_IO_ERROR, "Problem deleting file '%s' - %s", list[i].mName,
                         error_text(error).c_str());
        }
      }
    }
    if (CINDRAL_HDFS_DELETE(fs, dir.c_str()) == -1) {
      int error = cluster_error();
      CINDRAL_THROWF(Error::FSBROKER_IO_ERROR, "Problem removing directory '%s' - %s", dir.c_str(),
                     error_text(error).c_str());
    }
  } catch (...) {
    free_file_info(list, count);
    throw;
  }
  free_file_info(list, count);
}

String strip_trailing_slashes(const char* name) {
  String copy(name);
  while (!copy.empty() && copy.back() == '/')
    copy.pop_back();
  return copy;
}

} // namespace

MaprBroker::MaprBroker(PropertiesPtr& props)
    : m_verbose(props->get<bool>("verbose")),
      m_aggregate_writes(props->get<bool>("DfsBroker.Mapr.aggregate.writes", true)),
      m_readbuffering(props->get<bool>("DfsBroker.Mapr.readbuffering", true)),
      m_namenode_host(props->get<String>("DfsBroker.Hdfs.NameNode.Host")),
      m_namenode_port(props->get<uint16_t>("DfsBroker.Hdfs.NameNode.Port")) {
  m_metrics_handler = std::make_shared<MetricsHandler>(props, "mapr");
  m_metrics_handler->start_collecting();
  errno = 0;
  m_filesystem = hdfsConnectNewInstance(m_namenode_host.c_str(), m_namenode_port);
  // The broker starts all the same; it says why every file command will fail.
  if (m_filesystem == nullptr)
    CINDRAL_ERRORF("Unable to connect to %s:%u - %s: every file command will fail",
                   m_namenode_host.c_str(), static_cast<unsigned>(m_namenode_port),
                   errno ? strerror(errno) : "no reason given");
}

MaprBroker::~MaprBroker() {
  m_metrics_handler->stop_collecting();
  // Files still open are closed while the connection they were opened on is still up.
  m_open_file_map.remove_all();
  hdfsDisconnect(m_filesystem);
}

int MaprBroker::error_code(int error) {
  switch (error) {
  case ENOENT:
  case ENOTDIR:
  case ENAMETOOLONG:
    return Error::FSBROKER_BAD_FILENAME;
  case EPERM:
  case EACCES:
    return Error::FSBROKER_PERMISSION_DENIED;
  case EBADF:
    return Error::FSBROKER_BAD_FILE_HANDLE;
  case EINVAL:
    return Error::FSBROKER_INVALID_ARGUMENT;
  default:
    return Error::FSBROKER_IO_ERROR;
  }
}

void MaprBroker::report_error(ResponseCallback* cb, int error) {
  m_metrics_handler->increment_error_count();
  cb->error(error_code(error), error_text(error));
}

OpenFileDataMapr* MaprBroker::open_file(ResponseCallback* cb, uint32_t fd, OpenFileDataPtr& data,
                                        bool log_bad_handle) {
  if (m_open_file_map.get(static_cast<int>(fd), cb->get_event()->addr, data))
    return static_cast<OpenFileDataMapr*>(data.get());
  cb->error(Error::FSBROKER_BAD_FILE_HANDLE, format("%d", static_cast<int>(fd)));
  if (log_bad_handle)
    CINDRAL_ERRORF("bad file handle: %d", static_cast<int>(fd));
  m_metrics_handler->increment_error_count();
  return nullptr;
}

uint32_t MaprBroker::read_length(const Event& request, uint32_t amount) {
  constexpr size_t ANSWER_SPACE = 4096;
  size_t room = request.answer_room;
  if (room == 0 && ReactorFactory::memory_pool())
    room = ReactorFactory::memory_pool()->limits().connection;
  if (room == 0 || amount + Request::Handler::READ_ANSWER_OVERHEAD <= room)
    return amount;
  return static_cast<uint32_t>(std::min<size_t>(amount, room - ANSWER_SPACE));
}

OpenFileMap::Slot MaprBroker::reserve_open(ResponseCallback* cb) {
  struct rlimit limit {};
  size_t descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<size_t>(limit.rlim_cur)
                           : size_t{1} << 20;
  size_t reserve = std::max<size_t>(64, descriptors / 8);
  size_t files = descriptors > reserve ? descriptors - reserve : 0;
  return m_open_file_map.reserve(cb->get_event()->addr, std::max<size_t>(files / 4, 1), files);
}

bool MaprBroker::check_amount(ResponseCallback* cb, const char* operation, uint32_t amount) {
  // The cluster client takes lengths as signed 32-bit numbers.
  if (amount <= static_cast<uint32_t>(INT32_MAX))
    return true;
  m_metrics_handler->increment_error_count();
  cb->error(Error::FSBROKER_INVALID_ARGUMENT,
            format("%s amount %u is too large", operation, amount));
  return false;
}

void MaprBroker::report_failure(ResponseCallback* cb, int error, const char* fmt, ...) {
  report_error(cb, error);
  if (Logger::detail::enabled(Logger::Priority::ERROR)) {
    va_list args;
    va_start(args, fmt);
    String context = format_args(fmt, args);
    va_end(args);
    CINDRAL_ERRORF("%s%s", context.c_str(), error_text(error).c_str());
  }
}

void MaprBroker::check_sent(ResponseCallback* cb, int result, const char* fmt, ...) {
  if ((result == Error::OK && !cb->answer_pending()) ||
      !Logger::detail::enabled(Logger::Priority::ERROR))
    return;
  va_list args;
  va_start(args, fmt);
  String what = format_args(fmt, args);
  va_end(args);
  auto report = [what](int error) {
    CINDRAL_ERRORF("Problem sending %s - %s", what.c_str(), Error::get_text(error));
  };
  // An answer another thread is to finish writing is reported when its connection breaks first.
  if (result == Error::OK)
    cb->on_unsent(report);
  else
    report(result);
}

void MaprBroker::allocate_read_buffer(StaticBuffer& buffer, uint32_t amount) {
  void* vptr = nullptr;
  if (posix_memalign(&vptr, 512, amount) != 0)
    CINDRAL_THROW(Error::FAILED_EXPECTATION,
                  "failed expectation: posix_memalign(&vptr, 512, amount) == 0");
  buffer.set(vptr, amount, true);
  buffer.alignment = 512;
}

void MaprBroker::register_open_file(Response::Callback::Open* cb, int fd, hdfsFile file, int flags,
                                    const char* fname, OpenFileMap::Slot& slot,
                                    FileLockTable::LockPtr append_lock) {
  OpenFileDataPtr data(
      new OpenFileDataMapr(m_filesystem, file, flags, fname, std::move(append_lock)));
  data->addr = cb->get_event()->addr;
  m_open_file_map.insert(fd, data, slot);
  data.reset();
  // A client that is gone never learns the descriptor and cannot close it.
  if (cb->response(fd) == Error::COMM_NOT_CONNECTED)
    m_open_file_map.remove(fd);
}

void MaprBroker::open(Response::Callback::Open* cb, const char* fname, uint32_t flags,
                      uint32_t bufsz) {
  if (bufsz == static_cast<uint32_t>(-1))
    bufsz = 0;
  CINDRAL_DEBUGF("open file='%s' flags=%u bufsz=%d", fname, flags, static_cast<int>(bufsz));

  int fd = ++ms_next_fd;
  OpenFileMap::Slot slot = reserve_open(cb);
  if (!slot)
    return report_failure(cb, EMFILE, "open failed: file='%s' - ", fname);
  hdfsFile file = hdfsOpenFile(m_filesystem, fname, 0, static_cast<int>(bufsz), 0, 0);
  if (file == nullptr) {
    int error = cluster_error();
    slot.release();
    return report_failure(cb, error, "open failed: file='%s' - ", fname);
  }
  CINDRAL_INFOF("open(%s) = %d", fname, fd);
  register_open_file(cb, fd, file, 0, fname, slot);
}

void MaprBroker::create(Response::Callback::Open* cb, const char* fname, uint32_t flags,
                        int32_t bufsz, int16_t replication, int64_t blksz) {
  if (bufsz == -1)
    bufsz = 0;
  if (replication == -1)
    replication = 0;
  if (blksz == -1)
    blksz = 0;
  CINDRAL_DEBUGF("create file='%s' flags=%u bufsz=%d replication=%d blksz=%lld", fname, flags,
                 bufsz, static_cast<int>(replication), static_cast<long long>(blksz));

  int fd = ++ms_next_fd;
  OpenFileMap::Slot slot = reserve_open(cb);
  if (!slot)
    return report_failure(cb, EMFILE, "create failed: file='%s' - ", fname);
  int cluster_flags = (flags & 0x2) ? O_WRONLY : (O_WRONLY | O_APPEND);
  auto open_as = [&](int open_flags) {
    return hdfsOpenFile(m_filesystem, fname, open_flags, bufsz, replication,
                        static_cast<tSize>(blksz));
  };
  String key = ClusterPath::normalise(fname);
  // No rename comes between finding the file's lock and opening the file by its name: the lock
  // is the one of the file that is opened.
  std::shared_lock<std::shared_mutex> names(m_file_locks.namespace_lock());
  FileLockTable::LockPtr lock = m_file_locks.get(key);
  std::unique_lock<std::mutex> guard(*lock);
  hdfsFile file = open_as(cluster_flags);
  if (file == nullptr && (cluster_flags & O_APPEND) && errno == ENOENT) {
    // Apache's libhdfs appends only to a file that is there: a missing one is created. Under
    // the file's lock no other create of this broker makes it in between, whose data the
    // create would throw away.
    CINDRAL_DEBUGF("create file='%s': nothing to append to, created", fname);
    cluster_flags = O_WRONLY;
    file = open_as(cluster_flags);
  }
  int error = file == nullptr ? cluster_error() : 0;
  guard.unlock();
  names.unlock();
  if (file == nullptr) {
    slot.release();
    return report_failure(cb, error, "create failed: file='%s' - ", fname);
  }
  CINDRAL_INFOF("create(%s) = %d", fname, fd);
  register_open_file(cb, fd, file, cluster_flags, fname, slot, std::move(lock));
}

void MaprBroker::close(ResponseCallback* cb, uint32_t fd) {
  CINDRAL_DEBUGF("close fd=%d", static_cast<int>(fd));
  // A descriptor of another connection is not this client's to close.
  m_open_file_map.remove(static_cast<int>(fd), cb->get_event()->addr);
  check_sent(cb, cb->response_ok(), "response for close(%u)", fd);
}

void MaprBroker::read(Response::Callback::Read* cb, uint32_t fd, uint32_t amount) {
  CINDRAL_DEBUGF("read fd=%d amount=%d", static_cast<int>(fd), static_cast<int>(amount));

  OpenFileDataPtr data;
  OpenFileDataMapr* file = open_file(cb, fd, data, true);
  if (file == nullptr || !check_amount(cb, "read", amount))
    return;

  StaticBuffer buffer;
  allocate_read_buffer(buffer, read_length(*cb->get_event(), amount));

  // Reads of one descriptor that run at once take its position in turn.
  tOffset offset;
  int error = 0;
  tSize nread =
      transfer_at_position(m_filesystem, file->file, &file->position_lock, offset, error, [&] {
        return hdfsRead(m_filesystem, file->file, buffer.base, static_cast<tSize>(buffer.size));
      });
  if (offset == -1)
    return report_failure(cb, error, "lseek failed: fd=%d offset=0 SEEK_CUR - ",
                          static_cast<int>(fd));
  if (nread == -1)
    return report_failure(cb, error, "read failed: fd=%d offset=%llu amount=%d - ",
                          static_cast<int>(fd), static_cast<unsigned long long>(offset),
                          static_cast<int>(amount));

  buffer.size = static_cast<uint32_t>(nread);
  m_metrics_handler->add_bytes_read(nread);
  check_sent(cb, cb->response(static_cast<uint64_t>(offset), buffer), "response for read(%u, %u)",
             fd, amount);
}

void MaprBroker::pread(Response::Callback::Read* cb, uint32_t fd, uint64_t offset, uint32_t amount,
                       bool) {
  CINDRAL_DEBUGF("pread fd=%d offset=%llu amount=%d", static_cast<int>(fd),
                 static_cast<unsigned long long>(offset), static_cast<int>(amount));

  OpenFileDataPtr data;
  OpenFileDataMapr* file = open_file(cb, fd, data);
  if (file == nullptr || !check_amount(cb, "pread", amount))
    return;

  StaticBuffer buffer;
  allocate_read_buffer(buffer, read_length(*cb->get_event(), amount));

  tSize nread = hdfsPread(m_filesystem, file->file, static_cast<tOffset>(offset), buffer.base,
                          static_cast<tSize>(buffer.size));
  if (nread == -1)
    return report_failure(cb, cluster_error(), "pread failed: fd=%d amount=%d offset=%llu - ",
                          static_cast<int>(fd), static_cast<int>(amount),
                          static_cast<unsigned long long>(offset));

  buffer.size = static_cast<uint32_t>(nread);
  m_metrics_handler->add_bytes_read(nread);
  check_sent(cb, cb->response(offset, buffer), "response for pread(%u, %llu, %u)", fd,
             static_cast<unsigned long long>(offset), amount);
}

void MaprBroker::append(Response::Callback::Append* cb, uint32_t fd, uint32_t amount,
                        const void* data, bool sync) {
  CINDRAL_DEBUG_OUT << "append fd=" << fd << " amount=" << amount << " data='"
                    << format_bytes(20, data, amount, "...") << "' sync=" << (sync ? 1 : 0)
                    << CINDRAL_END;

  OpenFileDataPtr fdata;
  OpenFileDataMapr* file = open_file(cb, fd, fdata);
  if (file == nullptr || !check_amount(cb, "append", amount))
    return;

  // The position asked and the write are one step for all writers of the file, so that the
  // offset answered is where these bytes land.
  tOffset offset;
  int error = 0;
  tSize nwritten =
      transfer_at_position(m_filesystem, file->file, file->append_lock.get(), offset, error, [&] {
        return hdfsWrite(m_filesystem, file->file, data, static_cast<tSize>(amount));
      });
  if (offset == -1)
    return report_failure(cb, error, "lseek failed: fd=%d offset=0 SEEK_CUR - ",
                          static_cast<int>(fd));
  if (nwritten == -1)
    return report_failure(cb, error, "write failed: fd=%d offset=%llu amount=%d data=%p- ",
                          static_cast<int>(fd), static_cast<unsigned long long>(offset),
                          static_cast<int>(amount), data);

  int64_t start = get_ts64();
  if (sync && make_durable(m_filesystem, file->file) != 0)
    return report_failure(cb, cluster_error(), "flush failed: fd=%d - ", static_cast<int>(fd));
  m_metrics_handler->add_sync((get_ts64() - start) / 1000000);
  m_metrics_handler->add_bytes_written(nwritten);

  check_sent(cb, cb->response(static_cast<uint64_t>(offset), static_cast<uint32_t>(nwritten)),
             "response for append(%u, %u)", fd, amount);
}

void MaprBroker::seek(ResponseCallback* cb, uint32_t fd, uint64_t offset) {
  CINDRAL_DEBUGF("seek fd=%lu offset=%llu", static_cast<unsigned long>(fd),
                 static_cast<unsigned long long>(offset));

  OpenFileDataPtr data;
  OpenFileDataMapr* file = open_file(cb, fd, data);
  if (file == nullptr)
    return;

  int error = 0;
  {
    // Not between a read's asking of the position and its read.
    std::lock_guard<std::mutex> guard(file->position_lock);
    if (hdfsSeek(m_filesystem, file->file, static_cast<tOffset>(offset)) == -1)
      error = cluster_error();
  }
  if (error != 0)
    return report_failure(cb, error, "lseek failed: fd=%d offset=%llu - ", static_cast<int>(fd),
                          static_cast<unsigned long long>(offset));
  check_sent(cb, cb->response_ok(), "response for seek(%u, %llu)", fd,
             static_cast<unsigned long long>(offset));
}

void MaprBroker::flush(ResponseCallback* cb, uint32_t fd) {
  CINDRAL_DEBUGF("flush fd=%d", static_cast<int>(fd));

  OpenFileDataPtr data;
  OpenFileDataMapr* file = open_file(cb, fd, data);
  if (file == nullptr)
    return;
  CINDRAL_DEBUGF("flush fd=%d filename=%s", static_cast<int>(fd), file->filename.c_str());

  int64_t start = get_ts64();
  if (make_durable(m_filesystem, file->file) == -1)
    return report_failure(cb, cluster_error(), "flush failed: fd=%d - ", static_cast<int>(fd));
  m_metrics_handler->add_sync((get_ts64() - start) / 1000000);
  cb->response_ok();
}

void MaprBroker::remove(ResponseCallback* cb, const char* fname) {
  CINDRAL_DEBUGF("remove file='%s'", fname);
  // The top of the namespace is never removed, whichever way it is spelt.
  bool root = ClusterPath::is_root(fname);
  if (root || CINDRAL_HDFS_DELETE(m_filesystem, fname) == -1)
    return report_failure(cb, root ? EPERM : cluster_error(), "unlink failed: file='%s' - ", fname);
  check_sent(cb, cb->response_ok(), "response for remove(%s)", fname);
}

void MaprBroker::length(Response::Callback::Length* cb, const char* fname, bool) {
  hdfsFileInfo* info = hdfsGetPathInfo(m_filesystem, fname);
  if (info == nullptr)
    return report_failure(cb, cluster_error(), "length (stat) failed: file='%s' - ", fname);
  uint64_t size = static_cast<uint64_t>(info->mSize);
  hdfsFreeFileInfo(info, 1);
  CINDRAL_DEBUGF("length('%s') = %lu", fname, static_cast<unsigned long>(size));
  check_sent(cb, cb->response(size), "response (%llu) for length(%s)",
             static_cast<unsigned long long>(size), fname);
}

void MaprBroker::exists(Response::Callback::Exists* cb, const char* fname) {
  CINDRAL_DEBUGF("exists file='%s'", fname);
  cb->response(hdfsExists(m_filesystem, fname) != -1);
}

void MaprBroker::rename(ResponseCallback* cb, const char* from, const char* to) {
  CINDRAL_DEBUGF("rename %s -> %s", from, to);
  // Nothing is moved from or onto the top of the namespace, whichever way it is spelt.
  if (ClusterPath::is_root(from) || ClusterPath::is_root(to))
    return report_error(cb, EBUSY);
  String old_name = ClusterPath::normalise(from);
  String new_name = ClusterPath::normalise(to);
  int error = 0;
  {
    // The locks of the renamed file, or of the files below the renamed directory, follow them
    // to their new names, and no create looks a lock up in between
    // (FileLockTable::namespace_lock).
    std::unique_lock<std::shared_mutex> names(m_file_locks.namespace_lock());
    if (hdfsRename(m_filesystem, from, to) == -1)
      error = cluster_error();
    else
      m_file_locks.rename(old_name, new_name);
  }
  if (error != 0)
    return report_error(cb, error);
  cb->response_ok();
}

void MaprBroker::mkdirs(ResponseCallback* cb, const char* dirname) {
  CINDRAL_DEBUGF("mkdirs dir='%s'", dirname);
  String dir = strip_trailing_slashes(dirname);
  if (hdfsCreateDirectory(m_filesystem, dir.c_str()) == -1)
    return report_failure(cb, cluster_error(), "mkdirs failed: dname='%s' - ", dirname);
  check_sent(cb, cb->response_ok(), "response for mkdirs(%s)", dirname);
}

void MaprBroker::rmdir(ResponseCallback* cb, const char* dirname) {
  String dir = strip_trailing_slashes(dirname);
  if (m_verbose)
    CINDRAL_DEBUGF("rmdir dir='%s'", dirname);
  try {
    // The walk would empty the whole namespace before its last step failed.
    if (ClusterPath::is_root(dirname))
      CINDRAL_THROWF(Error::FSBROKER_IO_ERROR, "Problem removing directory '%s' - %s", dirname,
                     error_text(EPERM).c_str());
    rmdir_recursive(m_filesystem, dir);
  } catch (Exception& e) {
    check_sent(cb, cb->error(e.code(), e.what()), "error response for rmdir(%s)", dirname);
    CINDRAL_ERROR_OUT << e << CINDRAL_END;
    return;
  }
  cb->response_ok();
}

void MaprBroker::readdir(Response::Callback::Readdir* cb, const char* dirname) {
  CINDRAL_DEBUGF("Readdir dir='%s'", dirname);
  int count = 0;
  errno = 0;
  hdfsFileInfo* list = hdfsListDirectory(m_filesystem, dirname, &count);
  if (list == nullptr) {
    // No list and no error: an empty directory, as Apache's libhdfs lists one.
    if (errno != 0)
      return report_failure(cb, errno, "readdir('%s') failed - ", dirname);
    count = 0;
  }

  std::vector<FilesystemDirent> listing;
  listing.reserve(count);
  for (int i = 0; i < count; i++) {
    const char* name = list[i].mName;
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
      continue;
    const char* slash = strrchr(name, '/');
    FilesystemDirent entry;
    entry.name = slash ? slash + 1 : name;
    entry.length = static_cast<uint64_t>(list[i].mSize);
    entry.last_modification_time = static_cast<time_t>(list[i].mLastMod);
    entry.is_dir = list[i].mKind == kObjectKindDirectory;
    listing.push_back(std::move(entry));
  }
  if (list != nullptr)
    hdfsFreeFileInfo(list, count);

  CINDRAL_DEBUGF("Sending back %d listings", static_cast<int>(listing.size()));
  cb->response(listing);
}

void MaprBroker::status(Response::Callback::Status* cb) {
  cb->response(m_status);
}

void MaprBroker::debug(ResponseCallback* cb, int32_t command, StaticBuffer&) {
  CINDRAL_ERRORF("debug command %d not implemented.", command);
  cb->error(Error::NOT_IMPLEMENTED, format("Unsupported debug command - %d", command));
}

void MaprBroker::shutdown(ResponseCallback* cb) {
  m_open_file_map.remove_all();
  cb->response_ok();
  poll(nullptr, 0, 2000);
}

} // namespace Cindral::FsBroker
