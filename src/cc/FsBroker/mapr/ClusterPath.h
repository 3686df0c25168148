#pragma once

#include "Common/String.h"

namespace Cindral::FsBroker {

/// A path of the cluster's namespace reduced by name alone: empty names and "." are dropped and
/// ".." takes away the name before it (above the top it stays at the top). Different spellings
/// of one place, such as "/a//b/", "a/./b" and "/a/c/../b", reduce to the same form.
class ClusterPath {
public:
  /// The reduced form, absolute whether or not `path` was: "/a/b", and "/" for the top.
  static String normalise(const char* path);

  /// True when a path that is not empty names the top of the namespace, however it is spelt
  /// ("/", "//", "/.", "/a/..", ".").
  static bool is_root(const char* path);
};

} // namespace Cindral::FsBroker
