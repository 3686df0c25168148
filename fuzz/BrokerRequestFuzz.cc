// Decodes one broker request record from arbitrary bytes; the first input byte chooses the
// record class.

#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Debug.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Flush.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"
#include "FuzzCheck.h"
#include "RecordRoundTrip.h"

using namespace Cindral;
namespace P = Cindral::FsBroker::Lib::Request::Parameters;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::quiet_logger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t* record = data + 1;
  size_t record_size = size - 1;
  switch (data[0] % 16) {
  case 0:
    Fuzz::record_round_trip<P::Open>(record, record_size);
    break;
  case 1:
    Fuzz::record_round_trip<P::Create>(record, record_size);
    break;
  case 2:
    Fuzz::record_round_trip<P::Close>(record, record_size);
    break;
  case 3:
    Fuzz::record_round_trip<P::Read>(record, record_size);
    break;
  case 4:
    Fuzz::record_round_trip<P::Append>(record, record_size);
    break;
  case 5:
    Fuzz::record_round_trip<P::Seek>(record, record_size);
    break;
  case 6:
    Fuzz::record_round_trip<P::Remove>(record, record_size);
    break;
  case 7:
    Fuzz::record_round_trip<P::Length>(record, record_size);
    break;
  case 8:
    Fuzz::record_round_trip<P::Pread>(record, record_size);
    break;
  case 9:
    Fuzz::record_round_trip<P::Mkdirs>(record, record_size);
    break;
  case 10:
    Fuzz::record_round_trip<P::Flush>(record, record_size);
    break;
  case 11:
    Fuzz::record_round_trip<P::Rmdir>(record, record_size);
    break;
  case 12:
    Fuzz::record_round_trip<P::Readdir>(record, record_size);
    break;
  case 13:
    Fuzz::record_round_trip<P::Exists>(record, record_size);
    break;
  case 14:
    Fuzz::record_round_trip<P::Rename>(record, record_size);
    break;
  case 15:
    Fuzz::record_round_trip<P::Debug>(record, record_size);
    break;
  }
  return 0;
}
