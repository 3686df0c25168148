/// Typed option map of a process: command line and configuration file.
#pragma once

#include "Common/ProgramOptions.h"

#include "Common/Exception.h"
#include "Common/ReferenceCount.h"
#include "Common/String.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

namespace Cindral {

using PropertiesDesc = boost::program_options::options_description;
using PositionalDesc = boost::program_options::positional_options_description;

using Strings = std::vector<String>;
using Int64s = std::vector<int64_t>;
using Doubles = std::vector<double>;

/// Value semantics for option descriptions, one per value type in use.
namespace Property {
inline boost::program_options::typed_value<String>* str() {
  return boost::program_options::value<String>();
}
inline boost::program_options::typed_value<Strings>* strs() {
  return boost::program_options::value<Strings>();
}
inline boost::program_options::typed_value<bool>* boo() {
  return boost::program_options::value<bool>();
}
inline boost::program_options::typed_value<uint16_t>* i16() {
  return boost::program_options::value<uint16_t>();
}
inline boost::program_options::typed_value<int32_t>* i32() {
  return boost::program_options::value<int32_t>();
}
inline boost::program_options::typed_value<int64_t>* i64() {
  return boost::program_options::value<int64_t>();
}
inline boost::program_options::typed_value<double>* f64() {
  return boost::program_options::value<double>();
}
inline boost::program_options::typed_value<Int64s>* i64s() {
  return boost::program_options::value<Int64s>();
}
inline boost::program_options::typed_value<Doubles>* f64s() {
  return boost::program_options::value<Doubles>();
}
} // namespace Property

/// "[", the elements separated by `sep`, "]".
template <typename T>
String format_list(const T& list, const char* sep) {
  String out = "[";
  bool first = true;
  for (const auto& item : list) {
    if (!first)
      out += sep;
    first = false;
    std::ostringstream os;
    os << item;
    out += os.str();
  }
  return out + "]";
}

class Properties : public ReferenceCount {
public:
  Properties() = default;
  ~Properties() override = default;

  /// Parses a command line (argv[0] is the program name and is skipped).
  void parse_args(int argc, char** argv, const PropertiesDesc& desc,
                  const PropertiesDesc* hidden = nullptr,
                  const PositionalDesc* positional = nullptr, bool allow_unregistered = false);

  /// Parses a ready list of arguments (no program name).
  void parse_args(const std::vector<String>& args, const PropertiesDesc& desc,
                  const PropertiesDesc* hidden = nullptr,
                  const PositionalDesc* positional = nullptr, bool allow_unregistered = false);

  /// Reads a configuration file; names given on the command line keep their values.
  void load(const String& fname, const PropertiesDesc& desc, bool allow_unregistered = false);

  /// Runs the notifiers of the stored options.
  void notify();

  /// True when `name` has an entry, given or defaulted.
  bool has(const String& name) const { return m_map.count(name) != 0; }

  /// True when the entry of `name` is only a default.
  bool defaulted(const String& name) const {
    auto it = m_map.find(name);
    return it != m_map.end() && it->second.defaulted();
  }

  /// The value of `name` as exactly type T; code CONFIG_GET_ERROR when it
  /// has no entry or holds another type.
  template <typename T>
  T get(const String& name) const {
    try {
      return m_map[name].template as<T>();
    } catch (std::exception& e) {
      throw_get_error(name, e, __LINE__, __PRETTY_FUNCTION__);
    }
  }

  /// The value of `name`, or `default_value` when it has no entry.
  template <typename T>
  T get(const String& name, const T& default_value) const {
    auto it = m_map.find(name);
    if (it == m_map.end())
      return default_value;
    try {
      return it->second.template as<T>();
    } catch (std::exception& e) {
      throw_get_error(name, e, __LINE__, __PRETTY_FUNCTION__);
    }
  }

  /// Stores `value` under `name`, replacing any entry.
  void set(const String& name, const boost::any& value, bool defaulted = false);

  /// Makes `primary` mirror `secondary`; an existing pair is kept unless `overwrite`.
  void alias(const String& primary, const String& secondary, bool overwrite = false);

  /// Makes every aliased pair agree; an explicit value wins over a default.
  void sync_aliases();

  /// Writes "name=value" lines, given values only unless `include_default`.
  void print(std::ostream& out, bool include_default = false);

  /// Text form of one value; "invalid option type" for an unknown type.
  static String to_str(const boost::any& value);

private:
  [[noreturn]] static void throw_get_error(const String& name, const std::exception& e, int line,
                                           const char* func);

  bool m_need_alias_sync{false};
  boost::program_options::variables_map m_map;
  std::map<String, String> m_alias_map;
};

using PropertiesPtr = boost::intrusive_ptr<Properties>;

} // namespace Cindral
