#pragma once

namespace Cindral {

class ApplicationHandler;

/// Where dispatch handlers put work for worker threads. Never deleted through this interface.
class ApplicationQueueInterface {
public:
  virtual void add(ApplicationHandler* app_handler) = 0;
  virtual void add_unlocked(ApplicationHandler* app_handler) = 0;

protected:
  ~ApplicationQueueInterface() = default;
};

} // namespace Cindral
