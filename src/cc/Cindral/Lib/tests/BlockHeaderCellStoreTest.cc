#include "Cindral/Lib/BlockHeaderCellStore.h"

#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <unistd.h>
#include <vector>

using namespace Cindral;

namespace {

// The stand-in generic header (tests/standins) has 16 bytes of fields; its version-0 layout
// counts two more bytes after them.
const size_t GenericFields = 16;
const uint8_t Fill = 0xAB;

std::vector<uint8_t> generic_fields(const char* magic, uint32_t data_length) {
  std::vector<uint8_t> bytes(GenericFields, 0);
  for (size_t i = 0; magic[i] && i < 10; ++i)
    bytes[i] = static_cast<uint8_t>(magic[i]);
  for (int b = 0; b < 4; ++b)
    bytes[10 + b] = static_cast<uint8_t>(data_length >> (8 * b));
  return bytes;
}

// What the generic header alone produces for layout @p base_version, with the cursor moved by
// @p skip before the checksum is written: the shape every cell-store header must reproduce.
std::vector<uint8_t> generic_encoding(uint16_t base_version, const char* magic, size_t skip) {
  BlockHeader generic(base_version, magic);
  std::vector<uint8_t> buf(64, Fill);
  uint8_t* p = buf.data();
  generic.encode(&p);
  p += skip;
  generic.write_header_checksum(buf.data());
  buf.resize(p - buf.data());
  return buf;
}

TEST(BlockHeaderCellStoreTest, EncodesAsTheGenericHeaderOfItsVersion) {
  struct Case {
    uint16_t version;
    size_t length;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // Version 1 is exactly the generic version-1 header, checksum included.
      {1, GenericFields, generic_encoding(1, "CellStor", 0)},
      // Version 0 leaves two bytes after the generic version-0 fields unwritten, and the
      // checksum covers the header as it stands in the buffer.
      {0, GenericFields + 2, generic_encoding(0, "CellStor", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    BlockHeaderCellStore header(c.version, "CellStor");
    EXPECT_EQ(header.encoded_length(), c.length);
    std::vector<uint8_t> buf(64, Fill);
    uint8_t* p = buf.data();
    header.encode(&p);
    ASSERT_EQ(static_cast<size_t>(p - buf.data()), c.length);
    buf.resize(c.length);
    EXPECT_EQ(buf, c.expected);
    if (c.version == 0) {
      EXPECT_EQ(buf[GenericFields], Fill);
      EXPECT_EQ(buf[GenericFields + 1], Fill);
    }
  }
}

TEST(BlockHeaderCellStoreTest, DecodeSkipsTheVersionZeroTrailer) {
  std::vector<uint8_t> input = generic_fields("CellStor", 4096);
  input.insert(input.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
  struct Case {
    uint16_t version;
    size_t consumed;
  };
  for (const Case& c : {Case{1, GenericFields}, Case{0, GenericFields + 2}}) {
    SCOPED_TRACE(c.version);
    BlockHeaderCellStore header(c.version, "");
    const uint8_t* p = input.data();
    size_t remain = input.size();
    header.decode(&p, &remain);
    EXPECT_EQ(static_cast<size_t>(p - input.data()), c.consumed);
    EXPECT_EQ(remain, input.size() - c.consumed);

    // The decoded fields survive a round trip through a header of the same version.
    std::vector<uint8_t> buf(header.encoded_length());
    uint8_t* out = buf.data();
    header.encode(&out);
    BlockHeaderCellStore copy(c.version, "");
    const uint8_t* in = buf.data();
    size_t left = buf.size();
    copy.decode(&in, &left);
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(copy.equals(header));
    EXPECT_FALSE(copy.equals(BlockHeaderCellStore(c.version, "CellStor")));
  }
}

TEST(BlockHeaderCellStoreTest, VersionZeroWithoutRoomForTheTrailerIsAnOverrun) {
  for (size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    std::vector<uint8_t> input = generic_fields("CellStor", 1);
    input.resize(GenericFields + extra, 0);
    BlockHeaderCellStore header(0, "CellStor");
    const uint8_t* p = input.data();
    size_t remain = input.size();
    try {
      header.decode(&p, &remain);
      ADD_FAILURE() << "decode did not throw";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), Error::SERIALIZATION_INPUT_OVERRUN);
      EXPECT_STREQ(e.what(), extra == 0 ? "Need 2 bytes but only 0 remain"
                                        : "Need 2 bytes but only 1 remain");
    }
    EXPECT_EQ(remain, extra);
    EXPECT_EQ(p, input.data() + GenericFields);
  }
}

TEST(BlockHeaderCellStoreTest, EqualityNeedsTheSameFieldsAndVersion) {
  struct Case {
    uint16_t version_a;
    const char* magic_a;
    uint16_t version_b;
    const char* magic_b;
    bool equal;
  };
  const Case cases[] = {
      {1, "CellStor", 1, "CellStor", true},
      {0, "CellStor", 0, "CellStor", true},
      // The generic header treats these as equal; only the cell-store version differs.
      {0, "CellStor", 1, "CellStor", false},
      {1, "CellStor", 0, "CellStor", false},
      {1, "CellStor", 1, "CellStr2", false},
  };
  for (const Case& c : cases) {
    BlockHeaderCellStore a(c.version_a, c.magic_a);
    BlockHeaderCellStore b(c.version_b, c.magic_b);
    EXPECT_EQ(a.equals(b), c.equal)
        << c.version_a << c.magic_a << " vs " << c.version_b << c.magic_b;
  }
}

TEST(BlockHeaderCellStoreTest, VersionAboveLatestAborts) {
  // The expectation is logged on standard output; send it where the death test looks.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        BlockHeaderCellStore header(2, "CellStor");
      },
      testing::KilledBySignal(SIGABRT), "failed expectation: version <= LatestVersion");
}

} // namespace
