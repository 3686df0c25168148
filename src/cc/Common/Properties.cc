/*
 * Turns option texts into typed values and keeps them in one map, fed by the command line, a
 * configuration file and direct calls to set. The validate overloads are called by the library
 * while it stores parsed options, and they convert through parse_number. Values stored earlier win
 * over later ones, so the command line must be parsed before load for it to take precedence. load,
 * set and alias raise a flag, and sync_aliases then reconciles the aliased pairs and clears it.
 * Library errors in parsing and loading are rethrown with this system's error codes.
 */
#include "Common/ProgramOptions.h"

#include "Common/Properties.h"

#include "Common/Error.h"
#include "Common/Exception.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <set>
#include <sys/stat.h>

namespace po = boost::program_options;

namespace {

/// The value of an integer option text leaves the 64-bit range.
class number_out_of_range : public po::invalid_option_value {
public:
  using po::invalid_option_value::invalid_option_value;
};

/// Converts one option text by the C library's rules with automatic base
/// and an optional k, m or g suffix. Integers read through strtoll, doubles
/// through strtod; an integer or a product leaving the 64-bit range throws
/// number_out_of_range.
template <typename T>
T parse_number(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  T result;
  // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  if constexpr (std::is_same_v<T, double>)
    result = strtod(start, &end);
  else
    result = strtoll(start, &end, 0);
  // No digits were read, as with an empty text or "k" alone.
  if (end == start)
    throw po::invalid_option_value(text);
  if constexpr (!std::is_same_v<T, double>) {
    if (errno == ERANGE)
      throw number_out_of_range(text);
  }
  int64_t unit = 1;
  // The suffix applies after the base is resolved: "0x10k" is 16 * 1000 = 16000, and "010" is 8.
  switch (*end) {
  case '\0':
    break;
  case 'k':
  case 'K':
    unit = 1000;
    break;
  case 'm':
  case 'M':
    unit = 1000000;
    break;
  case 'g':
  case 'G':
    unit = 1000000000;
    break;
  default:
    throw po::invalid_option_value(text + ": unknown suffix");
  }
  if constexpr (std::is_same_v<T, double>) {
    return result * unit;
  } else {
    int64_t product;
    // The check catches products that fit only before scaling: "10000000000g" would be 10^19,
    // above the 64-bit limit of about 9.22 * 10^18.
    if (__builtin_mul_overflow(result, unit, &product))
      throw number_out_of_range(text);
    return product;
  }
}

// Converts in 64 bits first and narrows only after the check, so "65k" is accepted as a uint16_t
// (65000) while "66k" and "-1" are rejected instead of wrapping. A number too large even for 64
// bits is caught and gets the same range message, whereas a malformed text keeps its own error.
template <typename T>
void validate_ranged(boost::any& v, const std::vector<std::string>& values, const char* range) {
  po::validators::check_first_occurrence(v);
  const std::string& s = po::validators::get_single_string(values);
  int64_t n = 0;
  bool in_range;
  try {
    n = parse_number<int64_t>(s);
    in_range = n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
  } catch (number_out_of_range&) {
    in_range = false;
  }
  if (!in_range)
    throw po::invalid_option_value(s + range);
  // The stored type must be exactly T, because reading the option back does not convert between
  // number types.
  v = boost::any(static_cast<T>(n));
}

} // namespace

namespace boost::program_options {

// The unnamed pointer only selects the type. The last parameter is int because the library passes
// a literal 0 there, which makes this a better match than its generic template taking a long.
void validate(boost::any& v, const std::vector<std::string>& values, int64_t*, int) {
  validators::check_first_occurrence(v);
  v = boost::any(parse_number<int64_t>(validators::get_single_string(values)));
}

void validate(boost::any& v, const std::vector<std::string>& values, double*, int) {
  validators::check_first_occurrence(v);
  v = boost::any(parse_number<double>(validators::get_single_string(values)));
}

void validate(boost::any& v, const std::vector<std::string>& values, int32_t*, int) {
  validate_ranged<int32_t>(v, values, ": number out of range of 32-bit integer");
}

void validate(boost::any& v, const std::vector<std::string>& values, uint16_t*, int) {
  validate_ranged<uint16_t>(v, values, ": number out of range of 16-bit integer");
}

} // namespace boost::program_options

namespace Cindral {

namespace {

void parse_arguments(const std::vector<String>& args, const PropertiesDesc& desc,
                     const PropertiesDesc* hidden, const PositionalDesc* positional,
                     bool allow_unregistered, po::variables_map& map) {
  try {
    // Visible and hidden options are merged for parsing only; the caller's descriptions stay
    // separate, so help printed from desc does not show the hidden ones.
    PropertiesDesc full;
    full.add(desc);
    if (hidden)
      full.add(*hidden);
    po::command_line_parser parser(args);
    parser.options(full);
    if (positional)
      parser.positional(*positional);
    // Unknown options are then tolerated but not stored, unlike in load, which keeps them as text.
    if (allow_unregistered)
      parser.allow_unregistered();
    // Also fills in defaults from the descriptions. A default can be replaced by a later store, a
    // given value cannot unless its option is composing.
    po::store(parser.run(), map);
  } catch (Exception&) {
    throw;
  } catch (std::exception& e) {
    CINDRAL_THROW(Error::CONFIG_BAD_ARGUMENT, e.what());
  }
}

} // namespace

void Properties::parse_args(int argc, char** argv, const PropertiesDesc& desc,
                            const PropertiesDesc* hidden, const PositionalDesc* positional,
                            bool allow_unregistered) {
  std::vector<String> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]);
  CINDRAL_TRY("parsing arguments",
              parse_arguments(args, desc, hidden, positional, allow_unregistered, m_map));
}

