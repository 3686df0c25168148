#pragma once

#include "Common/ReferenceCount.h"
#include "Common/String.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Cindral {

/// Reference-counted base of the database's command interpreters.
///
/// Holds what every interpreter shares (the timestamp output format and two flags); each
/// concrete interpreter supplies the execution of one command line.
class CommandInterpreter : public ReferenceCount {
public:
  /// Timestamp output formats.
  enum { TIMESTAMP_FORMAT_DEFAULT = 0, TIMESTAMP_FORMAT_USECS = 1 };

  CommandInterpreter();
  virtual ~CommandInterpreter();

  /// Executes one command line.
  virtual void execute_line(const String& line) = 0;

  /// Chooses the timestamp output format by name: "default" selects the default rendering;
  /// "nanos", "nanoseconds" and "usecs" select the fine-grained one. Any other name leaves the
  /// format as it was.
  void set_timestamp_output_format(const String& format_name);

protected:
  /// Timestamp output format, one of the TIMESTAMP_FORMAT_ values.
  int32_t m_timestamp_format;

  /// Unused here; its meaning belongs to the concrete interpreters.
  bool m_first_flag;

  /// Unused here; its meaning belongs to the concrete interpreters.
  bool m_second_flag;
};

/// Intrusive pointer to a command interpreter.
typedef boost::intrusive_ptr<CommandInterpreter> CommandInterpreterPtr;

} // namespace Cindral
