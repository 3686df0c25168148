/*
 * Pins the error codes, their texts and the HTML page generated from them against one hand-written
 * table. The lookup test asks for the text of each table entry, the prefix test ties the high bits
 * of a code to the component its text starts with, and the page test walks the rows and the table
 * side by side. Codes missing from the table and a sample of named constants are checked against
 * literals instead. The table's order matters only for the page, and its size is asserted both for
 * the table and for the rows, so a new code means touching the table and both counts.
 */
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

// One expected pairing of a numeric code and its text. The codes are written as plain numbers
// rather than named constants, so renumbering a constant cannot silently change the expectation
// along with it.
struct Entry {
  int code;
  // The full text, compared character for character. Even the trailing space in the entry for
  // 0x30018 counts.
  const char* text;
};

// Every entry of the error table, in table order.
const Entry expected_table[] = {
    {-3, "But that's unpossible!"},
    {-2, "External error"},
    {-1, "CINDRAL failed expectation"},
    {0, "CINDRAL ok"},
    {1, "CINDRAL protocol error"},
    {2, "CINDRAL request truncated"},
    {3, "CINDRAL response truncated"},
    {4, "CINDRAL request timeout"},
    {5, "CINDRAL local i/o error"},
    {6, "CINDRAL bad root location"},
    {7, "CINDRAL bad schema"},
    {8, "CINDRAL invalid metadata"},
    {9, "CINDRAL bad key"},
    {10, "CINDRAL metadata not found"},
    {11, "CINDRAL CDQL parse error"},
    {12, "CINDRAL file not found"},
    {13, "CINDRAL block compressor unsupported type"},
    {14, "CINDRAL block compressor invalid arg"},
    {15, "CINDRAL block compressor block truncated"},
    {16, "CINDRAL block compressor bad block header"},
    {17, "CINDRAL block compressor bad magic string"},
    {18, "CINDRAL block compressor block checksum mismatch"},
    {19, "CINDRAL block compressor deflate error"},
    {20, "CINDRAL block compressor inflate error"},
    {21, "CINDRAL block compressor initialization error"},
    {22, "CINDRAL table does not exist"},
    {26, "CINDRAL command parse error"},
    {27, "CINDRAL Master connect error"},
    {28, "CINDRAL Sorvane client connect error"},
    {24, "CINDRAL too many columns"},
    {25, "CINDRAL bad domain name"},
    {23, "CINDRAL malformed request"},
    {29, "CINDRAL bad memory allocation"},
    {30, "CINDRAL bad scan specification"},
    {31, "CINDRAL not implemented"},
    {32, "CINDRAL version mismatch"},
    {33, "CINDRAL cancelled"},
    {34, "CINDRAL schema parse error"},
    {35, "CINDRAL syntax error"},
    {36, "CINDRAL double unget"},
    {37, "CINDRAL empty bloom filter"},
    {38, "CINDRAL bloom filter checksum mismatch"},
    {39, "CINDRAL name already in use"},
    {40, "CINDRAL namespace does not exist"},
    {41, "CINDRAL bad namespace"},
    {42, "CINDRAL namespace exists"},
    {43, "CINDRAL no response"},
    {44, "CINDRAL not allowed"},
    {45, "CINDRAL induced failure"},
    {46, "CINDRAL server shutting down"},
    {47, "CINDRAL location unassigned"},
    {48, "CINDRAL cell already exists"},
    {49, "CINDRAL checksum mismatch"},
    {50, "CINDRAL closed"},
    {51, "CINDRAL RangeServer not found"},
    {52, "CINDRAL connection not initialized"},
    {53, "CINDRAL duplicate range"},
    {54, "CINDRAL invalid pseudo-table name"},
    {55, "CINDRAL bad format"},
    {56, "CINDRAL invalid argument"},
    {57, "CINDRAL invalid operation"},
    {58, "CINDRAL unsupported operation"},
    {59, "CINDRAL column family not found"},
    {60, "CINDRAL nothing to do"},
    {61, "CINDRAL incompatible options"},
    {62, "CINDRAL bad value"},
    {63, "CINDRAL schema generation mismatch"},
    {64, "CINDRAL invalid method identifier"},
    {65, "CINDRAL server not ready"},
    {1001, "CONFIG bad argument(s)"},
    {1002, "CONFIG bad cfg file"},
    {1003, "CONFIG failed to get config value"},
    {1004, "CONFIG bad config value"},
    {0x10001, "COMM not connected"},
    {0x10002, "COMM broken connection"},
    {0x10003, "COMM connect error"},
    {0x10004, "COMM already connected"},
    {0x10006, "COMM send error"},
    {0x10007, "COMM receive error"},
    {0x10008, "COMM poll error"},
    {0x10009, "COMM conflicting address"},
    {0x1000A, "COMM socket error"},
    {0x1000B, "COMM bind error"},
    {0x1000C, "COMM listen error"},
    {0x1000D, "COMM header checksum mismatch"},
    {0x1000E, "COMM payload checksum mismatch"},
    {0x1000F, "COMM bad header"},
    {0x10010, "COMM invalid proxy"},
    {0x20001, "FS BROKER bad file handle"},
    {0x20002, "FS BROKER i/o error"},
    {0x20003, "FS BROKER file not found"},
    {0x20004, "FS BROKER bad filename"},
    {0x20005, "FS BROKER permission denied"},
    {0x20006, "FS BROKER invalid argument"},
    {0x20007, "FS BROKER invalid config value"},
    {0x20008, "FS BROKER end of file"},
    {0x30001, "SORVANE i/o error"},
    {0x30002, "SORVANE create failed"},
    {0x30003, "SORVANE file not found"},
    {0x30004, "SORVANE attribute not found"},
    {0x30005, "SORVANE delete error"},
    {0x30006, "SORVANE bad pathname"},
    {0x30007, "SORVANE permission denied"},
    {0x30008, "SORVANE expired session"},
    {0x30009, "SORVANE file exists"},
    {0x3000A, "SORVANE is directory"},
    {0x3000B, "SORVANE invalid handle"},
    {0x3000C, "SORVANE request cancelled"},
    {0x3000D, "SORVANE mode restriction"},
    {0x3000E, "SORVANE already locked"},
    {0x3000F, "SORVANE lock conflict"},
    {0x30010, "SORVANE not locked"},
    {0x30011, "SORVANE bad attribute"},
    {0x30012, "SORVANE Berkeley DB error"},
    {0x30013, "SORVANE directory not empty"},
    {0x30014, "SORVANE Berkeley DB deadlock"},
    {0x30015, "SORVANE Berkeley DB replication handle dead"},
    {0x30016, "SORVANE file open"},
    {0x30017, "SORVANE CLI parse error"},
    {0x30018, "SORVANE unable to create session "},
    {0x30019, "SORVANE not master location"},
    {0x3001A, "SORVANE State DB error"},
    {0x3001B, "SORVANE State DB deadlock"},
    {0x3001C, "SORVANE State DB bad key"},
    {0x3001D, "SORVANE State DB bad value"},
    {0x3001E, "SORVANE State DB attempt to access/delete previously deleted state"},
    {0x3001F, "SORVANE State DB event exists"},
    {0x30020, "SORVANE State DB event does not exist"},
    {0x30021, "SORVANE State DB event attr not found"},
    {0x30022, "SORVANE State DB session exists"},
    {0x30023, "SORVANE State DB session does not exist"},
    {0x30024, "SORVANE State DB session attr not found"},
    {0x30025, "SORVANE State DB handle exists"},
    {0x30026, "SORVANE State DB handle does not exist"},
    {0x30027, "SORVANE State DB handle attr not found"},
    {0x30028, "SORVANE State DB node exists"},
    {0x30029, "SORVANE State DB node does not exist"},
    {0x3002A, "SORVANE State DB node attr not found"},
    {0x30030, "SORVANE client/server protocol version mismatch"},
    {0x40001, "MASTER table exists"},
    {0x40002, "MASTER bad schema"},
    {0x40003, "MASTER not running"},
    {0x40004, "MASTER no range servers"},
    {0x40005, "MASTER file not locked"},
    {0x40006, "MASTER range server with same location already registered"},
    {0x40007, "MASTER bad column family"},
    {0x40008, "Master schema generation mismatch"},
    {0x40009, "MASTER location already assigned"},
    {0x4000A, "MASTER location invalid"},
    {0x4000B, "MASTER operation in progress"},
    {0x4000C, "MASTER RangeServer in recovery"},
    {0x4000D, "MASTER balance operation prevented"},
    {0x50001, "RANGE SERVER generation mismatch"},
    {0x50002, "RANGE SERVER range already loaded"},
    {0x50003, "RANGE SERVER range mismatch"},
    {0x50004, "RANGE SERVER non-existent range"},
    {0x50005, "RANGE SERVER out of range"},
    {0x50006, "RANGE SERVER range not found"},
    {0x50007, "RANGE SERVER invalid scanner id"},
    {0x50008, "RANGE SERVER schema parse error"},
    {0x50009, "RANGE SERVER invalid column family id"},
    {0x5000A, "RANGE SERVER invalid column family"},
    {0x5000B, "RANGE SERVER truncated commit log"},
    {0x5000C, "RANGE SERVER no metadata for range"},
    {0x5000D, "RANGE SERVER shutting down"},
    {0x5000E, "RANGE SERVER corrupt commit log"},
    {0x5000F, "RANGE SERVER unavailable"},
    {0x50010, "RANGE SERVER supplied revision is not strictly increasing"},
    {0x50011, "RANGE SERVER row overflow"},
    {0x50012, "RANGE SERVER table not found"},
    {0x50013, "RANGE SERVER bad scan specification"},
    {0x50014, "RANGE SERVER clock skew detected"},
    {0x50015, "RANGE SERVER bad CellStore filename"},
    {0x50016, "RANGE SERVER corrupt CellStore"},
    {0x50017, "RANGE SERVER table dropped"},
    {0x50018, "RANGE SERVER unexpected table ID"},
    {0x50019, "RANGE SERVER range busy"},
    {0x5001A, "RANGE SERVER bad cell interval"},
    {0x5001B, "RANGE SERVER short cellstore read"},
    {0x5001C, "RANGE SERVER range no longer active"},
    {0x5001D, "RANGE SERVER fragment already processed"},
    {0x5001E, "RANGE SERVER recovery plan generation mismatch"},
    {0x5001F, "RANGE SERVER phantom range map not found"},
    {0x50020, "RANGE SERVER ranges already live"},
    {0x50021, "RANGE SERVER range not yet acknowledged"},
    {0x50022, "RANGE SERVER server in readonly mode"},
    {0x50023, "RANGE SERVER range not yet relinquished"},
    {0x60001, "CDQL bad load file format"},
    {0x60002, "CDQL bad command"},
    {0x70001, "METALOG version mismatch"},
    {0x70002, "METALOG bad range server metalog header"},
    {0x70003, "METALOG bad metalog header"},
    {0x70004, "METALOG entry truncated"},
    {0x70005, "METALOG checksum mismatch"},
    {0x70006, "METALOG bad entry type"},
    {0x70007, "METALOG entry out of order"},
    {0x70008, "METALOG missing RECOVER entity"},
    {0x70009, "METALOG backup file mismatch"},
    {0x7000A, "METALOG read error"},
    {0x80001, "SERIALIZATION input buffer overrun"},
    {0x80002, "SERIALIZATION bad vint encoding"},
    {0x80003, "SERIALIZATION bad vstr encoding"},
    {0x80004, "SERIALIZATION version mismatch"},
    {0x90001, "THRIFT BROKER bad scanner id"},
    {0x90002, "THRIFT BROKER bad mutator id"},
    {0x90003, "THRIFT BROKER bad namespace id"},
    {0x90004, "THRIFT BROKER bad future id"},
};

