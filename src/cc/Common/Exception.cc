/*
 * Manages chains of exceptions that own their causes, and prints them. Copying and assignment
 * clone each link below the head, so no two exceptions share a `prev`, and deleting the head frees
 * the rest. The renderers walk `prev` from the outermost context down to the root cause.
 */
#include "Common/Exception.h"

#include <cstring>

namespace Cindral {

namespace {

// Copies the chain below `ex` into fresh heap exceptions, in the same order.
Exception* copy_chain(const Exception* ex) {
  // Recurses through the copy constructor, which calls back here for the next link until `prev` is
  // null.
  return ex ? new Exception(*ex) : nullptr;
}

} // namespace

// `m_func` and `m_file` are copied as bare pointers, so their text must outlive every copy, as the
// literals from the throw macros do.
Exception::Exception(const Exception& ex)
    : std::runtime_error(ex), prev(copy_chain(ex.prev)), m_error(ex.m_error), m_line(ex.m_line),
      m_func(ex.m_func), m_file(ex.m_file) {}

Exception& Exception::operator=(const Exception& ex) {
  if (this != &ex) {
    // Cloned before anything changes: if an allocation throws, this exception keeps its old chain.
    Exception* chain = copy_chain(ex.prev);
    std::runtime_error::operator=(ex);
    delete prev;
    prev = chain;
    m_error = ex.m_error;
    m_line = ex.m_line;
    m_func = ex.m_func;
    m_file = ex.m_file;
  }
  return *this;
}

Exception::~Exception() {
  delete prev;
  prev = nullptr;
}

std::ostream& Exception::render_message(std::ostream& out) const {
  out << what();
  return out;
}

std::ostream& Exception::render_messages(std::ostream& out, const char* sep) const {
  render_message(out) << " - " << Error::get_text(code());
  for (const Exception* ex = prev; ex; ex = ex->prev) {
    out << sep;
    ex->render_message(out);
  }
  return out;
}

const char* relative_fname(const Exception& e) {
  if (!e.file())
    return "";
  const char* rel = strstr(e.file(), "src/cc/");
  return rel ? rel : e.file();
}

namespace {

const char* or_dash(const char* s) {
  return s ? s : "-";
}

void render_location(std::ostream& out, const Exception& e, bool show_line_numbers) {
  if (show_line_numbers)
    out << or_dash(e.file()) << ':' << e.line();
  else
    out << relative_fname(e);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Exception& e) {
  bool show_line_numbers = Logger::get()->show_line_numbers;

  out << "Cindral::Exception: ";
  e.render_message(out) << " - " << Error::get_text(e.code());
  if (e.line()) {
    out << "\n\tat " << or_dash(e.func()) << " (";
    render_location(out, e, show_line_numbers);
    out << ")";
  }

  int last_code = e.code();
  for (const Exception* ex = e.prev; ex; ex = ex->prev) {
    out << "\n\tat " << or_dash(ex->func()) << " (";
    render_location(out, *ex, show_line_numbers);
    out << "): ";
    ex->render_message(out);
    // Code text appears only where the code changes: codes 5, 5, 7 print it for the first and
    // third.
    if (ex->code() != last_code) {
      out << " - " << Error::get_text(ex->code());
      last_code = ex->code();
    }
  }
  return out;
}

namespace detail {

void expectation_failed(const char* condition, int line, const char* func, const char* file) {
  String text = format("failed expectation: %s", condition);
  Logger::LogWriter* writer = Logger::get();
  if (writer->level >= Logger::Priority::FATAL) {
    if (writer->show_line_numbers)
      writer->log_string(Logger::Priority::FATAL,
                         format("(%s:%d) %s", file, line, text.c_str()).c_str());
    else
      writer->log_string(Logger::Priority::FATAL, text.c_str());
  }
  // raise() returns if SIGABRT is ignored or its handler returns; the throw then keeps the
  // [[noreturn]] promise.
  raise(SIGABRT);
  throw Exception(Error::FAILED_EXPECTATION, text, line, func, file);
}

} // namespace detail
} // namespace Cindral
