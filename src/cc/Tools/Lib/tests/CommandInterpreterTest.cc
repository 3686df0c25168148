/*
 * Checks the interpreter base through a small derived class that exposes its protected fields and
 * reports its own destruction: the starting state, format selection by name, and lifetime under
 * shared intrusive pointers.
 */
#include "Tools/Lib/CommandInterpreter.h"

#include <gtest/gtest.h>

#include <string>

using namespace Cindral;

namespace {

class TestInterpreter : public CommandInterpreter {
public:
  explicit TestInterpreter(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~TestInterpreter() override {
    // Null, the constructor's default, means that nobody is watching for the destruction.
    if (m_destroyed)
      *m_destroyed = true;
  }

  void execute_line(const String&) override {}

  int32_t timestamp_format() const { return m_timestamp_format; }
  bool first_flag() const { return m_first_flag; }
  bool second_flag() const { return m_second_flag; }

private:
  bool* m_destroyed;
};

TEST(CommandInterpreterTest, StartsWithDefaultFormatAndClearFlags) {
  TestInterpreter interpreter;
  EXPECT_EQ(interpreter.timestamp_format(), 0);
  EXPECT_FALSE(interpreter.first_flag());
  EXPECT_FALSE(interpreter.second_flag());
}

TEST(CommandInterpreterTest, TimestampFormatByName) {
  struct Step {
    const char* name;
    int32_t format;
  };
  // Applied in order to one interpreter: unknown names keep whatever was chosen before.
  const Step steps[] = {
      {"usecs", 1},       {"seconds", 1}, {"default", 0}, {"seconds", 0},
      {"nanos", 1},       {"", 1},        {"DEFAULT", 1}, {"default", 0},
      {"nanoseconds", 1}, {"usecs ", 1},  {"default", 0}, {"nano", 0},
  };
  TestInterpreter interpreter;
  // The expected values depend on row order: "seconds" expects 1 after "usecs" but 0 after
  // "default".
  for (const Step& step : steps) {
    interpreter.set_timestamp_output_format(step.name);
    EXPECT_EQ(interpreter.timestamp_format(), step.format) << '"' << step.name << '"';
  }
}

TEST(CommandInterpreterTest, LastReferenceDestroysTheInterpreter) {
  // Declared outside the block so that it outlives the interpreter, whose destructor writes to it.
  bool destroyed = false;
  {
    CommandInterpreterPtr first(new TestInterpreter(&destroyed));
    CommandInterpreterPtr second = first;
    // The count drops from two to one here; the object goes when second leaves the block.
    first.reset();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

} // namespace