// Must match the start of the page byte for byte, including the newlines and the spelling in the
// column heading. Its length is also used to find where the rows begin.
const char* const html_header =
    "<table border=\"1\" cellpadding=\"4\" cellspacing=\"1\" style=\"width: 720px; \">\n"
    "<thead><tr><th scope=\"col\">Code<br />(hexidecimal)</th>\n"
    "<th scope=\"col\">Code<br />(decimal)</th>\n"
    "<th scope=\"col\">Description</th></tr></thead><tbody>\n";

// Collects the generated page in memory so that the tests can search and slice it as a string.
// Each call generates a new page.
std::string html() {
  std::ostringstream out;
  Error::generate_html_error_code_documentation(out);
  return out.str();
}

} // namespace

// Looks up each code and compares characters, not pointers. The checks do not stop at the first
// mismatch, so one run reports each wrong text together with its code in decimal.
TEST(ErrorTest, EveryCodeHasItsText) {
  // Guards against an entry being dropped from or added to the expected table unnoticed. The loop
  // alone would still pass if an entry were deleted, since it visits only what is listed.
  ASSERT_EQ(207u, std::size(expected_table));
  for (const Entry& e : expected_table)
    EXPECT_STREQ(e.text, Error::get_text(e.code)) << "code " << e.code;
}

