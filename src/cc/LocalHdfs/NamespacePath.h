#pragma once

#include <string>
#include <vector>

namespace Cindral::LocalHdfs {

/// A namespace path reduced by name to the sequence of names below the root: "/a/./b/" and
/// "a/x/../b" both become {"a", "b"}. Since symbolic links are never followed, the reduction by
/// name gives the same place as the file system would.
class NamespacePath {
public:
  /// The longest path, in bytes, and the longest name that the host takes.
  static constexpr size_t MAX_PATH = 4096;
  static constexpr size_t MAX_NAME = 255;

  /// Parses `text` into `path`. Returns 0, or EINVAL for a NULL or empty text, EACCES for a
  /// path whose ".." climbs above the root, or ENAMETOOLONG for a text or an absolute path
  /// longer than MAX_PATH or a name longer than MAX_NAME.
  static int parse(const char* text, NamespacePath& path);

  bool is_root() const { return m_names.empty(); }
  const std::vector<std::string>& names() const { return m_names; }

  /// The last name; only for a path that is not the root.
  const std::string& leaf() const { return m_names.back(); }

  /// The path relative to the root ("a/b"), "." for the root itself.
  std::string relative() const { return join(m_names.size(), "."); }

  /// The path of the first `count` names relative to the root; "." for none.
  std::string relative(size_t count) const { return join(count, "."); }

  /// The parent's path relative to the root; "." when the parent is the root.
  std::string parent_relative() const {
    return join(m_names.empty() ? 0 : m_names.size() - 1, ".");
  }

  /// The absolute namespace path ("/a/b"), "/" for the root itself.
  std::string absolute() const { return "/" + join(m_names.size(), ""); }

private:
  std::string join(size_t count, const char* empty) const;

  std::vector<std::string> m_names;
};

} // namespace Cindral::LocalHdfs
