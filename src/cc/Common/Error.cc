#include "Common/Error.h"

#include <cstdint>
#include <unordered_map>

namespace Cindral {
namespace Error {

namespace {

struct ErrorInfo {
  int32_t code;
  const char* text;
};

const ErrorInfo error_info[] = {
    {UNPOSSIBLE, "But that's unpossible!"},
    {EXTERNAL, "External error"},
    {FAILED_EXPECTATION, "CINDRAL failed expectation"},
    {OK, "CINDRAL ok"},
    {PROTOCOL_ERROR, "CINDRAL protocol error"},
    {REQUEST_TRUNCATED, "CINDRAL request truncated"},
    {RESPONSE_TRUNCATED, "CINDRAL response truncated"},
    {REQUEST_TIMEOUT, "CINDRAL request timeout"},
    {LOCAL_IO_ERROR, "CINDRAL local i/o error"},
    {BAD_ROOT_LOCATION, "CINDRAL bad root location"},
    {BAD_SCHEMA, "CINDRAL bad schema"},
    {INVALID_METADATA, "CINDRAL invalid metadata"},
    {BAD_KEY, "CINDRAL bad key"},
    {METADATA_NOT_FOUND, "CINDRAL metadata not found"},
    {CDQL_PARSE_ERROR, "CINDRAL CDQL parse error"},
    {FILE_NOT_FOUND, "CINDRAL file not found"},
    {BLOCK_COMPRESSOR_UNSUPPORTED_TYPE, "CINDRAL block compressor unsupported type"},
    {BLOCK_COMPRESSOR_INVALID_ARG, "CINDRAL block compressor invalid arg"},
    {BLOCK_COMPRESSOR_TRUNCATED, "CINDRAL block compressor block truncated"},
    {BLOCK_COMPRESSOR_BAD_HEADER, "CINDRAL block compressor bad block header"},
    {BLOCK_COMPRESSOR_BAD_MAGIC, "CINDRAL block compressor bad magic string"},
    {BLOCK_COMPRESSOR_CHECKSUM_MISMATCH, "CINDRAL block compressor block checksum mismatch"},
    {BLOCK_COMPRESSOR_DEFLATE_ERROR, "CINDRAL block compressor deflate error"},
    {BLOCK_COMPRESSOR_INFLATE_ERROR, "CINDRAL block compressor inflate error"},
    {BLOCK_COMPRESSOR_INIT_ERROR, "CINDRAL block compressor initialization error"},
    {TABLE_NOT_FOUND, "CINDRAL table does not exist"},
    {COMMAND_PARSE_ERROR, "CINDRAL command parse error"},
    {CONNECT_ERROR_MASTER, "CINDRAL Master connect error"},
    {CONNECT_ERROR_SORVANE, "CINDRAL Sorvane client connect error"},
    {TOO_MANY_COLUMNS, "CINDRAL too many columns"},
    {BAD_DOMAIN_NAME, "CINDRAL bad domain name"},
    {MALFORMED_REQUEST, "CINDRAL malformed request"},
    {BAD_MEMORY_ALLOCATION, "CINDRAL bad memory allocation"},
    {BAD_SCAN_SPEC, "CINDRAL bad scan specification"},
    {NOT_IMPLEMENTED, "CINDRAL not implemented"},
    {VERSION_MISMATCH, "CINDRAL version mismatch"},
    {CANCELLED, "CINDRAL cancelled"},
    {SCHEMA_PARSE_ERROR, "CINDRAL schema parse error"},
    {SYNTAX_ERROR, "CINDRAL syntax error"},
    {DOUBLE_UNGET, "CINDRAL double unget"},
    {EMPTY_BLOOMFILTER, "CINDRAL empty bloom filter"},
    {BLOOMFILTER_CHECKSUM_MISMATCH, "CINDRAL bloom filter checksum mismatch"},
    {NAME_ALREADY_IN_USE, "CINDRAL name already in use"},
    {NAMESPACE_DOES_NOT_EXIST, "CINDRAL namespace does not exist"},
    {BAD_NAMESPACE, "CINDRAL bad namespace"},
    {NAMESPACE_EXISTS, "CINDRAL namespace exists"},
    {NO_RESPONSE, "CINDRAL no response"},
    {NOT_ALLOWED, "CINDRAL not allowed"},
    {INDUCED_FAILURE, "CINDRAL induced failure"},
    {SERVER_SHUTTING_DOWN, "CINDRAL server shutting down"},
    {LOCATION_UNASSIGNED, "CINDRAL location unassigned"},
    {ALREADY_EXISTS, "CINDRAL cell already exists"},
    {CHECKSUM_MISMATCH, "CINDRAL checksum mismatch"},
    {CLOSED, "CINDRAL closed"},
    {RANGESERVER_NOT_FOUND, "CINDRAL RangeServer not found"},
    {CONNECTION_NOT_INITIALIZED, "CINDRAL connection not initialized"},
    {DUPLICATE_RANGE, "CINDRAL duplicate range"},
    {INVALID_PSEUDO_TABLE_NAME, "CINDRAL invalid pseudo-table name"},
    {BAD_FORMAT, "CINDRAL bad format"},
    {INVALID_ARGUMENT, "CINDRAL invalid argument"},
    {INVALID_OPERATION, "CINDRAL invalid operation"},
    {UNSUPPORTED_OPERATION, "CINDRAL unsupported operation"},
    {COLUMN_FAMILY_NOT_FOUND, "CINDRAL column family not found"},
    {NOTHING_TO_DO, "CINDRAL nothing to do"},
    {INCOMPATIBLE_OPTIONS, "CINDRAL incompatible options"},
    {BAD_VALUE, "CINDRAL bad value"},
    {SCHEMA_GENERATION_MISMATCH, "CINDRAL schema generation mismatch"},
    {INVALID_METHOD_IDENTIFIER, "CINDRAL invalid method identifier"},
    {SERVER_NOT_READY, "CINDRAL server not ready"},
    {CONFIG_BAD_ARGUMENT, "CONFIG bad argument(s)"},
    {CONFIG_BAD_CFG_FILE, "CONFIG bad cfg file"},
    {CONFIG_GET_ERROR, "CONFIG failed to get config value"},
    {CONFIG_BAD_VALUE, "CONFIG bad config value"},
    {COMM_NOT_CONNECTED, "COMM not connected"},
    {COMM_BROKEN_CONNECTION, "COMM broken connection"},
    {COMM_CONNECT_ERROR, "COMM connect error"},
    {COMM_ALREADY_CONNECTED, "COMM already connected"},
    {COMM_SEND_ERROR, "COMM send error"},
    {COMM_RECEIVE_ERROR, "COMM receive error"},
    {COMM_POLL_ERROR, "COMM poll error"},
    {COMM_CONFLICTING_ADDRESS, "COMM conflicting address"},
    {COMM_SOCKET_ERROR, "COMM socket error"},
    {COMM_BIND_ERROR, "COMM bind error"},
    {COMM_LISTEN_ERROR, "COMM listen error"},
    {COMM_HEADER_CHECKSUM_MISMATCH, "COMM header checksum mismatch"},
    {COMM_PAYLOAD_CHECKSUM_MISMATCH, "COMM payload checksum mismatch"},
    {COMM_BAD_HEADER, "COMM bad header"},
    {COMM_INVALID_PROXY, "COMM invalid proxy"},
    {FSBROKER_BAD_FILE_HANDLE, "FS BROKER bad file handle"},
    {FSBROKER_IO_ERROR, "FS BROKER i/o error"},
    {FSBROKER_FILE_NOT_FOUND, "FS BROKER file not found"},
    {FSBROKER_BAD_FILENAME, "FS BROKER bad filename"},
    {FSBROKER_PERMISSION_DENIED, "FS BROKER permission denied"},
    {FSBROKER_INVALID_ARGUMENT, "FS BROKER invalid argument"},
    {FSBROKER_INVALID_CONFIG, "FS BROKER invalid config value"},
    {FSBROKER_EOF, "FS BROKER end of file"},
    {SORVANE_IO_ERROR, "SORVANE i/o error"},
    {SORVANE_CREATE_FAILED, "SORVANE create failed"},
    {SORVANE_FILE_NOT_FOUND, "SORVANE file not found"},
    {SORVANE_ATTRIBUTE_NOT_FOUND, "SORVANE attribute not found"},
    {SORVANE_DELETE_ERROR, "SORVANE delete error"},
    {SORVANE_BAD_PATHNAME, "SORVANE bad pathname"},
    {SORVANE_PERMISSION_DENIED, "SORVANE permission denied"},
    {SORVANE_EXPIRED_SESSION, "SORVANE expired session"},
    {SORVANE_FILE_EXISTS, "SORVANE file exists"},
    {SORVANE_IS_DIRECTORY, "SORVANE is directory"},
    {SORVANE_INVALID_HANDLE, "SORVANE invalid handle"},
    {SORVANE_REQUEST_CANCELLED, "SORVANE request cancelled"},
    {SORVANE_MODE_RESTRICTION, "SORVANE mode restriction"},
    {SORVANE_ALREADY_LOCKED, "SORVANE already locked"},
    {SORVANE_LOCK_CONFLICT, "SORVANE lock conflict"},
    {SORVANE_NOT_LOCKED, "SORVANE not locked"},
    {SORVANE_BAD_ATTRIBUTE, "SORVANE bad attribute"},
    {SORVANE_BERKELEYDB_ERROR, "SORVANE Berkeley DB error"},
    {SORVANE_DIRECTORY_NOT_EMPTY, "SORVANE directory not empty"},
    {SORVANE_BERKELEYDB_DEADLOCK, "SORVANE Berkeley DB deadlock"},
    {SORVANE_BERKELEYDB_REP_HANDLE_DEAD, "SORVANE Berkeley DB replication handle dead"},
    {SORVANE_FILE_OPEN, "SORVANE file open"},
    {SORVANE_CLI_PARSE_ERROR, "SORVANE CLI parse error"},
    {SORVANE_UNABLE_TO_CREATE_SESSION, "SORVANE unable to create session "},
    {SORVANE_NOT_MASTER_LOCATION, "SORVANE not master location"},
    {SORVANE_STATEDB_ERROR, "SORVANE State DB error"},
    {SORVANE_STATEDB_DEADLOCK, "SORVANE State DB deadlock"},
    {SORVANE_STATEDB_BAD_KEY, "SORVANE State DB bad key"},
    {SORVANE_STATEDB_BAD_VALUE, "SORVANE State DB bad value"},
    {SORVANE_STATEDB_ALREADY_DELETED,
     "SORVANE State DB attempt to access/delete previously deleted state"},
    {SORVANE_STATEDB_EVENT_EXISTS, "SORVANE State DB event exists"},
    {SORVANE_STATEDB_EVENT_DOES_NOT_EXIST, "SORVANE State DB event does not exist"},
    {SORVANE_STATEDB_EVENT_ATTR_NOT_FOUND, "SORVANE State DB event attr not found"},
    {SORVANE_STATEDB_SESSION_EXISTS, "SORVANE State DB session exists"},
    {SORVANE_STATEDB_SESSION_DOES_NOT_EXIST, "SORVANE State DB session does not exist"},
    {SORVANE_STATEDB_SESSION_ATTR_NOT_FOUND, "SORVANE State DB session attr not found"},
    {SORVANE_STATEDB_HANDLE_EXISTS, "SORVANE State DB handle exists"},
    {SORVANE_STATEDB_HANDLE_DOES_NOT_EXIST, "SORVANE State DB handle does not exist"},
    {SORVANE_STATEDB_HANDLE_ATTR_NOT_FOUND, "SORVANE State DB handle attr not found"},
    {SORVANE_STATEDB_NODE_EXISTS, "SORVANE State DB node exists"},
    {SORVANE_STATEDB_NODE_DOES_NOT_EXIST, "SORVANE State DB node does not exist"},
    {SORVANE_STATEDB_NODE_ATTR_NOT_FOUND, "SORVANE State DB node attr not found"},
    {SORVANE_VERSION_MISMATCH, "SORVANE client/server protocol version mismatch"},
    {MASTER_TABLE_EXISTS, "MASTER table exists"},
    {MASTER_BAD_SCHEMA, "MASTER bad schema"},
    {MASTER_NOT_RUNNING, "MASTER not running"},
    {MASTER_NO_RANGE_SERVERS, "MASTER no range servers"},
    {MASTER_FILE_NOT_LOCKED, "MASTER file not locked"},
    {MASTER_LOCATION_ALREADY_REGISTERED,
     "MASTER range server with same location already registered"},
    {MASTER_BAD_COLUMN_FAMILY, "MASTER bad column family"},
    {MASTER_SCHEMA_GENERATION_MISMATCH, "Master schema generation mismatch"},
    {MASTER_LOCATION_ALREADY_ASSIGNED, "MASTER location already assigned"},
    {MASTER_LOCATION_INVALID, "MASTER location invalid"},
    {MASTER_OPERATION_IN_PROGRESS, "MASTER operation in progress"},
    {MASTER_RANGESERVER_IN_RECOVERY, "MASTER RangeServer in recovery"},
    {MASTER_BALANCE_OPERATION_PREVENTED, "MASTER balance operation prevented"},
    {RANGESERVER_GENERATION_MISMATCH, "RANGE SERVER generation mismatch"},
    {RANGESERVER_RANGE_ALREADY_LOADED, "RANGE SERVER range already loaded"},
    {RANGESERVER_RANGE_MISMATCH, "RANGE SERVER range mismatch"},
    {RANGESERVER_NONEXISTENT_RANGE, "RANGE SERVER non-existent range"},
    {RANGESERVER_OUT_OF_RANGE, "RANGE SERVER out of range"},
    {RANGESERVER_RANGE_NOT_FOUND, "RANGE SERVER range not found"},
    {RANGESERVER_INVALID_SCANNER_ID, "RANGE SERVER invalid scanner id"},
    {RANGESERVER_SCHEMA_PARSE_ERROR, "RANGE SERVER schema parse error"},
    {RANGESERVER_INVALID_COLUMN_FAMILY_ID, "RANGE SERVER invalid column family id"},
    {RANGESERVER_INVALID_COLUMN_FAMILY, "RANGE SERVER invalid column family"},
    {RANGESERVER_TRUNCATED_COMMIT_LOG, "RANGE SERVER truncated commit log"},
    {RANGESERVER_NO_METADATA_FOR_RANGE, "RANGE SERVER no metadata for range"},
    {RANGESERVER_SHUTTING_DOWN, "RANGE SERVER shutting down"},
    {RANGESERVER_CORRUPT_COMMIT_LOG, "RANGE SERVER corrupt commit log"},
    {RANGESERVER_UNAVAILABLE, "RANGE SERVER unavailable"},
    {RANGESERVER_REVISION_ORDER_ERROR, "RANGE SERVER supplied revision is not strictly increasing"},
    {RANGESERVER_ROW_OVERFLOW, "RANGE SERVER row overflow"},
    {RANGESERVER_TABLE_NOT_FOUND, "RANGE SERVER table not found"},
    {RANGESERVER_BAD_SCAN_SPECIFICATION, "RANGE SERVER bad scan specification"},
    {RANGESERVER_CLOCK_SKEW_DETECTED, "RANGE SERVER clock skew detected"},
    {RANGESERVER_BAD_CELLSTORE_FILENAME, "RANGE SERVER bad CellStore filename"},
    {RANGESERVER_CORRUPT_CELLSTORE, "RANGE SERVER corrupt CellStore"},
    {RANGESERVER_TABLE_DROPPED, "RANGE SERVER table dropped"},
    {RANGESERVER_UNEXPECTED_TABLE_ID, "RANGE SERVER unexpected table ID"},
    {RANGESERVER_RANGE_BUSY, "RANGE SERVER range busy"},
    {RANGESERVER_BAD_CELL_INTERVAL, "RANGE SERVER bad cell interval"},
    {RANGESERVER_SHORT_CELLSTORE_READ, "RANGE SERVER short cellstore read"},
    {RANGESERVER_RANGE_NO_LONGER_ACTIVE, "RANGE SERVER range no longer active"},
    {RANGESERVER_FRAGMENT_ALREADY_PROCESSED, "RANGE SERVER fragment already processed"},
    {RANGESERVER_RECOVERY_PLAN_GENERATION_MISMATCH,
     "RANGE SERVER recovery plan generation mismatch"},
    {RANGESERVER_PHANTOM_RANGE_MAP_NOT_FOUND, "RANGE SERVER phantom range map not found"},
    {RANGESERVER_RANGES_ALREADY_LIVE, "RANGE SERVER ranges already live"},
    {RANGESERVER_RANGE_NOT_YET_ACKNOWLEDGED, "RANGE SERVER range not yet acknowledged"},
    {RANGESERVER_SERVER_IN_READONLY_MODE, "RANGE SERVER server in readonly mode"},
    {RANGESERVER_RANGE_NOT_YET_RELINQUISHED, "RANGE SERVER range not yet relinquished"},
    {CDQL_BAD_LOAD_FILE_FORMAT, "CDQL bad load file format"},
    {CDQL_BAD_COMMAND, "CDQL bad command"},
    {METALOG_VERSION_MISMATCH, "METALOG version mismatch"},
    {METALOG_BAD_RS_HEADER, "METALOG bad range server metalog header"},
    {METALOG_BAD_METALOG_HEADER, "METALOG bad metalog header"},
    {METALOG_ENTRY_TRUNCATED, "METALOG entry truncated"},
    {METALOG_CHECKSUM_MISMATCH, "METALOG checksum mismatch"},
    {METALOG_BAD_ENTRY_TYPE, "METALOG bad entry type"},
    {METALOG_ENTRY_OUT_OF_ORDER, "METALOG entry out of order"},
    {METALOG_MISSING_RECOVER_ENTITY, "METALOG missing RECOVER entity"},
    {METALOG_BACKUP_FILE_MISMATCH, "METALOG backup file mismatch"},
    {METALOG_READ_ERROR, "METALOG read error"},
    {SERIALIZATION_INPUT_OVERRUN, "SERIALIZATION input buffer overrun"},
    {SERIALIZATION_BAD_VINT, "SERIALIZATION bad vint encoding"},
    {SERIALIZATION_BAD_VSTR, "SERIALIZATION bad vstr encoding"},
    {SERIALIZATION_VERSION_MISMATCH, "SERIALIZATION version mismatch"},
    {THRIFTBROKER_BAD_SCANNER_ID, "THRIFT BROKER bad scanner id"},
    {THRIFTBROKER_BAD_MUTATOR_ID, "THRIFT BROKER bad mutator id"},
    {THRIFTBROKER_BAD_NAMESPACE_ID, "THRIFT BROKER bad namespace id"},
    {THRIFTBROKER_BAD_FUTURE_ID, "THRIFT BROKER bad future id"},
    {0, nullptr},
};

typedef std::unordered_map<int, const char*> TextMap;

TextMap build_text_map() {
  TextMap map(10);
  for (const ErrorInfo* info = error_info; info->text; ++info)
    map.emplace(info->code, info->text);
  return map;
}

// Built on first use, so that code running before main can look texts up too;
// the map is never changed afterwards and needs no lock.
const TextMap& text_map() {
  static const TextMap map = build_text_map();
  return map;
}

// Fills the map while the process starts.
const TextMap& text_map_at_start = text_map();

} // namespace

const char* get_text(int error) {
  const TextMap& map = text_map();
  auto it = map.find(error);
  return it == map.end() ? "ERROR NOT REGISTERED" : it->second;
}

std::ostream& generate_html_error_code_documentation(std::ostream& out) {
  out << "<table border=\"1\" cellpadding=\"4\" cellspacing=\"1\" style=\"width: 720px; \">\n"
      << "<thead><tr><th scope=\"col\">Code<br />(hexidecimal)</th>\n"
      << "<th scope=\"col\">Code<br />(decimal)</th>\n"
      << "<th scope=\"col\">Description</th></tr></thead><tbody>\n";
  for (const ErrorInfo* info = error_info; info->text; ++info) {
    if (info->code < 0)
      out << "<tr><td style=\"text-align: right; \"><code></code></td>\n";
    else
      out << "<tr><td style=\"text-align: right; \"><code>0x" << std::hex << info->code << std::dec
          << "</code></td>\n";
    out << "<td style=\"text-align: right; \"><code>" << info->code << "</code></td>\n"
        << "<td>" << info->text << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
  out.flush();
  return out;
}

} // namespace Error
} // namespace Cindral
