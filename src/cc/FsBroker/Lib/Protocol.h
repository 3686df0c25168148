#pragma once

#include <cstdint>

namespace Cindral::FsBroker::Lib {

/// Command codes of the file-system broker protocol, carried in a request header's `command`.
class Protocol {
public:
  static constexpr uint64_t COMMAND_OPEN = 0;
  static constexpr uint64_t COMMAND_CREATE = 1;
  static constexpr uint64_t COMMAND_CLOSE = 2;
  static constexpr uint64_t COMMAND_READ = 3;
  static constexpr uint64_t COMMAND_APPEND = 4;
  static constexpr uint64_t COMMAND_SEEK = 5;
  static constexpr uint64_t COMMAND_REMOVE = 6;
  static constexpr uint64_t COMMAND_SHUTDOWN = 7;
  static constexpr uint64_t COMMAND_LENGTH = 8;
  static constexpr uint64_t COMMAND_PREAD = 9;
  static constexpr uint64_t COMMAND_MKDIRS = 10;
  static constexpr uint64_t COMMAND_STATUS = 11;
  static constexpr uint64_t COMMAND_FLUSH = 12;
  static constexpr uint64_t COMMAND_RMDIR = 13;
  static constexpr uint64_t COMMAND_READDIR = 14;
  static constexpr uint64_t COMMAND_EXISTS = 15;
  static constexpr uint64_t COMMAND_RENAME = 16;
  static constexpr uint64_t COMMAND_DEBUG = 17;

  /// Bit 0 of the first byte of a SHUTDOWN payload: stop the worker queue at once.
  static constexpr uint8_t SHUTDOWN_FLAG_IMMEDIATE = 0x01;
};

} // namespace Cindral::FsBroker::Lib
