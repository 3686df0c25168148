#pragma once

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/Event.h"
#include "AsyncComm/ResponseCallback.h"
#include "Common/Serializable.h"
#include "Common/StaticBuffer.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Builds the success answer to the request of `event`: a header echoing the request's flags,
/// id, group id and command, then the error code 0 and `params`. When `data` is given its bytes
/// follow as the message's second buffer, taken over uncopied (an owning `data` is left empty).
CommBufPtr create_response_message(const EventPtr& event, const Serializable& params,
                                   StaticBuffer* data = nullptr);

/// Builds the answer to the request of `cb` as above and sends it through `cb`; returns the
/// result of `Comm::send_response`.
int send_response(ResponseCallback& cb, const Serializable& params, StaticBuffer* data = nullptr);

} // namespace Cindral::FsBroker::Lib::Response::Callback
