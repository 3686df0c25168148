#pragma once

#include "Common/String.h"

namespace Cindral::Lib::Master::NamespaceFlag {

/// Flags of namespace operations, bits of an int.
enum { CREATE_INTERMEDIATE = 0x0001, IF_EXISTS = 0x0002, IF_NOT_EXISTS = 0x0004 };

/// Names of the flags set in @p flags, joined with "|"; empty when none is set. Other bits are
/// ignored.
String to_str(int flags);

} // namespace Cindral::Lib::Master::NamespaceFlag
