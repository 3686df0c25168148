/*
 * Registers command-line options for the messaging layer and for servers, and acts on their
 * values. The two functions that register options must run before parsing; init_generic_server and
 * init_comm read the parsed values and so come after it. A bad pid file is fatal, while a bad
 * reactor count throws.
 */
#include "AsyncComm/Config.h"

#include "AsyncComm/ReactorFactory.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/System.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral {
namespace Config {

void init_comm_options() {
  cmdline_desc().add_options()("workers", boost::program_options::value<int32_t>(),
                               "Number of worker threads")(
      "reactors", boost::program_options::value<int32_t>(), "Number of reactor threads");
  alias("timeout", "Cindral.Request.Timeout", false);
}

void init_generic_server_options() {
  cmdline_desc().add_options()("port", boost::program_options::value<uint16_t>(), "Listening port")(
      "pidfile", boost::program_options::value<String>(), "File to contain the process id");
}

bool write_pid_file(const char* path) {
  // Never follow a link, never block on a FIFO; only a regular file is written.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0)
    return false;
  struct stat st;
  // The file is emptied only once it is known to be regular; O_TRUNC in the open call would act
  // before that check.
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) < 0) {
    close(fd);
    return false;
  }
  char buf[32];
  int len = snprintf(buf, sizeof(buf), "%lld\n", (long long)System::get_pid());
  ssize_t n;
  // Repeats only a write that was interrupted before any byte went out. A short count is not
  // continued and makes the result false.
  while ((n = write(fd, buf, len)) < 0 && errno == EINTR)
    ;
  bool ok = n == len;
  if (close(fd) < 0)
    ok = false;
  return ok;
}

void init_generic_server() {
  String path = has("pidfile") ? get<String>("pidfile") : String();
  // A missing option and an empty path both mean that no pid file is wanted.
  if (path.empty())
    return;
  if (!write_pid_file(path.c_str())) {
    CINDRAL_FATAL_OUT << "Could not create pid file: " << path << CINDRAL_END;
  }
}

void init_comm() {
  CINDRAL_EXPECT(properties);
  int count = System::get_processor_count();
  if (get<bool>("verbose")) {
    std::cout << "CPU cores count=" << count << std::endl;
  }
  int32_t reactors;
  if (has("reactors")) {
    reactors = get<int32_t>("reactors");
  } else {
    reactors = count;
    // Stored so that later readers of the property see the count in use: 8 on a machine with 8
    // processors and no option given.
    properties->set("reactors", boost::any(reactors));
  }
  // Must come before the cast to 16 bits, which would turn 65537 into 1. The default taken from
  // the processor count has to pass as well.
  if (reactors < 1 || reactors > ReactorFactory::MAX_REACTORS)
    CINDRAL_THROWF(Error::CONFIG_BAD_VALUE, "reactors: %d out of range [1..%d]", (int)reactors,
                   ReactorFactory::MAX_REACTORS);
  ReactorFactory::initialize(static_cast<uint16_t>(reactors));
}

} // namespace Config
} // namespace Cindral