// A code without an entry yields a fixed fallback text rather than null, so callers can print the
// result for an arbitrary number.
TEST(ErrorTest, UnknownCodesAreNotRegistered) {
  // The values sit in gaps and just past the edges of the ranges: 0x10005 lies between 0x10004 and
  // 0x10006, 66 follows 65, 1000 precedes 1001, and -4 is below the lowest entry. 0x3002B and
  // 0x3002F are the two ends of the hole between 0x3002A and 0x30030. 0x90005 follows the last
  // entry, and 0x7fffffff is the largest 32-bit int.
  for (int code : {0x10005, 1000, 66, -4, 0x3002B, 0x3002F, 0x90005, 0x7fffffff})
    EXPECT_STREQ("ERROR NOT REGISTERED", Error::get_text(code)) << "code " << code;
}

TEST(ErrorTest, TextsBeginWithTheirComponent) {
  // Indexed by the code shifted right by 16 bits, so the order here is the numbering of the
  // components: 0 for CINDRAL up to 9 for THRIFT BROKER. The trailing spaces make the prefix end
  // at a word boundary.
  const char* components[] = {"CINDRAL ",       "COMM ",         "FS BROKER ", "SORVANE ",
                              "MASTER ",        "RANGE SERVER ", "CDQL ",      "METALOG ",
                              "SERIALIZATION ", "THRIFT BROKER "};
  for (const Entry& e : expected_table) {
    // These texts carry no standard prefix: -3 and -2 have free wording, and 0x40008 starts with
    // "Master" in mixed case, which the case-sensitive comparison below would reject.
    if (e.code == -3 || e.code == -2 || e.code == 0x40008)
      continue;
    // For example, 0x50012 >> 16 is 5, which selects "RANGE SERVER ". Two groups need handling
    // before the shift. Codes 1001 to 1004 would shift to 0 and be taken for CINDRAL, though their
    // texts start with "CONFIG ". The remaining negative code, -1, would typically shift to -1 and
    // index before the array, so it is sent to entry 0 explicitly. A new component at 0xA0000
    // would need an eleventh array element, or the index would run past the end.
    const char* prefix = e.code >= 1001 && e.code <= 1004 ? "CONFIG "
                         : e.code < 0                     ? components[0]
                                                          : components[e.code >> 16];
    // Compares only as many characters as the prefix has, so the rest of the text is left to the
    // lookup test.
    EXPECT_EQ(0, strncmp(prefix, e.text, strlen(prefix))) << e.text;
  }
}

