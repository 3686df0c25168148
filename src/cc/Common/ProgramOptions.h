/// Program-options library with this system's numeric conversions.
///
/// The library converts option text through an unqualified call to
/// `validate`, bound where its templates are defined. Overloads declared
/// after its headers are silently ignored, so this header declares ours first
/// and must be the only way program_options is included in this tree.
#pragma once

#ifdef BOOST_VALUE_SEMANTIC_HPP_VP_2004_02_24
#error "Common/ProgramOptions.h must be included before any boost/program_options header"
#endif

#include <boost/any.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace boost::program_options {

/// Text to `int64_t`: automatic base (0x hexadecimal, leading 0 octal) and
/// an optional k, m or g suffix (times 1000, 1000000, 1000000000).
void validate(boost::any& v, const std::vector<std::string>& values, int64_t*, int);

/// Text to `double`, with the same suffixes.
void validate(boost::any& v, const std::vector<std::string>& values, double*, int);

/// Text to `int32_t` through the 64-bit conversion, range-checked.
void validate(boost::any& v, const std::vector<std::string>& values, int32_t*, int);

/// Text to `uint16_t` through the 64-bit conversion, range-checked.
void validate(boost::any& v, const std::vector<std::string>& values, uint16_t*, int);

} // namespace boost::program_options

#include <boost/program_options.hpp>
