#include "Cindral/Lib/Master/Request/Parameters/FetchResult.h"
#include "Cindral/Lib/RangeServerRecovery/Plan.h"
#include "Cindral/Lib/TableParts.h"

#include "PlanRecordValues.h"

#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Cindral;
using Lib::Master::Request::Parameters::FetchResult;
using Lib::RangeServerRecovery::Plan;
using Lib::RangeServerRecovery::stand_in_value;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Serializable& record) {
  Bytes buf(record.encoded_length() + 8, 0xEE);
  uint8_t* p = buf.data();
  record.encode(&p);
  EXPECT_EQ(static_cast<size_t>(p - buf.data()), record.encoded_length());
  buf.resize(p - buf.data());
  return buf;
}

// Decodes @p input into @p record and checks that exactly @p consumed bytes were read.
void decode(Serializable& record, const Bytes& input, size_t consumed) {
  const uint8_t* p = input.data();
  size_t remain = input.size();
  record.decode(&p, &remain);
  EXPECT_EQ(static_cast<size_t>(p - input.data()), consumed);
  EXPECT_EQ(remain, input.size() - consumed);
}

TEST(TablePartsTest, BytesAndNames) {
  struct Case {
    uint8_t mask;
    const char* name;
  };
  const Case cases[] = {
      {0, ""},
      {TableParts::PRIMARY, "PRIMARY"},
      {TableParts::VALUE_INDEX, "VALUE_INDEX"},
      {TableParts::QUALIFIER_INDEX, "QUALIFIER_INDEX"},
      {5, "PRIMARY|QUALIFIER_INDEX"},
      {6, "VALUE_INDEX|QUALIFIER_INDEX"},
      {7, "ALL"},
      // Other bits are ignored, so a mask beyond the three parts is not ALL.
      {15, "PRIMARY|VALUE_INDEX|QUALIFIER_INDEX"},
      {8, ""},
      {0x82, "VALUE_INDEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mask));
    TableParts parts(c.mask);
    EXPECT_EQ(parts.to_string(), c.name);
    EXPECT_EQ(encode(parts), (Bytes{1, 1, c.mask}));
    TableParts decoded(0xFF);
    decode(decoded, encode(parts), 3);
    EXPECT_EQ(decoded.parts(), c.mask);
  }
}

TEST(FetchResultTest, Bytes) {
  struct Case {
    int64_t id;
    Bytes bytes;
  };
  const Case cases[] = {
      {1, {1, 8, 1, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708, {1, 8, 8, 7, 6, 5, 4, 3, 2, 1}},
      {-2, {1, 8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(encode(FetchResult(c.id)), c.bytes);
    FetchResult decoded;
    decode(decoded, c.bytes, c.bytes.size());
    EXPECT_EQ(decoded.get_id(), c.id);
  }
}

// The plan's body: its type, then each nested record's whole envelope (the stand-in nested
// records hold one i32).
const Bytes PlanBytes = {1, 16, 0x44, 0x33, 0x22, 0x11,  // envelope, type
                         1, 4,  5,    0,    0,    0,     // first record
                         1, 4,  0xFF, 0xFF, 0xFF, 0xFF}; // second record

TEST(PlanTest, BytesAndRoundTrip) {
  Plan plan(0x11223344);
  stand_in_value(plan.first_record()) = 5;
  stand_in_value(plan.second_record()) = -1;
  EXPECT_EQ(encode(plan), PlanBytes);

  Plan decoded;
  decode(decoded, PlanBytes, PlanBytes.size());
  EXPECT_EQ(decoded.type(), 0x11223344);
  EXPECT_EQ(stand_in_value(decoded.first_record()), 5);
  EXPECT_EQ(stand_in_value(decoded.second_record()), -1);
}

TEST(PlanTest, LongerNestedBodiesAreSkipped) {
  // Each nested body carries two bytes its reader does not know; the plan's own body carries
  // one more after the records.
  const Bytes input = {1,    21, 7, 0, 0, 0,             // envelope, type
                       1,    6,  9, 0, 0, 0, 0xAA, 0xBB, // first record, longer
                       1,    6,  3, 0, 0, 0, 0xCC, 0xDD, // second record, longer
                       0xEE,                             // end of the plan's body
                       0x42};                            // next record
  Plan decoded;
  decode(decoded, input, input.size() - 1);
  EXPECT_EQ(decoded.type(), 7);
  EXPECT_EQ(stand_in_value(decoded.first_record()), 9);
  EXPECT_EQ(stand_in_value(decoded.second_record()), 3);
}

TEST(RecordsTest, DecodeFailures) {
  struct Case {
    const char* what;
    std::function<void(const uint8_t**, size_t*)> decode;
    Bytes input;
    int code;
    const char* message;
  };
  auto table_parts = [](const uint8_t** bufp, size_t* remainp) {
    TableParts record;
    record.decode(bufp, remainp);
  };
  auto fetch_result = [](const uint8_t** bufp, size_t* remainp) {
    FetchResult record;
    record.decode(bufp, remainp);
  };
  auto plan = [](const uint8_t** bufp, size_t* remainp) {
    Plan record;
    record.decode(bufp, remainp);
  };
  const int Overrun = Error::SERIALIZATION_INPUT_OVERRUN;
  const Case cases[] = {
      {"table parts, empty body", table_parts, {1, 0}, Overrun, "Need 1 bytes but only 0 remain"},
      {"table parts, newer version",
       table_parts,
       {2, 1, 7},
       Error::PROTOCOL_ERROR,
       "Unsupported version 2"},
      // The next record's bytes after a short body are never read as part of it.
      {"fetch result, short body",
       fetch_result,
       {1, 3, 1, 2, 3, 4, 5, 6, 7, 8},
       Overrun,
       "Need 8 bytes but only 3 remain"},
      {"plan, three-byte body", plan, {1, 3, 1, 2, 3}, Overrun, "Need 4 bytes but only 3 remain"},
      {"plan, newer first record",
       plan,
       {1, 16, 0, 0, 0, 0, 2, 4, 5, 0, 0, 0, 1, 4, 5, 0, 0, 0},
       Error::PROTOCOL_ERROR,
       "Unsupported version 2"},
      {"plan, newer second record",
       plan,
       {1, 16, 0, 0, 0, 0, 1, 4, 5, 0, 0, 0, 3, 4, 5, 0, 0, 0},
       Error::PROTOCOL_ERROR,
       "Unsupported version 3"},
      // A nested envelope is held to the plan's body, not to the input behind it.
      {"plan, first record past the plan",
       plan,
       {1, 10, 0, 0, 0, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8},
       Overrun,
       "Need 8 bytes but only 4 remain"},
      {"plan, second record missing",
       plan,
       {1, 10, 0, 0, 0, 0, 1, 4, 5, 0, 0, 0, 1, 4, 5, 0, 0, 0},
       Overrun,
       "Need 1 bytes but only 0 remain"},
      {"plan, body longer than input",
       plan,
       {1, 16, 0, 0, 0, 0},
       Overrun,
       "Need 16 bytes but only 4 remain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* p = c.input.data();
    size_t remain = c.input.size();
    try {
      c.decode(&p, &remain);
      ADD_FAILURE() << "decode did not throw";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_LE(p, c.input.data() + c.input.size());
  }
}

TEST(RecordsTest, OlderVersionsAreReadWithTheOneLayout) {
  const Bytes input = {0, 1, 5};
  TableParts parts(0);
  decode(parts, input, input.size());
  EXPECT_EQ(parts.parts(), 5);
}

} // namespace
