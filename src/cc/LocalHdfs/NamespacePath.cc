/*
 * Turns path text into a list of names by splitting at slashes, dropping empty and "." parts and
 * letting ".." remove the name before it. join builds the relative and absolute spellings from
 * that list again.
 */
#include "LocalHdfs/NamespacePath.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace Cindral::LocalHdfs {

int NamespacePath::parse(const char* text, NamespacePath& path) {
  if (text == nullptr || *text == '\0')
    return EINVAL;
  if (std::strlen(text) > MAX_PATH)
    return ENAMETOOLONG;
  std::vector<std::string> names;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".")
      continue;
    if (name == "..") {
      if (names.empty())
        return EACCES;
      names.pop_back();
      continue;
    }
    if (name.size() > MAX_NAME)
      return ENAMETOOLONG;
    names.emplace_back(name);
  }
  // The absolute form, one slash before every name, is what must fit.
  size_t length = 0;
  // A 4096-byte text without a leading slash passes the first check, but can reach 4097 here and
  // be refused.
  for (const std::string& name : names)
    length += 1 + name.size();
  if (length > MAX_PATH)
    return ENAMETOOLONG;
  // The result is stored only after the checks pass, so a failed parse leaves path unchanged.
  path.m_names = std::move(names);
  return 0;
}

std::string NamespacePath::join(size_t count, const char* empty) const {
  if (count == 0)
    return empty;
  std::string joined = m_names[0];
  for (size_t i = 1; i < count; ++i) {
    joined += '/';
    joined += m_names[i];
  }
  return joined;
}

} // namespace Cindral::LocalHdfs
