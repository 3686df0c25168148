/*
 * Reduces a path purely as text, keeping a stack of names that ".." pops: "/a/c/../b" pushes a and
 * c, drops c, then pushes b.
 */
#include "FsBroker/mapr/ClusterPath.h"

#include <string_view>
#include <vector>

namespace Cindral::FsBroker {

String ClusterPath::normalise(const char* path) {
  // The views point into `path`, which must outlive them.
  std::vector<std::string_view> names;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".")
      continue;
    if (name == "..") {
      if (!names.empty())
        names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  if (names.empty())
    return "/";
  String reduced;
  for (std::string_view name : names) {
    reduced += '/';
    reduced += name;
  }
  return reduced;
}

bool ClusterPath::is_root(const char* path) {
  // An empty path also reduces to "/", so it is excluded first.
  return *path != '\0' && normalise(path) == "/";
}

} // namespace Cindral::FsBroker