void Properties::parse_args(const std::vector<String>& args, const PropertiesDesc& desc,
                            const PropertiesDesc* hidden, const PositionalDesc* positional,
                            bool allow_unregistered) {
  CINDRAL_TRY("parsing arguments",
              parse_arguments(args, desc, hidden, positional, allow_unregistered, m_map));
}

void Properties::load(const String& fname, const PropertiesDesc& desc, bool allow_unregistered) {
  // Set before reading, so the aliases are still reconciled if the file fails after some entries
  // were stored.
  m_need_alias_sync = true;
  try {
    std::ifstream in(fname.c_str());
    if (!in)
      throw std::runtime_error(strerror(errno));
    // A directory opens, but reads as an empty file.
    struct stat st;
    if (::stat(fname.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw std::runtime_error(strerror(EISDIR));
    po::parsed_options parsed = po::parse_config_file(in, desc, allow_unregistered);
    po::store(parsed, m_map);
    // The library's store skips unregistered options, so they are added here by hand. They have no
    // declared type and stay Strings: an unknown "port = 38" can be read with get<String> but not
    // with get<int32_t>. An existing entry is kept, so the first of duplicate names wins.
    if (allow_unregistered) {
      for (const auto& option : parsed.options) {
        if (!option.unregistered || option.string_key.empty())
          continue;
        if (m_map.count(option.string_key) == 0 && !option.value.empty())
          static_cast<std::map<String, po::variable_value>&>(m_map)[option.string_key] =
              po::variable_value(boost::any(option.value.front()), false);
      }
    }
  } catch (std::exception& e) {
    CINDRAL_THROWF(Error::CONFIG_BAD_CFG_FILE, "%s: %s", fname.c_str(), e.what());
  }
}

// Call after the last parse or load: this is also where the library throws for a required option
// that has no value. That exception passes through unconverted.
void Properties::notify() {
  po::notify(m_map);
}

// The cast reaches the base map's inserting operator[], since the one in variables_map only looks
// up. The value must hold the exact type that get will ask for: a String, for example, not a
// string literal.
void Properties::set(const String& name, const boost::any& value, bool defaulted) {
  static_cast<std::map<String, po::variable_value>&>(m_map)[name] =
      po::variable_value(value, defaulted);
  m_need_alias_sync = true;
}

// Pairs are keyed by primary, so each primary has one secondary, though several primaries may name
// the same one.
void Properties::alias(const String& primary, const String& secondary, bool overwrite) {
  if (overwrite)
    m_alias_map[primary] = secondary;
  else
    m_alias_map.insert({primary, secondary});
  m_need_alias_sync = true;
}

void Properties::sync_aliases() {
  if (!m_need_alias_sync)
    return;
  auto& entries = static_cast<std::map<String, po::variable_value>&>(m_map);
  // A missing side gets a copy of the other, including its default mark. When both exist, a given
  // primary wins even over a given secondary; a secondary given as 7 replaces a primary that is
  // only a default; two defaults are left as they are.
  for (const auto& [primary, secondary] : m_alias_map) {
    auto p = entries.find(primary);
    auto s = entries.find(secondary);
    bool has_p = p != entries.end();
    bool has_s = s != entries.end();
    if (!has_p && has_s)
      entries[primary] = s->second;
    else if (has_p && !has_s)
      entries[secondary] = p->second;
    else if (has_p && has_s) {
      if (!p->second.defaulted())
        s->second = p->second;
      else if (!s->second.defaulted())
        p->second = s->second;
    }
  }
  m_need_alias_sync = false;
}

// Lines come out in name order, as the map is sorted.
void Properties::print(std::ostream& out, bool include_default) {
  for (const auto& [name, entry] : m_map) {
    if (entry.defaulted() && !include_default)
      continue;
    out << name << '=' << to_str(entry.value());
    if (entry.defaulted())
      out << " (default)";
    out << std::endl;
  }
}

// Matches the held type exactly, with no conversion, so a new option type needs its own branch
// here. "%g" keeps six significant digits: 1234567.0 prints as 1.23457e+06.
String Properties::to_str(const boost::any& v) {
  const std::type_info& type = v.type();
  if (type == typeid(String))
    return boost::any_cast<String>(v);
  if (type == typeid(uint16_t))
    return format("%u", static_cast<unsigned>(boost::any_cast<uint16_t>(v)));
  if (type == typeid(int32_t))
    return format("%d", boost::any_cast<int32_t>(v));
  if (type == typeid(int64_t))
    return format("%lld", static_cast<long long>(boost::any_cast<int64_t>(v)));
  if (type == typeid(double))
    return format("%g", boost::any_cast<double>(v));
  if (type == typeid(bool))
    return boost::any_cast<bool>(v) ? "true" : "false";
  if (type == typeid(Strings))
    return format_list(boost::any_cast<const Strings&>(v), ", ");
  if (type == typeid(Int64s))
    return format_list(boost::any_cast<const Int64s&>(v), ", ");
  if (type == typeid(Doubles))
    return format_list(boost::any_cast<const Doubles&>(v), ", ");
  return "invalid option type";
}

// Both get templates end here on failure. A name without an entry yields an empty value whose cast
// fails, so it is reported as a bad cast, just like a wrong type.
void Properties::throw_get_error(const String& name, const std::exception& e, int line,
                                 const char* func) {
  throw Exception(Error::CONFIG_GET_ERROR,
                  format("getting value of '%s': %s", name.c_str(), e.what()), line, func,
                  __FILE__);
}

} // namespace Cindral
