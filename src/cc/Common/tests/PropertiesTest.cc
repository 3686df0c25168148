/*
 * Exercises how option values get into a Properties object and how they come out again: argument
 * vectors, configuration files, defaults and aliases on one side, typed reads and printed text on
 * the other. A test usually builds a fresh Properties, fills it through parse_args, load or set,
 * and reads it back with get, has and defaulted or through entry_text. The option set comes from
 * make_desc, and one description serves many parses within a test, so parsing must leave it
 * usable. Failure tests look at the error code and the message as well as the throw.
 */
#include "Common/ProgramOptions.h"

#include "Common/Properties.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <unistd.h>

using namespace Cindral;
using namespace Cindral::Property;

namespace {

/// The options every case below parses against.
PropertiesDesc make_desc() {
  // The tests read i16() options back as uint16_t, so n16 and port take 0 to 65535 and refuse -1.
  // The options with a default are present after a parse that does not mention them; the others
  // are absent.
  PropertiesDesc desc;
  desc.add_options()("n32", i32())("n16", i16())("n64", i64())("real", f64())("name", str())(
      "hosts", strs())("flag", boo())("port", i16()->default_value(15863))(
      "workers", i32()->default_value(20))("level", str()->default_value("info"))(
      "Comm.UsePoll", boo()->default_value(false))("Comm.DispatchDelay", i32());
  return desc;
}

/// The printed form of one entry ("name=value", " (default)" when defaulted).
String entry_text(Properties& props, const String& name) {
  // Going through print lets a caller compare a value without knowing the C++ type it is stored
  // as.
  std::ostringstream out;
  props.print(out, true);
  std::istringstream lines(out.str());
  // Matching the name together with its equals sign at the start of the line stops "name" from
  // matching a longer name that begins the same way. The " (default)" suffix stays in the result,
  // so an expected text without it also proves that the value was given.
  for (String line; std::getline(lines, line);)
    if (line.rfind(name + "=", 0) == 0)
      return line.substr(name.size() + 1);
  // Differs from the empty string, which is what a present entry with an empty value yields.
  return "<none>";
}

/// The message of the innermost exception of a chain.
String innermost(const Exception& e) {
  // Follows prev until it is null. An exception without a cause yields its own message.
  const Exception* p = &e;
  while (p->prev)
    p = p->prev;
  return p->what();
}

} // namespace

// The expected value is rendered by to_str and compared with the printed entry, so "10k" passes
// when both sides read "10000".
TEST(PropertiesTest, NumericConversionsThroughParsedArguments) {
  struct Case {
    const char* option;
    const char* text;
    boost::any expected;
  };
  // Suffixes scale by powers of ten, not of two: k is 1000, M a million, g a billion. Integers
  // take a 0x prefix as hexadecimal and a leading 0 as octal, so "010" is 8 for n32 but 10 for
  // real. The large values sit close to a limit: 2g is 2000000000, below the 32-bit maximum of
  // 2147483647.
  const Case cases[] = {
      {"n32", "10k", int32_t(10000)},
      {"n32", "0x10", int32_t(16)},
      {"n32", "010", int32_t(8)},
      {"n32", "10kb", int32_t(10000)},
      {"n32", "2M", int32_t(2000000)},
      {"n32", "-2147483648", int32_t(INT32_MIN)},
      {"n32", "2g", int32_t(2000000000)},
      {"n16", "65535", uint16_t(65535)},
      {"n16", "0", uint16_t(0)},
      {"n64", "-1", int64_t(-1)},
      {"n64", "9223372036g", int64_t(9223372036000000000)},
      {"n64", "0X7fffffffffffffff", int64_t(INT64_MAX)},
      {"real", "1.5k", 1500.0},
      {"real", "010", 10.0},
      {"real", "-0.25", -0.25},
  };
  PropertiesDesc desc = make_desc();
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.option) + " " + c.text);
    Properties props;
    // The text is a separate argument, so "-1" has to be taken as the value of the option before
    // it and not as another option.
    props.parse_args({String("--") + c.option, c.text}, desc);
    EXPECT_EQ(entry_text(props, c.option), Properties::to_str(c.expected));
  }
}

