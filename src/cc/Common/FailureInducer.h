#pragma once

#include "Common/Mutex.h"
#include "Common/String.h"

#include <cstdint>
#include <unordered_map>

namespace Cindral {

/// Makes the process fail at named points of its code on a chosen pass:
/// end at once, throw, pause, or report a simulated condition.
///
/// It is armed with a text of items "label:kind:pass" separated by ';',
/// the kind being "exit", "signal", "pause" or "pause(<ms>)", "throw" or
/// "throw(<code>)", and the pass counting from 0. Code reaches the process's
/// inducer through `instance`, and asks nothing while that is null.
class FailureInducer {
public:
  enum {
    FAILURE_TYPE_EXIT = 0,
    FAILURE_TYPE_THROW = 1,
    FAILURE_TYPE_SIGNAL = 2,
    FAILURE_TYPE_PAUSE = 3,
  };

  struct failure_inducer_state {
    uint32_t iteration;         ///< passes counted so far
    uint32_t trigger_iteration; ///< the pass that fails
    int32_t failure_type;
    int32_t error_code;    ///< thrown by a throw failure
    uint32_t pause_millis; ///< length of a pause
  };

  ~FailureInducer();

  /// Gives every ';'-separated item of `text` to parse_option_single().
  void parse_option(String text);

  /// Makes or replaces the entry of one item. A malformed item is a broken
  /// expectation.
  void parse_option_single(String item);

  /// The failure point `label`: fails when this is its trigger pass.
  void maybe_fail(const String& label);

  /// The simulated condition `label`: true for a signal entry from its
  /// trigger pass on.
  bool failure_signalled(const String& label);

  /// Removes every entry.
  void clear();

  /// The process's inducer; null unless the process sets it.
  static FailureInducer* instance;

private:
  Mutex m_mutex;
  std::unordered_map<String, failure_inducer_state*> m_state_map;
};

} // namespace Cindral
