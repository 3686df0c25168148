#pragma once

#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <exception>
#include <new>

/// The catch clauses that end every request handler's `run`: a failure to decode the request
/// or to carry it out is logged and answered through `_cb_` with `_text_` and the failure's
/// code, or with `_code_` when that is nonzero. A standard exception is answered too (code
/// BAD_MEMORY_ALLOCATION for a failed allocation, EXTERNAL for any other), so that no
/// exception leaves a worker thread.
#define FSBROKER_HANDLER_CATCH(_cb_, _code_, _text_)                                               \
  catch (::Cindral::Exception & e) {                                                               \
    CINDRAL_ERROR_OUT << e << CINDRAL_END;                                                         \
    (_cb_).error((_code_) ? (_code_) : e.code(), (_text_));                                        \
  }                                                                                                \
  catch (std::bad_alloc&) {                                                                        \
    CINDRAL_ERRORF("%s - %s", (_text_),                                                            \
                   ::Cindral::Error::get_text(::Cindral::Error::BAD_MEMORY_ALLOCATION));           \
    (_cb_).error((_code_) ? (_code_) : ::Cindral::Error::BAD_MEMORY_ALLOCATION, (_text_));         \
  }                                                                                                \
  catch (std::exception & e) {                                                                     \
    CINDRAL_ERRORF("%s - caught std::exception: %s", (_text_), e.what());                          \
    (_cb_).error((_code_) ? (_code_) : ::Cindral::Error::EXTERNAL, (_text_));                      \
  }
