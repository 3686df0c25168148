/*
 * Turns a format name into the stored timestamp format, which starts as the default, and leaves
 * running command lines to derived classes.
 */
#include "Tools/Lib/CommandInterpreter.h"

namespace Cindral {

CommandInterpreter::CommandInterpreter()
    : m_timestamp_format(TIMESTAMP_FORMAT_DEFAULT), m_first_flag(false), m_second_flag(false) {}

CommandInterpreter::~CommandInterpreter() = default;

void CommandInterpreter::set_timestamp_output_format(const String& format_name) {
  // Names match exactly, case included, so "DEFAULT" changes nothing.
  if (format_name == "default")
    m_timestamp_format = TIMESTAMP_FORMAT_DEFAULT;
  else if (format_name == "nanos" || format_name == "nanoseconds" || format_name == "usecs")
    m_timestamp_format = TIMESTAMP_FORMAT_USECS;
}

} // namespace Cindral
