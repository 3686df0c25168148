// Decodes one broker response record from arbitrary bytes; the first input byte chooses the
// record class.

#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"
#include "FuzzCheck.h"
#include "RecordRoundTrip.h"

using namespace Cindral;
namespace P = Cindral::FsBroker::Lib::Response::Parameters;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::quiet_logger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t* record = data + 1;
  size_t record_size = size - 1;
  switch (data[0] % 7) {
  case 0:
    Fuzz::record_round_trip<P::Open>(record, record_size);
    break;
  case 1:
    Fuzz::record_round_trip<P::Read>(record, record_size);
    break;
  case 2:
    Fuzz::record_round_trip<P::Append>(record, record_size);
    break;
  case 3:
    Fuzz::record_round_trip<P::Length>(record, record_size);
    break;
  case 4:
    Fuzz::record_round_trip<P::Exists>(record, record_size);
    break;
  case 5:
    Fuzz::record_round_trip<P::Readdir>(record, record_size);
    break;
  case 6:
    Fuzz::record_round_trip<P::Status>(record, record_size);
    break;
  }
  return 0;
}
