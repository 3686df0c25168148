/*
 * Arms named failure points from text and triggers them when the running code reaches their pass.
 * Parsing stores one heap-allocated state per label in `m_state_map`; maybe_fail() and
 * failure_signalled() look the label up, compare its pass counter with the trigger and advance it.
 * The map owns the states, and `m_mutex` guards both map and counters.
 */
#include "Common/FailureInducer.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace Cindral {

FailureInducer* FailureInducer::instance = nullptr;

FailureInducer::~FailureInducer() {
  clear();
}

void FailureInducer::parse_option(String text) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find(';', start);
    // The text after the last ';' is an item too, so a trailing ';' yields an empty item, which
    // breaks the expectation of a ':'.
    if (end == String::npos) {
      parse_option_single(text.substr(start));
      return;
    }
    parse_option_single(text.substr(start, end - start));
    start = end + 1;
  }
}

// For example, "commit:throw(0x10):2" gives the name "commit", error code 16 and trigger pass 2,
// so the third call fails.
void FailureInducer::parse_option_single(String item) {
  const char* label = item.c_str();
  const char* istr = strchr(label, ':');
  CINDRAL_EXPECT(istr != 0);
  String name(label, istr - label);
  const char* kind = istr + 1;
  istr = strchr(kind, ':');
  CINDRAL_EXPECT(istr != 0);
  String kind_text(kind, istr - kind);

  // Zeroing starts `iteration` at 0, so re-arming an existing label also restarts its count.
  failure_inducer_state state{};
  state.trigger_iteration = (uint32_t)strtol(istr + 1, nullptr, 10);
  if (kind_text == "exit")
    state.failure_type = FAILURE_TYPE_EXIT;
  else if (kind_text == "signal")
    state.failure_type = FAILURE_TYPE_SIGNAL;
  else if (kind_text.compare(0, 5, "pause") == 0) {
    state.failure_type = FAILURE_TYPE_PAUSE;
    // Index 6 is just past "pause("; strtol stops at the ')'. A plain "pause" keeps 0
    // milliseconds.
    if (kind_text.size() > 5 && kind_text[5] == '(')
      state.pause_millis = (uint32_t)strtol(kind_text.c_str() + 6, nullptr, 0);
  } else if (kind_text.compare(0, 5, "throw") == 0) {
    state.failure_type = FAILURE_TYPE_THROW;
    state.error_code = Error::INDUCED_FAILURE;
    if (kind_text.size() > 5 && kind_text[5] == '(') {
      const char* number = kind_text.c_str() + 6;
      int base = strncasecmp(number, "0x", 2) == 0 ? 16 : 0;
      state.error_code = (int32_t)strtol(number, nullptr, base);
    }
  } else
    CINDRAL_EXPECT(!"Unknown failure type");

  Mutex::scoped_lock lock(m_mutex);
  auto it = m_state_map.find(name);
  if (it != m_state_map.end()) {
    *it->second = state;
    return;
  }
  m_state_map[name] = new failure_inducer_state(state);
}

void FailureInducer::maybe_fail(const String& label) {
  Mutex::scoped_lock lock(m_mutex);
  auto it = m_state_map.find(label);
  if (it == m_state_map.end())
    return;
  failure_inducer_state* state = it->second;
  // Compared before the increment, so trigger 0 fails on the first call.
  if (state->iteration == state->trigger_iteration) {
    switch (state->failure_type) {
    case FAILURE_TYPE_THROW: {
      // Taken before the entry goes, since the state goes with it.
      int32_t code = state->error_code;
      uint32_t pass = state->iteration;
      String name = it->first;
      // A throw entry fires once: with it removed, later calls with this label find nothing and
      // return.
      delete state;
      m_state_map.erase(it);
      CINDRAL_THROWF(code, "induced failure code '%d' '%s' iteration=%u", code, name.c_str(), pass);
    }
    case FAILURE_TYPE_PAUSE:
      CINDRAL_INFOF("Induced pause at '%s' iteration=%u for %u milliseconds", label.c_str(),
                    state->iteration, state->pause_millis);
      std::this_thread::sleep_for(std::chrono::milliseconds(state->pause_millis));
      // Leads on to the increment, which moves the counter past the trigger so the next call
      // doesn't pause.
      break;
    default:
      CINDRAL_ERRORF("induced failure code '%d' '%s' iteration=%u", state->error_code,
                     label.c_str(), state->iteration);
      // Ends the process at once, without running destructors or exit handlers or flushing stdio
      // buffers.
      _exit(1);
    }
  }
  ++state->iteration;
}

bool FailureInducer::failure_signalled(const String& label) {
  Mutex::scoped_lock lock(m_mutex);
  auto it = m_state_map.find(label);
  if (it == m_state_map.end())
    return false;
  failure_inducer_state* state = it->second;
  // Returns without counting, which holds the counter at the trigger: with trigger 1, calls give
  // false, true, true and so on.
  if (state->failure_type == FAILURE_TYPE_SIGNAL && state->iteration == state->trigger_iteration)
    return true;
  ++state->iteration;
  return false;
}

void FailureInducer::clear() {
  Mutex::scoped_lock lock(m_mutex);
  // The map holds raw pointers, so the states must be deleted before the entries are dropped.
  for (auto& entry : m_state_map)
    delete entry.second;
  m_state_map.clear();
}

} // namespace Cindral
