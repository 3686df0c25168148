#pragma once

#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace Cindral {

/// The non-recursive mutex; lock it through `Mutex::scoped_lock`.
typedef boost::mutex Mutex;

/// The recursive mutex; lock it through `RecMutex::scoped_lock`.
typedef boost::recursive_mutex RecMutex;

} // namespace Cindral