// The detail is searched for inside the innermost message. An empty detail matches whatever is
// there, so the case with empty text checks just the codes and the chain.
TEST(PropertiesTest, BadNumbersAreArgumentErrors) {
  struct Case {
    const char* option;
    const char* text;
    const char* detail;
  };
  // 3G is 3000000000 and passes the 32-bit maximum only after scaling, so the range check has to
  // follow the suffix. The n16 cases fail on both sides of 0 to 65535. The overflowing n64 cases
  // require the text to be quoted but leave the wording open.
  const Case cases[] = {
      {"n32", "3G", "3G: number out of range of 32-bit integer"},
      {"n32", "2147483648", "2147483648: number out of range of 32-bit integer"},
      {"n16", "65536", "65536: number out of range of 16-bit integer"},
      {"n16", "-1", "-1: number out of range of 16-bit integer"},
      {"n32", "12q", "12q: unknown suffix"},
      {"real", "1.5x", "1.5x: unknown suffix"},
      {"n32", "abc", "abc"},
      {"n32", "", ""},
      {"n64", "99999999999g", "99999999999g"},
      {"n64", "99999999999999999999", "99999999999999999999"},
      // Beyond 64 bits too, as text or through a suffix.
      {"n32", "99999999999999999999",
       "99999999999999999999: number out of range of 32-bit integer"},
      {"n32", "-99999999999999999999",
       "-99999999999999999999: number out of range of 32-bit integer"},
      {"n16", "99999999999g", "99999999999g: number out of range of 16-bit integer"},
  };
  PropertiesDesc desc = make_desc();
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.option) + " " + c.text);
    Properties props;
    try {
      // ADD_FAILURE does not leave the loop, so the remaining cases still run when one is wrongly
      // accepted.
      props.parse_args({String("--") + c.option, c.text}, desc);
      ADD_FAILURE() << "accepted";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_BAD_ARGUMENT);
      EXPECT_STREQ(e.what(), "parsing arguments");
      // The outer exception says what was being done and prev says why it failed. This has to be
      // an ASSERT because the next line dereferences prev.
      ASSERT_NE(e.prev, nullptr);
      EXPECT_EQ(e.prev->code(), Error::CONFIG_BAD_ARGUMENT);
      EXPECT_NE(innermost(e).find(c.detail), String::npos) << innermost(e);
    }
  }
}

TEST(PropertiesTest, CommandLineShapes) {
  PropertiesDesc desc = make_desc();
  PropertiesDesc hidden;
  hidden.add_options()("secret", i32());
  // One bare argument may fill name, which is how "file.txt" below gets its value without
  // "--name".
  PositionalDesc positional;
  positional.add("name", 1);

  Properties props;
  // Both spellings of hosts add to the same list, in the order given. The flag takes its value as
  // a separate word.
  props.parse_args({"--hosts", "a", "--hosts=b", "--secret", "7", "file.txt", "--flag", "true"},
                   desc, &hidden, &positional);
  EXPECT_EQ(props.get<Strings>("hosts"), (Strings{"a", "b"}));
  EXPECT_EQ(props.get<int32_t>("secret"), 7);
  EXPECT_EQ(props.get<String>("name"), "file.txt");
  EXPECT_TRUE(props.get<bool>("flag"));
  // Not on the command line, yet present with its default and marked as such.
  EXPECT_TRUE(props.defaulted("port"));
  EXPECT_EQ(props.get<uint16_t>("port"), 15863);

  // A single-valued option given twice, an unknown option, a hidden option
  // without its description: all refused.
  const std::vector<std::vector<String>> refused = {
      {"--n32", "1", "--n32", "2"}, {"--nosuch", "1"}, {"--secret", "1"}};
  for (const auto& args : refused) {
    Properties other;
    EXPECT_THROW(other.parse_args(args, desc), Exception);
  }

  // Unknown options are skipped when allowed.
  Properties lenient;
  // The unknown option is followed directly by "--n32", so skipping it must not swallow the next
  // argument as its value; n32 would then be missing.
  lenient.parse_args({"--nosuch", "--n32", "5"}, desc, nullptr, nullptr, true);
  EXPECT_FALSE(lenient.has("nosuch"));
  EXPECT_EQ(lenient.get<int32_t>("n32"), 5);

  // The argc/argv form skips the program name; no arguments at all is fine.
  char prog[] = "prog", opt[] = "--n32", val[] = "9";
  // The closing null pointer is not part of the count of 3 passed below.
  char* argv[] = {prog, opt, val, nullptr};
  Properties from_argv;
  from_argv.parse_args(3, argv, desc);
  EXPECT_EQ(from_argv.get<int32_t>("n32"), 9);
  Properties empty;
  // With a count of 0 the contents of argv are not used. Defaults are still stored, so workers
  // exists while n32, which has none, does not.
  empty.parse_args(0, argv, desc);
  EXPECT_FALSE(empty.has("n32"));
  EXPECT_TRUE(empty.has("workers"));
}

