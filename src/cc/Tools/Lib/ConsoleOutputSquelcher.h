#pragma once

namespace Cindral {

/// Silences the process's standard output and standard error while it lives.
///
/// Construction flushes each C stream and points its descriptor (1, 2) at /dev/null, keeping a
/// duplicate of the old target; destruction flushes again and puts the old targets back. The
/// descriptors are process-wide: nested squelchers restore correctly only when destroyed in the
/// reverse order of their construction. When /dev/null cannot be opened, or the old target cannot
/// be duplicated, a stream keeps its target.
class ConsoleOutputSquelcher {
public:
  ConsoleOutputSquelcher();
  ~ConsoleOutputSquelcher();

  ConsoleOutputSquelcher(const ConsoleOutputSquelcher&) = delete;
  ConsoleOutputSquelcher& operator=(const ConsoleOutputSquelcher&) = delete;

private:
  /// Duplicate of descriptor 1 taken at construction.
  int m_saved_stdout;

  /// Duplicate of descriptor 2 taken at construction.
  int m_saved_stderr;
};

} // namespace Cindral