// Ties a sample of the constants to their numbers. The table test cannot notice a renamed or
// swapped constant, because it works on numbers alone. The sample takes in both ends of several
// ranges, such as 0x20001 and 0x20008, where an inserted or removed enumerator would show up as a
// shift.
TEST(ErrorTest, NamedCodes) {
  EXPECT_EQ(-2, Error::EXTERNAL);
  EXPECT_EQ(-1, Error::FAILED_EXPECTATION);
  EXPECT_EQ(0, Error::OK);
  EXPECT_EQ(1, Error::PROTOCOL_ERROR);
  EXPECT_EQ(4, Error::REQUEST_TIMEOUT);
  EXPECT_EQ(12, Error::FILE_NOT_FOUND);
  EXPECT_EQ(25, Error::BAD_DOMAIN_NAME);
  EXPECT_EQ(29, Error::BAD_MEMORY_ALLOCATION);
  EXPECT_EQ(31, Error::NOT_IMPLEMENTED);
  EXPECT_EQ(45, Error::INDUCED_FAILURE);
  EXPECT_EQ(64, Error::INVALID_METHOD_IDENTIFIER);
  EXPECT_EQ(1001, Error::CONFIG_BAD_ARGUMENT);
  EXPECT_EQ(1004, Error::CONFIG_BAD_VALUE);
  EXPECT_EQ(0x10001, Error::COMM_NOT_CONNECTED);
  EXPECT_EQ(0x10006, Error::COMM_SEND_ERROR);
  EXPECT_EQ(0x10010, Error::COMM_INVALID_PROXY);
  EXPECT_EQ(0x20001, Error::FSBROKER_BAD_FILE_HANDLE);
  EXPECT_EQ(0x20008, Error::FSBROKER_EOF);
  EXPECT_EQ(0x80001, Error::SERIALIZATION_INPUT_OVERRUN);
  EXPECT_EQ(0x80004, Error::SERIALIZATION_VERSION_MISMATCH);
}

