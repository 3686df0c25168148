#include "FsBroker/tests/support/BrokerClient.h"

#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {

namespace Req = Lib::Request::Parameters;
namespace Resp = Lib::Response::Parameters;
using Lib::Protocol;

namespace {

constexpr size_t MAX_RECORD = 64 * 1024;

} // namespace

int32_t BrokerResponse::error() const {
  if (payload.size() < 4)
    return -1;
  const uint8_t* p = payload.data();
  size_t remain = payload.size();
  return static_cast<int32_t>(Serialization::decode_i32(&p, &remain));
}

String BrokerResponse::error_text() const {
  if (payload.size() < 6)
    return String();
  const uint8_t* p = payload.data() + 4;
  size_t remain = payload.size() - 4;
  try {
    uint16_t len = 0;
    const char* text = Serialization::decode_str16(&p, &remain, &len);
    return String(text, strnlen(text, len));
  } catch (const Exception&) {
    return String();
  }
}

const uint8_t* BrokerResponse::decode(Serializable& record) const {
  if (payload.size() < 4)
    throw BrokerClientError("response without an error code");
  const uint8_t* p = payload.data() + 4;
  size_t remain = payload.size() - 4;
  try {
    record.decode(&p, &remain);
  } catch (const Exception& e) {
    throw BrokerClientError(String("undecodable response record: ") + e.what());
  }
  return p;
}

BrokerClient::~BrokerClient() {
  close();
}

void BrokerClient::connect(uint16_t port) {
  close();
  int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0)
    throw BrokerClientError(String("socket: ") + strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int error = errno;
    ::close(sd);
    throw BrokerClientError(String("connect: ") + strerror(error));
  }
  int one = 1;
  setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_sd = sd;
  m_in.resize(m_buffer_size);
  m_in_start = m_in_end = 0;
}

void BrokerClient::close() {
  if (m_sd >= 0) {
    ::close(m_sd);
    m_sd = -1;
  }
}

