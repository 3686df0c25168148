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

// Passes the whole input, selector byte included, to the round-trip template, whose type list is
// the set of sixteen request records under test. A new request class needs both its include and an
// entry in that list, or its decoder is not reached from here. Because an input byte makes the
// choice, changing the list can make a saved input exercise another class. The function itself
// keeps no state between calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::chosen_record_round_trip<P::Open, P::Create, P::Close, P::Read, P::Append, P::Seek,
                                 P::Remove, P::Length, P::Pread, P::Mkdirs, P::Flush, P::Rmdir,
                                 P::Readdir, P::Exists, P::Rename, P::Debug>(data, size);
  return 0;
}
