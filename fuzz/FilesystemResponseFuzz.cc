// Decodes arbitrary bytes as the payload of a response event with the file-system client's
// three response decoders; the first input byte chooses the decoder. A nonzero error code at
// the start of the payload must come back as an exception with that code, anything else
// short or malformed as a decoding error.

#include "AsyncComm/Event.h"
#include "Common/Error.h"
#include "Common/Filesystem.h"
#include "Common/Serialization.h"
#include "FuzzCheck.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace Cindral;

namespace {

const std::initializer_list<int> DECODING_ERRORS = {
    Error::SERIALIZATION_INPUT_OVERRUN, Error::SERIALIZATION_BAD_VINT,
    Error::SERIALIZATION_BAD_VSTR, Error::PROTOCOL_ERROR};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  int decoder = data[0] % 3;
  const uint8_t* body = data + 1;
  size_t len = size - 1;

  EventPtr event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  uint8_t* payload = new uint8_t[len ? len : 1];
  memcpy(payload, body, len);
  event->payload = payload;
  event->payload_len = len;

  int32_t code = 0;
  if (len >= 4) {
    const uint8_t* p = body;
    size_t remain = len;
    code = static_cast<int32_t>(Serialization::decode_i32(&p, &remain));
  }

  Filesystem filesystem;
  std::vector<Filesystem::Dirent> listing;
  try {
    if (decoder == 0) {
      FUZZ_CHECK(Filesystem::decode_response(event) == code);
      FUZZ_CHECK(len >= 4);
    } else if (decoder == 1) {
      bool answer = filesystem.decode_response_exists(event);
      FUZZ_CHECK(len >= 5 && code == 0 && answer == (body[4] != 0));
    } else {
      filesystem.decode_response_readdir(event, listing);
      FUZZ_CHECK(len >= 8 && code == 0);
      const uint8_t* p = body + 4;
      size_t remain = 4;
      FUZZ_CHECK(listing.size() == Serialization::decode_i32(&p, &remain));
    }
  } catch (const Exception& e) {
    if (len < 4 || decoder == 0) {
      FUZZ_CHECK(e.code() == Error::SERIALIZATION_INPUT_OVERRUN);
    } else if (code != 0) {
      FUZZ_CHECK(e.code() == code);
      FUZZ_CHECK(e.what()[0] == 0);
    } else {
      Fuzz::check_refusal(e, DECODING_ERRORS);
    }
  }
  return 0;
}
