#pragma once

// Reads the symbol tables of object modules and libraries with nm, so that a test can check
// that each object module leaves undefined exactly the symbols it is meant to: those of the
// foundation library, of the C and C++ runtime, and of the outside pieces a linking program
// supplies. The paths come from the manifest written by cindral_object_symbol_manifest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cindral::Testing {

/// Which runtime libraries may supply a module's undefined symbols.
enum class Runtime { None, CLibrary, CxxRuntime };

/// What an object module may leave undefined.
struct ObjectModuleRule {
  /// Object module (CMake target) name.
  std::string module;

  /// Whether the foundation library may supply symbols.
  bool foundation;

  /// Which runtime libraries may supply symbols.
  Runtime runtime;

  /// Patterns of the outside pieces' symbols, which the linking program supplies.
  std::vector<std::string> outside;

  /// Symbols the module must reference rather than define (outside pieces, system calls).
  std::vector<std::string> required;
};

/// Module or library name to the files named for it in the manifest.
using ObjectManifest = std::map<std::string, std::vector<std::string>>;

inline ObjectManifest read_object_manifest(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  ObjectManifest manifest;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, file;
    fields >> name;
    while (fields >> file)
      manifest[name].push_back(file);
  }
  return manifest;
}

/// Runs nm with @p options on @p file and returns each listed symbol's type letter and its
/// demangled name, without a symbol version.
inline std::vector<std::pair<char, std::string>>
nm_symbols(const std::string& nm, const std::string& options, const std::string& file) {
  std::string command = nm + " " + options + " '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot run " + command);
  // "<address> <type> <name>", or "<blanks> <type> <name>" for an undefined symbol; archive
  // member headers ("member.o:") and blank lines carry no symbol.
  std::vector<std::pair<char, std::string>> symbols;
  std::string line;
  char chunk[4096];
  while (fgets(chunk, sizeof chunk, pipe)) {
    line += chunk;
    if (line.back() != '\n')
      continue;
    line.pop_back();
    size_t pos = line.find_first_not_of("0123456789abcdefABCDEF");
    size_t type = line.find_first_not_of(' ', pos);
    if (pos != std::string::npos && line[pos] == ' ' && type != std::string::npos &&
        type + 2 < line.size() && line[type + 1] == ' ') {
      std::string name = line.substr(type + 2);
      size_t at = name.find('@');
      if (at != std::string::npos)
        name.erase(at);
      symbols.emplace_back(line[type], name);
    }
    line.clear();
  }
  if (pclose(pipe) != 0)
    throw std::runtime_error("failed: " + command);
  return symbols;
}

inline std::vector<std::string> undefined_symbols(const std::string& nm, const std::string& file) {
  std::vector<std::string> names;
  for (auto& [type, name] : nm_symbols(nm, "-C -u", file))
    names.push_back(name);
  return names;
}

inline std::set<std::string> defined_symbols(const std::string& nm, const std::string& options,
                                             const std::string& file) {
  std::set<std::string> names;
  for (auto& [type, name] : nm_symbols(nm, "-C --defined-only " + options, file))
    names.insert(name);
  return names;
}

/// Symbols the compiler's instrumentation adds (sanitizers, stack protector, PIC helpers).
inline bool is_toolchain_symbol(const std::string& name) {
  static const std::regex pattern("^(__(asan|ubsan|sanitizer|lsan|tsan)_.*|__stack_chk_fail|"
                                  "_GLOBAL_OFFSET_TABLE_|__dso_handle|__tls_get_addr)$");
  return std::regex_match(name, pattern);
}

/// Checks the undefined symbols of the module that @p rule names; returns one line per problem.
class ObjectSymbolChecker {
public:
  ObjectSymbolChecker(std::string nm, const ObjectManifest& manifest)
      : m_nm(std::move(nm)), m_manifest(manifest) {
    m_foundation = defined_in("Common", "");
    m_c_library = defined_in("libc.so.6", "-D");
    m_cxx_runtime = m_c_library;
    for (const char* library : {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"}) {
      std::set<std::string> names = defined_in(library, "-D");
      m_cxx_runtime.insert(names.begin(), names.end());
    }
  }

  /// Undefined symbols of the module's object files, toolchain symbols left out.
  std::vector<std::string> undefined(const std::string& module) const {
    std::vector<std::string> names;
    for (const std::string& file : files(module))
      for (std::string& name : undefined_symbols(m_nm, file))
        if (!is_toolchain_symbol(name))
          names.push_back(std::move(name));
    return names;
  }

  std::vector<std::string> check(const ObjectModuleRule& rule) const {
    std::vector<std::string> problems;
    std::vector<std::regex> outside;
    for (const std::string& pattern : rule.outside)
      outside.emplace_back(pattern);
    std::vector<std::string> names = undefined(rule.module);
    for (const std::string& name : names) {
      bool intended = false;
      for (const std::regex& pattern : outside)
        intended = intended || std::regex_match(name, pattern);
      intended = intended || (rule.foundation && m_foundation.count(name));
      intended = intended || (rule.runtime == Runtime::CLibrary && m_c_library.count(name));
      intended = intended || (rule.runtime == Runtime::CxxRuntime && m_cxx_runtime.count(name));
      if (!intended)
        problems.push_back("unexpected undefined symbol: " + name);
    }
    for (const std::string& name : rule.required)
      if (std::find(names.begin(), names.end(), name) == names.end())
        problems.push_back("expected undefined symbol missing: " + name);
    return problems;
  }

private:
  const std::vector<std::string>& files(const std::string& name) const {
    auto it = m_manifest.find(name);
    if (it == m_manifest.end() || it->second.empty())
      throw std::runtime_error("no file for " + name + " in the manifest");
    return it->second;
  }

  std::set<std::string> defined_in(const std::string& name, const std::string& options) const {
    std::set<std::string> names;
    for (const std::string& file : files(name)) {
      std::set<std::string> found = defined_symbols(m_nm, options, file);
      names.insert(found.begin(), found.end());
    }
    return names;
  }

  std::string m_nm;
  ObjectManifest m_manifest;
  std::set<std::string> m_foundation;
  std::set<std::string> m_c_library;
  std::set<std::string> m_cxx_runtime;
};

/// Checks each module that @p rules name, with the nm program and the manifest that the build
/// hands the test (CINDRAL_NM, CINDRAL_OBJECT_MANIFEST); every problem fails the running test.
inline void expect_intended_undefined_symbols(std::span<const ObjectModuleRule> rules) {
  ObjectSymbolChecker checker(CINDRAL_NM, read_object_manifest(CINDRAL_OBJECT_MANIFEST));
  for (const ObjectModuleRule& rule : rules) {
    SCOPED_TRACE(rule.module);
    for (const std::string& problem : checker.check(rule))
      ADD_FAILURE() << problem;
  }
}

} // namespace Cindral::Testing
