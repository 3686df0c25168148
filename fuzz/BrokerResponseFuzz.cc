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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::chosen_record_round_trip<P::Open, P::Read, P::Append, P::Length, P::Exists, P::Readdir,
                                 P::Status>(data, size);
  return 0;
}