TEST(PropertiesTest, ConfigurationFileSyntax) {
  TempDir dir;
  PropertiesDesc desc = make_desc();
  struct Case {
    const char* content;
    const char* name;
    String expected; // text form of the value
  };
  // A section name is joined to the key with one dot, whether or not the header already ends in
  // one. Text from # on and blank lines are dropped. Blanks around names and values are trimmed
  // but kept inside "two words", and the first equals sign splits the line, so "name = a=b" gives
  // "a=b".
  const Case cases[] = {
      {"[Comm]\nUsePoll = true\n", "Comm.UsePoll", "true"},
      {"[Comm.]\nDispatchDelay=5\n", "Comm.DispatchDelay", "5"},
      {"port = 15000 # the port\n# a comment only\n\n   \n", "port", "15000"},
      {"  name   =   two words  \n", "name", "two words"},
      {"hosts = a\nhosts = b\nhosts = c\n", "hosts", "[a, b, c]"},
      {"name = a=b\n", "name", "a=b"},
      {"n32 = 4k\n", "n32", "4000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Properties props;
    props.load(dir.write("good.cfg", c.content), desc);
    // For port this also shows that the file value replaced the default, since a defaulted entry
    // would end in " (default)".
    EXPECT_EQ(entry_text(props, c.name), c.expected);
  }
}

TEST(PropertiesTest, ConfigurationFileErrors) {
  TempDir dir;
  PropertiesDesc desc = make_desc();
  // A repeated key is refused for port, which holds one value, while hosts may repeat and builds a
  // list.
  const char* bad[] = {
      "port 15000\n",              // no equals sign
      "port = 1\nport = 2\n",      // repeated single-valued key
      "nosuch = 1\n",              // unknown key
      "n16 = 70000\n",             // out of range
      "[Comm]\nUsePoll = maybe\n", // not a boolean word
  };
  for (const char* content : bad) {
    SCOPED_TRACE(content);
    String path = dir.write("bad.cfg", content);
    Properties props;
    try {
      props.load(path, desc);
      ADD_FAILURE() << "accepted";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_BAD_CFG_FILE);
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the path of the file.
      EXPECT_EQ(String(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    }
  }

  // Writing "x" yields a path inside the temporary directory; the added suffix then names a file
  // that was not created.
  String missing = dir.write("x", "") + ".missing";
  Properties props;
  try {
    props.load(missing, desc);
    ADD_FAILURE() << "accepted";
  } catch (Exception& e) {
    EXPECT_EQ(e.code(), Error::CONFIG_BAD_CFG_FILE);
    EXPECT_EQ(String(e.what()), missing + ": No such file or directory");
  }
}

TEST(PropertiesTest, UnregisteredFileKeysAreKeptAsText) {
  TempDir dir;
  PropertiesDesc desc = make_desc();
  Properties props;
  // Set before the load, so the file's "theirs" meets a value that is already given and must not
  // replace it.
  props.set("Other.Given", String("mine"));
  // The last argument admits keys the description does not know. With no type to convert to, "12"
  // stays a String, while port is registered and still becomes a uint16_t.
  props.load(dir.write("u.cfg", "Other.Key = 12\nOther.Given = theirs\nport = 1\n"), desc, true);
  EXPECT_EQ(props.get<String>("Other.Key"), "12");
  EXPECT_FALSE(props.defaulted("Other.Key"));
  EXPECT_EQ(props.get<String>("Other.Given"), "mine");
  EXPECT_EQ(props.get<uint16_t>("port"), 1);
}

TEST(PropertiesTest, CommandLineWinsOverFileWhichWinsOverDefault) {
  TempDir dir;
  PropertiesDesc desc = make_desc();
  Properties props;
  props.parse_args({"--port", "2000", "--hosts", "cmd"}, desc);
  // Loading comes second, so precedence cannot rest on the last writer winning: port keeps 2000,
  // while workers, so far just a default of 20, becomes 7 and loses its default mark.
  props.load(dir.write("p.cfg", "port = 3000\nworkers = 7\nhosts = file\n"), desc);
  EXPECT_EQ(props.get<uint16_t>("port"), 2000);
  EXPECT_FALSE(props.defaulted("port"));
  EXPECT_EQ(props.get<int32_t>("workers"), 7);
  EXPECT_FALSE(props.defaulted("workers"));
  // A list is replaced as a whole across sources. The file's "file" is not appended to "cmd".
  EXPECT_EQ(props.get<Strings>("hosts"), Strings{"cmd"});
  EXPECT_EQ(props.get<String>("level"), "info");
  EXPECT_TRUE(props.defaulted("level"));
}

TEST(PropertiesTest, AliasSynchronisation) {
  // The trace prints these as numbers: 0 absent, 1 default, 2 given.
  enum State { ABSENT, DEFAULT, GIVEN };
  struct Case {
    State p, s;
    // expected after sync: value and defaulted flag of each side ("" = absent)
    const char* p_value;
    bool p_default;
    const char* s_value;
    bool s_default;
  };
  // A given value beats a default, and between two given values the primary P wins. A side without
  // a value receives a copy along with its default mark. Two defaults are left as they are. For
  // example, P defaulted and S given ends with "s" on both sides and neither marked as default.
  const Case cases[] = {
      {ABSENT, ABSENT, "", false, "", false},   {ABSENT, GIVEN, "s", false, "s", false},
      {ABSENT, DEFAULT, "s", true, "s", true},  {GIVEN, ABSENT, "p", false, "p", false},
      {DEFAULT, ABSENT, "p", true, "p", true},  {GIVEN, GIVEN, "p", false, "p", false},
      {GIVEN, DEFAULT, "p", false, "p", false}, {DEFAULT, GIVEN, "s", false, "s", false},
      {DEFAULT, DEFAULT, "p", true, "s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "p=" << c.p << " s=" << c.s);
    Properties props;
    if (c.p != ABSENT)
      props.set("P", String("p"), c.p == DEFAULT);
    if (c.s != ABSENT)
      props.set("S", String("s"), c.s == DEFAULT);
    props.alias("P", "S");
    props.sync_aliases();
    // The tuples in a braced list must have the same type, so both hold two C strings and a bool.
    for (auto [name, value, dflt] :
         {std::tuple("P", c.p_value, c.p_default), std::tuple("S", c.s_value, c.s_default)}) {
      if (*value == 0) {
        EXPECT_FALSE(props.has(name)) << name;
        continue;
      }
      // The "?" fallback turns a missing entry into a readable mismatch instead of an exception.
      EXPECT_EQ(props.get<String>(name, "?"), value) << name;
      EXPECT_EQ(props.defaulted(name), dflt) << name;
    }
  }
}

TEST(PropertiesTest, AliasPairsAndOverwrite) {
  Properties props;
  props.set("A", int32_t(1));
  props.set("B", int32_t(2));
  props.alias("A", "X");
  props.alias("A", "Y"); // kept: A already mirrors X
  props.alias("B", "X"); // two primaries may share a secondary
  // A is handled first and creates X as 1. Then B and X both hold given values, so the primary
  // wins and X becomes 2.
  props.sync_aliases();
  EXPECT_EQ(props.get<int32_t>("X"), 2); // walked in primary order: B last
  EXPECT_FALSE(props.has("Y"));

  // The last argument replaces the existing alias of A, which now feeds Y.
  props.alias("A", "Y", true);
  props.sync_aliases();
  EXPECT_EQ(props.get<int32_t>("Y"), 1);

  // Without a change since the last synchronisation nothing is copied again.
  Properties quiet;
  quiet.alias("A", "B");
  // Neither name has a value yet, so this call copies nothing. The set that follows counts as a
  // change, and the next call brings 5 to B.
  quiet.sync_aliases();
  quiet.set("A", int32_t(5));
  quiet.sync_aliases();
  EXPECT_EQ(quiet.get<int32_t>("B"), 5);
}

TEST(PropertiesTest, GetChecksNameAndType) {
  Properties props;
  props.set("n", int32_t(3));
  props.set("s", String("text"));
  EXPECT_EQ(props.get<int32_t>("n"), 3);
  // With a fallback a missing name is no error; without one it throws, as checked below.
  EXPECT_EQ(props.get<int32_t>("missing", 42), 42);
  EXPECT_EQ(props.get<String>("missing", "dflt"), "dflt");
  EXPECT_EQ(props.get<bool>("missing", true), true);
  EXPECT_EQ(props.get<String>("s", "dflt"), "text");

  // Checks the error code and that the message starts with the quoted option name.
  auto expect_get_error = [](auto&& read, const char* name) {
    try {
      read();
      ADD_FAILURE() << "no error for " << name;
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_GET_ERROR);
      EXPECT_EQ(String(e.what()).rfind(format("getting value of '%s': ", name), 0), 0u) << e.what();
    }
  };
  expect_get_error([&] { props.get<int32_t>("missing"); }, "missing");
  // The type must match exactly: a stored int32_t is not widened to int64_t.
  expect_get_error([&] { props.get<int64_t>("n"); }, "n");
  expect_get_error([&] { props.get<uint16_t>("n"); }, "n");
  // The fallback covers a missing name, not a wrong type, so this still throws.
  expect_get_error([&] { props.get<int32_t>("s", 1); }, "s");
}

TEST(PropertiesTest, TextForms) {
  struct Case {
    boost::any value;
    const char* text;
  };
  // An empty value and an unsupported type such as float give a fixed text instead of an
  // exception, whereas double is supported.
  const Case cases[] = {
      {boost::any(), "invalid option type"},
      {String("abc"), "abc"},
      {uint16_t(65535), "65535"},
      {int32_t(-7), "-7"},
      {int64_t(-1), "-1"},
      {int64_t(INT64_MIN), "-9223372036854775808"},
      {0.25, "0.25"},
      {true, "true"},
      {false, "false"},
      {Strings{"a", "b", "c"}, "[a, b, c]"},
      {Strings{}, "[]"},
      {Int64s{1, -2}, "[1, -2]"},
      {Doubles{1.5}, "[1.5]"},
      {float(1), "invalid option type"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Properties::to_str(c.value), c.text);
  EXPECT_EQ(format_list(Strings{"x", "y"}, "|"), "[x|y]");
}

TEST(PropertiesTest, PrintShowsGivenValuesInNameOrder) {
  Properties props;
  // Set out of order so that the output shows sorting by name.
  props.set("b", int32_t(2));
  props.set("a", String("x"));
  props.set("d", true, true);

  std::ostringstream given, all;
  props.print(given);
  props.print(all, true);
  EXPECT_EQ(given.str(), "a=x\nb=2\n");
  EXPECT_EQ(all.str(), "a=x\nb=2\nd=true (default)\n");

  Properties defaults_only;
  // The defaults are stored, but print without its second argument leaves them out, so the text is
  // empty.
  defaults_only.parse_args(std::vector<String>{}, make_desc());
  std::ostringstream none;
  defaults_only.print(none);
  EXPECT_EQ(none.str(), "");
}
