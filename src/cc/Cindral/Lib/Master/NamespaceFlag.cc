/*
 * Builds the text by testing bits in ascending order, so 5 gives CREATE_INTERMEDIATE|IF_NOT_EXISTS
 * however the caller combined the flags.
 */
#include "Cindral/Lib/Master/NamespaceFlag.h"

namespace Cindral::Lib::Master::NamespaceFlag {

String to_str(int flags) {
  String str;
  auto add = [&str](const char* name) {
    if (!str.empty())
      str += "|";
    str += name;
  };
  if (flags & CREATE_INTERMEDIATE)
    add("CREATE_INTERMEDIATE");
  if (flags & IF_EXISTS)
    add("IF_EXISTS");
  if (flags & IF_NOT_EXISTS)
    add("IF_NOT_EXISTS");
  return str;
}

} // namespace Cindral::Lib::Master::NamespaceFlag