void BrokerClient::reset() {
  if (m_sd >= 0) {
    linger lin{1, 0};
    setsockopt(m_sd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    close();
  }
}

bool BrokerClient::write_all(const struct iovec* iov_in, int count) {
  if (m_sd < 0)
    return false;
  iovec iov[4];
  memcpy(iov, iov_in, count * sizeof(iovec));
  iovec* cur = iov;
  while (count > 0) {
    ssize_t n = ::writev(m_sd, cur, count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    while (count > 0 && static_cast<size_t>(n) >= cur->iov_len) {
      n -= cur->iov_len;
      ++cur;
      --count;
    }
    if (count > 0) {
      cur->iov_base = static_cast<uint8_t*>(cur->iov_base) + n;
      cur->iov_len -= n;
    }
  }
  return true;
}

bool BrokerClient::send_bytes(const void* data, size_t len) {
  iovec iov{const_cast<void*>(data), len};
  return write_all(&iov, 1);
}

uint32_t BrokerClient::send_request(uint64_t command, const Serializable* record, const void* data,
                                    size_t data_len, uint32_t gid, uint16_t alignment,
                                    uint16_t extra_flags) {
  uint8_t head[CommHeader::FIXED_LENGTH + MAX_RECORD];
  size_t record_len = record ? record->encoded_length() : 0;
  if (record_len > MAX_RECORD)
    throw BrokerClientError("request record too long");
  size_t padding = 0;
  if (alignment && alignment > record_len)
    padding = alignment - record_len;
  std::vector<uint8_t> pad(padding, 0);

  CommHeader header(command);
  header.flags = CommHeader::FLAG_REQUEST | extra_flags;
  header.id = m_next_id++;
  if (m_next_id == 0)
    m_next_id = 1;
  header.gid = gid;
  header.alignment = alignment;
  header.total_len =
      static_cast<uint32_t>(CommHeader::FIXED_LENGTH + record_len + padding + data_len);
  uint8_t* p = head;
  header.encode(&p);
  if (record)
    record->encode(&p);

  iovec iov[3];
  int count = 0;
  iov[count++] = {head, static_cast<size_t>(p - head)};
  if (padding)
    iov[count++] = {pad.data(), padding};
  if (data_len)
    iov[count++] = {const_cast<void*>(data), data_len};
  if (!write_all(iov, count))
    throw BrokerClientError(String("send: ") + strerror(errno));
  return header.id;
}

bool BrokerClient::fill(size_t wanted, int timeout_ms) {
  while (m_in_end - m_in_start < wanted) {
    if (m_in.size() - m_in_start < wanted) {
      memmove(m_in.data(), m_in.data() + m_in_start, m_in_end - m_in_start);
      m_in_end -= m_in_start;
      m_in_start = 0;
      if (m_in.size() < wanted)
        m_in.resize(wanted);
    }
    ssize_t n = ::recv(m_sd, m_in.data() + m_in_end, m_in.size() - m_in_end, MSG_DONTWAIT);
    if (n > 0) {
      m_in_end += n;
      continue;
    }
    if (n == 0)
      return false;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN)
      return false;
    pollfd pfd{m_sd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready == 0)
      return false;
    if (ready < 0 && errno != EINTR)
      return false;
  }
  return true;
}

bool BrokerClient::receive(BrokerResponse& response, int timeout_ms) {
  if (m_sd < 0)
    return false;
  if (!fill(CommHeader::FIXED_LENGTH, timeout_ms))
    return false;
  size_t header_len = m_in[m_in_start + 1];
  if (header_len < CommHeader::FIXED_LENGTH)
    throw BrokerClientError("response header length below 38");
  if (!fill(header_len, timeout_ms))
    return false;
  const uint8_t* p = m_in.data() + m_in_start;
  size_t remain = header_len;
  try {
    response.header.decode(&p, &remain);
  } catch (const Exception& e) {
    throw BrokerClientError(String("bad response header: ") + e.what());
  }
  if (response.header.total_len < header_len)
    throw BrokerClientError("response shorter than its header");
  size_t total = response.header.total_len;
  if (!fill(total, timeout_ms))
    return false;
  response.payload.assign(m_in.data() + m_in_start + header_len, m_in.data() + m_in_start + total);
  m_in_start += total;
  if (m_in_start == m_in_end)
    m_in_start = m_in_end = 0;
  return true;
}

void BrokerClient::call(BrokerResponse& response, uint64_t command, const Serializable* record,
                        const void* data, size_t data_len, uint32_t gid) {
  uint32_t id = send_request(command, record, data, data_len, gid);
  if (!receive(response))
    throw BrokerClientError("no response to command " + std::to_string(command));
  if (response.header.id != id)
    throw BrokerClientError("response to another request");
}

bool BrokerClient::wait_closed(int timeout_ms) {
  if (m_sd < 0)
    return true;
  pollfd pfd{m_sd, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0)
    return false;
  uint8_t byte;
  ssize_t n = ::recv(m_sd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

int32_t BrokerClient::open(const String& name, int32_t* fd) {
  Req::Open record(name.c_str(), 0, 0);
  BrokerResponse response;
  call(response, Protocol::COMMAND_OPEN, &record);
  if (response.error() == 0) {
    Resp::Open result;
    response.decode(result);
    *fd = result.get_fd();
  }
  return response.error();
}

int32_t BrokerClient::create(const String& name, bool overwrite, int32_t* fd) {
  Req::Create record(name.c_str(), overwrite ? 2 : 0, 0, 0, 0);
  BrokerResponse response;
  call(response, Protocol::COMMAND_CREATE, &record);
  if (response.error() == 0) {
    Resp::Open result;
    response.decode(result);
    *fd = result.get_fd();
  }
  return response.error();
}

int32_t BrokerClient::close_file(int32_t fd) {
  Req::Close record(fd);
  BrokerResponse response;
  call(response, Protocol::COMMAND_CLOSE, &record);
  return response.error();
}

int32_t BrokerClient::append(int32_t fd, const void* data, uint32_t len, bool sync,
                             uint64_t* offset, uint32_t gid) {
  Req::Append record(fd, len, sync);
  BrokerResponse response;
  call(response, Protocol::COMMAND_APPEND, &record, data, len, gid);
  if (response.error() == 0) {
    Resp::Append result;
    response.decode(result);
    if (result.get_amount() != len)
      throw BrokerClientError("short append");
    *offset = result.get_offset();
  }
  return response.error();
}

int32_t BrokerClient::pread(int32_t fd, uint64_t offset, uint32_t amount,
                            std::vector<uint8_t>& data) {
  Req::Pread record(fd, offset, amount, false);
  BrokerResponse response;
  call(response, Protocol::COMMAND_PREAD, &record);
  if (response.error() == 0) {
    Resp::Read result;
    const uint8_t* bytes = response.decode(result);
    const uint8_t* end = response.payload.data() + response.payload.size();
    if (static_cast<size_t>(end - bytes) != result.get_amount())
      throw BrokerClientError("pread response length differs from its amount");
    data.assign(bytes, end);
  }
  return response.error();
}

int32_t BrokerClient::read(int32_t fd, uint32_t amount, std::vector<uint8_t>& data,
                           uint64_t* offset) {
  Req::Read record(fd, amount);
  BrokerResponse response;
  call(response, Protocol::COMMAND_READ, &record);
  if (response.error() == 0) {
    Resp::Read result;
    const uint8_t* bytes = response.decode(result);
    const uint8_t* end = response.payload.data() + response.payload.size();
    if (static_cast<size_t>(end - bytes) != result.get_amount())
      throw BrokerClientError("read response length differs from its amount");
    data.assign(bytes, end);
    *offset = result.get_offset();
  }
  return response.error();
}

int32_t BrokerClient::length(const String& name, uint64_t* length) {
  Req::Length record(name.c_str(), false);
  BrokerResponse response;
  call(response, Protocol::COMMAND_LENGTH, &record);
  if (response.error() == 0) {
    Resp::Length result;
    response.decode(result);
    *length = result.get_length();
  }
  return response.error();
}

int32_t BrokerClient::exists(const String& name, bool* exists) {
  Req::Exists record(name.c_str());
  BrokerResponse response;
  call(response, Protocol::COMMAND_EXISTS, &record);
  if (response.error() == 0) {
    Resp::Exists result;
    response.decode(result);
    *exists = result.get_exists();
  }
  return response.error();
}

int32_t BrokerClient::mkdirs(const String& name) {
  Req::Mkdirs record(name.c_str());
  BrokerResponse response;
  call(response, Protocol::COMMAND_MKDIRS, &record);
  return response.error();
}

int32_t BrokerClient::remove(const String& name) {
  Req::Remove record(name.c_str());
  BrokerResponse response;
  call(response, Protocol::COMMAND_REMOVE, &record);
  return response.error();
}

int32_t BrokerClient::status() {
  BrokerResponse response;
  call(response, Protocol::COMMAND_STATUS, nullptr);
  return response.error();
}

} // namespace Cindral::FsBroker::Test
