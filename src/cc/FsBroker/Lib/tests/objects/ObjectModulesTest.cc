// Linked from the object modules and the foundation library only.

#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"

#include "AsyncComm/CommAddress.h"
#include "Common/InetAddr.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Cindral::FsBroker::Lib;

namespace {

// Encodes `in` into a buffer of exactly its declared length and decodes that into `out`. Nothing
// may remain afterwards, so the decoder must consume as many bytes as `encoded_length()` promised.
// The bytes are returned for the caller to check their number.
template <typename T>
std::vector<uint8_t> round_trip(const T& in, T& out) {
  std::vector<uint8_t> bytes(in.encoded_length());
  uint8_t* wp = bytes.data();
  in.encode(&wp);
  const uint8_t* rp = bytes.data();
  size_t remain = bytes.size();
  out.decode(&rp, &remain);
  EXPECT_EQ(remain, 0u);
  return bytes;
}

} // namespace

TEST(FsBrokerObjectModules, RecordsWorkWithTheFoundationLibraryAlone) {
  Request::Parameters::Pread pread;
  // 2 envelope bytes, then descriptor 4, offset 8, amount 4 and flag 1 make 19. The offset 1 << 40
  // would be lost if it were cut to 32 bits.
  EXPECT_EQ(round_trip(Request::Parameters::Pread(3, 1ULL << 40, 512, true), pread).size(), 19u);
  EXPECT_EQ(pread.get_offset(), 1ULL << 40);
  EXPECT_TRUE(pread.get_verify_checksum());

  Request::Parameters::Seek seek;
  EXPECT_EQ(round_trip(Request::Parameters::Seek(4, 99), seek).size(), 14u);
  EXPECT_EQ(seek.get_fd(), 4u);
  EXPECT_EQ(seek.get_offset(), 99u);

  Response::Parameters::Exists exists;
  EXPECT_EQ(round_trip(Response::Parameters::Exists(true), exists).size(), 3u);
  EXPECT_TRUE(exists.get_exists());
}

TEST(FsBrokerObjectModules, PeerAddressPrinterWorksWithTheFoundationLibraryAlone) {
  Cindral::CommAddress unset;
  EXPECT_EQ(unset.to_str(), "[NULL]");
  // The address is given as a number with its first octet highest: 0x0a is 10.
  EXPECT_EQ(Cindral::CommAddress(Cindral::InetAddr(0x0a010203, 15863)).to_str(), "10.1.2.3:15863");
}