// Reads the page back row by row and requires it to be exactly header, rows and footer, with
// nothing in between. The rows must follow the order of the expected table, which is not numeric
// throughout: 22 is followed by 26, 27, 28, 24, 25, 23 and then 29.
TEST(ErrorTest, HtmlHasOneRowPerEntryInTableOrder) {
  std::string out = html();
  // Position 0 means the page starts with the header; a header found later, or not at all, fails.
  // The test stops here on failure because the slicing below assumes the header's length can be
  // skipped.
  ASSERT_EQ(0u, out.find(html_header));
  const std::string footer = "</tbody></table>\n";
  // Sizes are unsigned, so on a page shorter than the footer the subtraction below would wrap to a
  // huge offset and substr would throw.
  ASSERT_GE(out.size(), footer.size());
  EXPECT_EQ(footer, out.substr(out.size() - footer.size()));

  // Group 1 is the hexadecimal code in lower case and may be absent, group 2 is the decimal code
  // with an optional minus sign, and group 3 is the text up to the next tag. The newlines are part
  // of the pattern, so the layout of a row is checked as well.
  std::regex row("<tr><td style=\"text-align: right; \"><code>(0x[0-9a-f]+)?</code></td>\n"
                 "<td style=\"text-align: right; \"><code>(-?[0-9]+)</code></td>\n"
                 "<td>([^<]*)</td></tr>\n");
  // What remains once header and footer are cut off. It has to be a named variable that outlives
  // the loop, because the regex iterator and its matches refer to its characters.
  std::string body =
      out.substr(strlen(html_header), out.size() - strlen(html_header) - footer.size());
  size_t i = 0;
  // The iterator searches for the next match and skips whatever does not fit, so a malformed row
  // would go unseen without the position check in the loop.
  auto it = std::sregex_iterator(body.begin(), body.end(), row);
  // Number of characters of the body covered by the matches so far, which is also where the next
  // row must begin.
  size_t consumed = 0;
  for (; it != std::sregex_iterator(); ++it, ++i) {
    const std::smatch& m = *it;
    // Each row must start exactly where the previous one ended. If a stray line stood between two
    // rows, the match position would be larger than the consumed count.
    ASSERT_EQ(consumed, static_cast<size_t>(m.position(0))) << "text between rows";
    consumed += m.length(0);
    // Stops before the table is read past its end when the page has more rows than expected.
    ASSERT_LT(i, std::size(expected_table));
    const Entry& e = expected_table[i];
    EXPECT_EQ(std::to_string(e.code), m[2].str());
    EXPECT_EQ(e.text, m[3].str());
    // Negative codes leave the hexadecimal cell empty. The group then takes no part in the match,
    // which differs from matching an empty string, so the flag is tested instead of the text.
    if (e.code < 0) {
      EXPECT_FALSE(m[1].matched) << e.code;
    } else {
      std::ostringstream hex;
      // The prefix is written by hand because the stream's own showbase flag would print zero
      // without it, while the row for code 0 needs "0x0". Letters come out in lower case: 0x1000A
      // gives "0x1000a".
      hex << "0x" << std::hex << e.code;
      EXPECT_EQ(hex.str(), m[1].str());
    }
  }
  // Catches a page that ends early, which the loop would accept since it checks only the rows it
  // finds.
  EXPECT_EQ(207u, i);
  // Catches leftover text after the last matching row, for which there is no further match to
  // expose the gap.
  EXPECT_EQ(body.size(), consumed);
}

// Spells out complete rows literally, so a mistake shared by the pattern and the table walk would
// still be noticed. The samples are a negative code with its empty hexadecimal cell, and 0x10001,
// whose decimal form is 65536 + 1 = 65537.
TEST(ErrorTest, HtmlSampleRows) {
  std::string out = html();
  EXPECT_NE(std::string::npos, out.find("<tr><td style=\"text-align: right; \"><code></code></td>\n"
                                        "<td style=\"text-align: right; \"><code>-3</code></td>\n"
                                        "<td>But that's unpossible!</td></tr>\n"));
  EXPECT_NE(std::string::npos,
            out.find("<tr><td style=\"text-align: right; \"><code>0x10001</code></td>\n"
                     "<td style=\"text-align: right; \"><code>65537</code></td>\n"
                     "<td>COMM not connected</td></tr>\n"));
  // Shows the lower-case digit for the code that the table writes as 0x3000A.
  EXPECT_NE(std::string::npos, out.find("<code>0x3000a</code>"));
}
