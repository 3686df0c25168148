/*
 * Keeps the process's error codes in one macro table from which both the constants and their texts
 * are generated. The table takes another macro, X, and applies it to each entry: here that yields
 * the enumerators, and in the implementation of get_text() the array of codes and texts. A new
 * error therefore needs one new entry, and the two cannot drift apart. The upper 16 bits of a code
 * give its group: 0x30001 >> 16 is 3, the lock service. Configuration codes are an exception, as
 * 1001 >> 16 is 0, the same as for general errors.
 */
#pragma once

#include <ostream>

/// The error table: X(enumerator, code, text) for every code, in the order
/// the documentation lists them.
// clang-format off
#define CINDRAL_ERROR_TABLE(X)                                                                     \
  /* General */                                                                                    \
  X(UNPOSSIBLE, -3, "But that's unpossible!")                                                      \
  X(EXTERNAL, -2, "External error")                                                                \
  X(FAILED_EXPECTATION, -1, "CINDRAL failed expectation")                                          \
  X(OK, 0, "CINDRAL ok")                                                                           \
  X(PROTOCOL_ERROR, 1, "CINDRAL protocol error")                                                   \
  X(REQUEST_TRUNCATED, 2, "CINDRAL request truncated")                                             \
  X(RESPONSE_TRUNCATED, 3, "CINDRAL response truncated")                                           \
  X(REQUEST_TIMEOUT, 4, "CINDRAL request timeout")                                                 \
  X(LOCAL_IO_ERROR, 5, "CINDRAL local i/o error")                                                  \
  X(BAD_ROOT_LOCATION, 6, "CINDRAL bad root location")                                             \
  X(BAD_SCHEMA, 7, "CINDRAL bad schema")                                                           \
  X(INVALID_METADATA, 8, "CINDRAL invalid metadata")                                               \
  X(BAD_KEY, 9, "CINDRAL bad key")                                                                 \
  X(METADATA_NOT_FOUND, 10, "CINDRAL metadata not found")                                          \
  X(CDQL_PARSE_ERROR, 11, "CINDRAL CDQL parse error")                                              \
  X(FILE_NOT_FOUND, 12, "CINDRAL file not found")                                                  \
  X(BLOCK_COMPRESSOR_UNSUPPORTED_TYPE, 13, "CINDRAL block compressor unsupported type")            \
  X(BLOCK_COMPRESSOR_INVALID_ARG, 14, "CINDRAL block compressor invalid arg")                      \
  X(BLOCK_COMPRESSOR_TRUNCATED, 15, "CINDRAL block compressor block truncated")                    \
  X(BLOCK_COMPRESSOR_BAD_HEADER, 16, "CINDRAL block compressor bad block header")                  \
  X(BLOCK_COMPRESSOR_BAD_MAGIC, 17, "CINDRAL block compressor bad magic string")                   \
  X(BLOCK_COMPRESSOR_CHECKSUM_MISMATCH, 18, "CINDRAL block compressor block checksum mismatch")    \
  X(BLOCK_COMPRESSOR_DEFLATE_ERROR, 19, "CINDRAL block compressor deflate error")                  \
  X(BLOCK_COMPRESSOR_INFLATE_ERROR, 20, "CINDRAL block compressor inflate error")                  \
  X(BLOCK_COMPRESSOR_INIT_ERROR, 21, "CINDRAL block compressor initialization error")              \
  X(TABLE_NOT_FOUND, 22, "CINDRAL table does not exist")                                           \
  X(COMMAND_PARSE_ERROR, 26, "CINDRAL command parse error")                                        \
  X(CONNECT_ERROR_MASTER, 27, "CINDRAL Master connect error")                                      \
  X(CONNECT_ERROR_SORVANE, 28, "CINDRAL Sorvane client connect error")                             \
  X(TOO_MANY_COLUMNS, 24, "CINDRAL too many columns")                                              \
  X(BAD_DOMAIN_NAME, 25, "CINDRAL bad domain name")                                                \
  X(MALFORMED_REQUEST, 23, "CINDRAL malformed request")                                            \
  X(BAD_MEMORY_ALLOCATION, 29, "CINDRAL bad memory allocation")                                    \
  X(BAD_SCAN_SPEC, 30, "CINDRAL bad scan specification")                                           \
  X(NOT_IMPLEMENTED, 31, "CINDRAL not implemented")                                                \
  X(VERSION_MISMATCH, 32, "CINDRAL version mismatch")                                              \
  X(CANCELLED, 33, "CINDRAL cancelled")                                                            \
  X(SCHEMA_PARSE_ERROR, 34, "CINDRAL schema parse error")                                          \
  X(SYNTAX_ERROR, 35, "CINDRAL syntax error")                                                      \
  X(DOUBLE_UNGET, 36, "CINDRAL double unget")                                                      \
  X(EMPTY_BLOOMFILTER, 37, "CINDRAL empty bloom filter")                                           \
  X(BLOOMFILTER_CHECKSUM_MISMATCH, 38, "CINDRAL bloom filter checksum mismatch")                   \
  X(NAME_ALREADY_IN_USE, 39, "CINDRAL name already in use")                                        \
  X(NAMESPACE_DOES_NOT_EXIST, 40, "CINDRAL namespace does not exist")                              \
  X(BAD_NAMESPACE, 41, "CINDRAL bad namespace")                                                    \
  X(NAMESPACE_EXISTS, 42, "CINDRAL namespace exists")                                              \
  X(NO_RESPONSE, 43, "CINDRAL no response")                                                        \
  X(NOT_ALLOWED, 44, "CINDRAL not allowed")                                                        \
  X(INDUCED_FAILURE, 45, "CINDRAL induced failure")                                                \
  X(SERVER_SHUTTING_DOWN, 46, "CINDRAL server shutting down")                                      \
  X(LOCATION_UNASSIGNED, 47, "CINDRAL location unassigned")                                        \
  X(ALREADY_EXISTS, 48, "CINDRAL cell already exists")                                             \
  X(CHECKSUM_MISMATCH, 49, "CINDRAL checksum mismatch")                                            \
  X(CLOSED, 50, "CINDRAL closed")                                                                  \
  X(RANGESERVER_NOT_FOUND, 51, "CINDRAL RangeServer not found")                                    \
  X(CONNECTION_NOT_INITIALIZED, 52, "CINDRAL connection not initialized")                          \
  X(DUPLICATE_RANGE, 53, "CINDRAL duplicate range")                                                \
  X(INVALID_PSEUDO_TABLE_NAME, 54, "CINDRAL invalid pseudo-table name")                            \
  X(BAD_FORMAT, 55, "CINDRAL bad format")                                                          \
  X(INVALID_ARGUMENT, 56, "CINDRAL invalid argument")                                              \
  X(INVALID_OPERATION, 57, "CINDRAL invalid operation")                                            \
  X(UNSUPPORTED_OPERATION, 58, "CINDRAL unsupported operation")                                    \
  X(COLUMN_FAMILY_NOT_FOUND, 59, "CINDRAL column family not found")                                \
  X(NOTHING_TO_DO, 60, "CINDRAL nothing to do")                                                    \
  X(INCOMPATIBLE_OPTIONS, 61, "CINDRAL incompatible options")                                      \
  X(BAD_VALUE, 62, "CINDRAL bad value")                                                            \
  X(SCHEMA_GENERATION_MISMATCH, 63, "CINDRAL schema generation mismatch")                          \
  X(INVALID_METHOD_IDENTIFIER, 64, "CINDRAL invalid method identifier")                            \
  X(SERVER_NOT_READY, 65, "CINDRAL server not ready")                                              \
  /* Configuration */                                                                              \
  X(CONFIG_BAD_ARGUMENT, 1001, "CONFIG bad argument(s)")                                           \
  X(CONFIG_BAD_CFG_FILE, 1002, "CONFIG bad cfg file")                                              \
  X(CONFIG_GET_ERROR, 1003, "CONFIG failed to get config value")                                   \
  X(CONFIG_BAD_VALUE, 1004, "CONFIG bad config value")                                             \
  /* Messaging */                                                                                  \
  X(COMM_NOT_CONNECTED, 0x10001, "COMM not connected")                                             \
  X(COMM_BROKEN_CONNECTION, 0x10002, "COMM broken connection")                                     \
  X(COMM_CONNECT_ERROR, 0x10003, "COMM connect error")                                             \
  X(COMM_ALREADY_CONNECTED, 0x10004, "COMM already connected")                                     \
  X(COMM_SEND_ERROR, 0x10006, "COMM send error")                                                   \
  X(COMM_RECEIVE_ERROR, 0x10007, "COMM receive error")                                             \
  X(COMM_POLL_ERROR, 0x10008, "COMM poll error")                                                   \
  X(COMM_CONFLICTING_ADDRESS, 0x10009, "COMM conflicting address")                                 \
  X(COMM_SOCKET_ERROR, 0x1000A, "COMM socket error")                                               \
  X(COMM_BIND_ERROR, 0x1000B, "COMM bind error")                                                   \
  X(COMM_LISTEN_ERROR, 0x1000C, "COMM listen error")                                               \
  X(COMM_HEADER_CHECKSUM_MISMATCH, 0x1000D, "COMM header checksum mismatch")                       \
  X(COMM_PAYLOAD_CHECKSUM_MISMATCH, 0x1000E, "COMM payload checksum mismatch")                     \
  X(COMM_BAD_HEADER, 0x1000F, "COMM bad header")                                                   \
  X(COMM_INVALID_PROXY, 0x10010, "COMM invalid proxy")                                             \
  /* File-system broker */                                                                         \
  X(FSBROKER_BAD_FILE_HANDLE, 0x20001, "FS BROKER bad file handle")                                \
  X(FSBROKER_IO_ERROR, 0x20002, "FS BROKER i/o error")                                             \
  X(FSBROKER_FILE_NOT_FOUND, 0x20003, "FS BROKER file not found")                                  \
  X(FSBROKER_BAD_FILENAME, 0x20004, "FS BROKER bad filename")                                      \
  X(FSBROKER_PERMISSION_DENIED, 0x20005, "FS BROKER permission denied")                            \
  X(FSBROKER_INVALID_ARGUMENT, 0x20006, "FS BROKER invalid argument")                              \
  X(FSBROKER_INVALID_CONFIG, 0x20007, "FS BROKER invalid config value")                            \
  X(FSBROKER_EOF, 0x20008, "FS BROKER end of file")                                                \
  /* Lock service */                                                                               \
  X(SORVANE_IO_ERROR, 0x30001, "SORVANE i/o error")                                                \
  X(SORVANE_CREATE_FAILED, 0x30002, "SORVANE create failed")                                       \
  X(SORVANE_FILE_NOT_FOUND, 0x30003, "SORVANE file not found")                                     \
  X(SORVANE_ATTRIBUTE_NOT_FOUND, 0x30004, "SORVANE attribute not found")                           \
  X(SORVANE_DELETE_ERROR, 0x30005, "SORVANE delete error")                                         \
  X(SORVANE_BAD_PATHNAME, 0x30006, "SORVANE bad pathname")                                         \
  X(SORVANE_PERMISSION_DENIED, 0x30007, "SORVANE permission denied")                               \
  X(SORVANE_EXPIRED_SESSION, 0x30008, "SORVANE expired session")                                   \
  X(SORVANE_FILE_EXISTS, 0x30009, "SORVANE file exists")                                           \
  X(SORVANE_IS_DIRECTORY, 0x3000A, "SORVANE is directory")                                         \
  X(SORVANE_INVALID_HANDLE, 0x3000B, "SORVANE invalid handle")                                     \
  X(SORVANE_REQUEST_CANCELLED, 0x3000C, "SORVANE request cancelled")                               \
  X(SORVANE_MODE_RESTRICTION, 0x3000D, "SORVANE mode restriction")                                 \
  X(SORVANE_ALREADY_LOCKED, 0x3000E, "SORVANE already locked")                                     \
  X(SORVANE_LOCK_CONFLICT, 0x3000F, "SORVANE lock conflict")                                       \
  X(SORVANE_NOT_LOCKED, 0x30010, "SORVANE not locked")                                             \
  X(SORVANE_BAD_ATTRIBUTE, 0x30011, "SORVANE bad attribute")                                       \
  X(SORVANE_BERKELEYDB_ERROR, 0x30012, "SORVANE Berkeley DB error")                                \
  X(SORVANE_DIRECTORY_NOT_EMPTY, 0x30013, "SORVANE directory not empty")                           \
  X(SORVANE_BERKELEYDB_DEADLOCK, 0x30014, "SORVANE Berkeley DB deadlock")                          \
  X(SORVANE_BERKELEYDB_REP_HANDLE_DEAD, 0x30015, "SORVANE Berkeley DB replication handle dead")    \
  X(SORVANE_FILE_OPEN, 0x30016, "SORVANE file open")                                               \
  X(SORVANE_CLI_PARSE_ERROR, 0x30017, "SORVANE CLI parse error")                                   \
  X(SORVANE_UNABLE_TO_CREATE_SESSION, 0x30018, "SORVANE unable to create session ")                \
  X(SORVANE_NOT_MASTER_LOCATION, 0x30019, "SORVANE not master location")                           \
  X(SORVANE_STATEDB_ERROR, 0x3001A, "SORVANE State DB error")                                      \
  X(SORVANE_STATEDB_DEADLOCK, 0x3001B, "SORVANE State DB deadlock")                                \
  X(SORVANE_STATEDB_BAD_KEY, 0x3001C, "SORVANE State DB bad key")                                  \
  X(SORVANE_STATEDB_BAD_VALUE, 0x3001D, "SORVANE State DB bad value")                              \
  X(SORVANE_STATEDB_ALREADY_DELETED, 0x3001E,                                                      \
    "SORVANE State DB attempt to access/delete previously deleted state")                          \
  X(SORVANE_STATEDB_EVENT_EXISTS, 0x3001F, "SORVANE State DB event exists")                        \
  X(SORVANE_STATEDB_EVENT_DOES_NOT_EXIST, 0x30020, "SORVANE State DB event does not exist")        \
  X(SORVANE_STATEDB_EVENT_ATTR_NOT_FOUND, 0x30021, "SORVANE State DB event attr not found")        \
  X(SORVANE_STATEDB_SESSION_EXISTS, 0x30022, "SORVANE State DB session exists")                    \
  X(SORVANE_STATEDB_SESSION_DOES_NOT_EXIST, 0x30023, "SORVANE State DB session does not exist")    \
  X(SORVANE_STATEDB_SESSION_ATTR_NOT_FOUND, 0x30024, "SORVANE State DB session attr not found")    \
  X(SORVANE_STATEDB_HANDLE_EXISTS, 0x30025, "SORVANE State DB handle exists")                      \
  X(SORVANE_STATEDB_HANDLE_DOES_NOT_EXIST, 0x30026, "SORVANE State DB handle does not exist")      \
  X(SORVANE_STATEDB_HANDLE_ATTR_NOT_FOUND, 0x30027, "SORVANE State DB handle attr not found")      \
  X(SORVANE_STATEDB_NODE_EXISTS, 0x30028, "SORVANE State DB node exists")                          \
  X(SORVANE_STATEDB_NODE_DOES_NOT_EXIST, 0x30029, "SORVANE State DB node does not exist")          \
  X(SORVANE_STATEDB_NODE_ATTR_NOT_FOUND, 0x3002A, "SORVANE State DB node attr not found")          \
  X(SORVANE_VERSION_MISMATCH, 0x30030, "SORVANE client/server protocol version mismatch")          \
  /* Master */                                                                                     \
  X(MASTER_TABLE_EXISTS, 0x40001, "MASTER table exists")                                           \
  X(MASTER_BAD_SCHEMA, 0x40002, "MASTER bad schema")                                               \
  X(MASTER_NOT_RUNNING, 0x40003, "MASTER not running")                                             \
  X(MASTER_NO_RANGE_SERVERS, 0x40004, "MASTER no range servers")                                   \
  X(MASTER_FILE_NOT_LOCKED, 0x40005, "MASTER file not locked")                                     \
  X(MASTER_LOCATION_ALREADY_REGISTERED, 0x40006,                                                   \
    "MASTER range server with same location already registered")                                   \
  X(MASTER_BAD_COLUMN_FAMILY, 0x40007, "MASTER bad column family")                                 \
  X(MASTER_SCHEMA_GENERATION_MISMATCH, 0x40008, "Master schema generation mismatch")               \
  X(MASTER_LOCATION_ALREADY_ASSIGNED, 0x40009, "MASTER location already assigned")                 \
  X(MASTER_LOCATION_INVALID, 0x4000A, "MASTER location invalid")                                   \
  X(MASTER_OPERATION_IN_PROGRESS, 0x4000B, "MASTER operation in progress")                         \
  X(MASTER_RANGESERVER_IN_RECOVERY, 0x4000C, "MASTER RangeServer in recovery")                     \
  X(MASTER_BALANCE_OPERATION_PREVENTED, 0x4000D, "MASTER balance operation prevented")             \
  /* Range server */                                                                               \
  X(RANGESERVER_GENERATION_MISMATCH, 0x50001, "RANGE SERVER generation mismatch")                  \
  X(RANGESERVER_RANGE_ALREADY_LOADED, 0x50002, "RANGE SERVER range already loaded")                \
  X(RANGESERVER_RANGE_MISMATCH, 0x50003, "RANGE SERVER range mismatch")                            \
  X(RANGESERVER_NONEXISTENT_RANGE, 0x50004, "RANGE SERVER non-existent range")                     \
  X(RANGESERVER_OUT_OF_RANGE, 0x50005, "RANGE SERVER out of range")                                \
  X(RANGESERVER_RANGE_NOT_FOUND, 0x50006, "RANGE SERVER range not found")                          \
  X(RANGESERVER_INVALID_SCANNER_ID, 0x50007, "RANGE SERVER invalid scanner id")                    \
  X(RANGESERVER_SCHEMA_PARSE_ERROR, 0x50008, "RANGE SERVER schema parse error")                    \
  X(RANGESERVER_INVALID_COLUMN_FAMILY_ID, 0x50009, "RANGE SERVER invalid column family id")        \
  X(RANGESERVER_INVALID_COLUMN_FAMILY, 0x5000A, "RANGE SERVER invalid column family")              \
  X(RANGESERVER_TRUNCATED_COMMIT_LOG, 0x5000B, "RANGE SERVER truncated commit log")                \
  X(RANGESERVER_NO_METADATA_FOR_RANGE, 0x5000C, "RANGE SERVER no metadata for range")              \
  X(RANGESERVER_SHUTTING_DOWN, 0x5000D, "RANGE SERVER shutting down")                              \
  X(RANGESERVER_CORRUPT_COMMIT_LOG, 0x5000E, "RANGE SERVER corrupt commit log")                    \
  X(RANGESERVER_UNAVAILABLE, 0x5000F, "RANGE SERVER unavailable")                                  \
  X(RANGESERVER_REVISION_ORDER_ERROR, 0x50010,                                                     \
    "RANGE SERVER supplied revision is not strictly increasing")                                   \
  X(RANGESERVER_ROW_OVERFLOW, 0x50011, "RANGE SERVER row overflow")                                \
  X(RANGESERVER_TABLE_NOT_FOUND, 0x50012, "RANGE SERVER table not found")                          \
  X(RANGESERVER_BAD_SCAN_SPECIFICATION, 0x50013, "RANGE SERVER bad scan specification")            \
  X(RANGESERVER_CLOCK_SKEW_DETECTED, 0x50014, "RANGE SERVER clock skew detected")                  \
  X(RANGESERVER_BAD_CELLSTORE_FILENAME, 0x50015, "RANGE SERVER bad CellStore filename")            \
  X(RANGESERVER_CORRUPT_CELLSTORE, 0x50016, "RANGE SERVER corrupt CellStore")                      \
  X(RANGESERVER_TABLE_DROPPED, 0x50017, "RANGE SERVER table dropped")                              \
  X(RANGESERVER_UNEXPECTED_TABLE_ID, 0x50018, "RANGE SERVER unexpected table ID")                  \
  X(RANGESERVER_RANGE_BUSY, 0x50019, "RANGE SERVER range busy")                                    \
  X(RANGESERVER_BAD_CELL_INTERVAL, 0x5001A, "RANGE SERVER bad cell interval")                      \
  X(RANGESERVER_SHORT_CELLSTORE_READ, 0x5001B, "RANGE SERVER short cellstore read")                \
  X(RANGESERVER_RANGE_NO_LONGER_ACTIVE, 0x5001C, "RANGE SERVER range no longer active")            \
  X(RANGESERVER_FRAGMENT_ALREADY_PROCESSED, 0x5001D, "RANGE SERVER fragment already processed")    \
  X(RANGESERVER_RECOVERY_PLAN_GENERATION_MISMATCH, 0x5001E,                                        \
    "RANGE SERVER recovery plan generation mismatch")                                              \
  X(RANGESERVER_PHANTOM_RANGE_MAP_NOT_FOUND, 0x5001F, "RANGE SERVER phantom range map not found")  \
  X(RANGESERVER_RANGES_ALREADY_LIVE, 0x50020, "RANGE SERVER ranges already live")                  \
  X(RANGESERVER_RANGE_NOT_YET_ACKNOWLEDGED, 0x50021, "RANGE SERVER range not yet acknowledged")    \
  X(RANGESERVER_SERVER_IN_READONLY_MODE, 0x50022, "RANGE SERVER server in readonly mode")          \
  X(RANGESERVER_RANGE_NOT_YET_RELINQUISHED, 0x50023, "RANGE SERVER range not yet relinquished")    \
  /* Query language */                                                                             \
  X(CDQL_BAD_LOAD_FILE_FORMAT, 0x60001, "CDQL bad load file format")                               \
  X(CDQL_BAD_COMMAND, 0x60002, "CDQL bad command")                                                 \
  /* Meta log */                                                                                   \
  X(METALOG_VERSION_MISMATCH, 0x70001, "METALOG version mismatch")                                 \
  X(METALOG_BAD_RS_HEADER, 0x70002, "METALOG bad range server metalog header")                     \
  X(METALOG_BAD_METALOG_HEADER, 0x70003, "METALOG bad metalog header")                             \
  X(METALOG_ENTRY_TRUNCATED, 0x70004, "METALOG entry truncated")                                   \
  X(METALOG_CHECKSUM_MISMATCH, 0x70005, "METALOG checksum mismatch")                               \
  X(METALOG_BAD_ENTRY_TYPE, 0x70006, "METALOG bad entry type")                                     \
  X(METALOG_ENTRY_OUT_OF_ORDER, 0x70007, "METALOG entry out of order")                             \
  X(METALOG_MISSING_RECOVER_ENTITY, 0x70008, "METALOG missing RECOVER entity")                     \
  X(METALOG_BACKUP_FILE_MISMATCH, 0x70009, "METALOG backup file mismatch")                         \
  X(METALOG_READ_ERROR, 0x7000A, "METALOG read error")                                             \
  /* Serialization */                                                                              \
  X(SERIALIZATION_INPUT_OVERRUN, 0x80001, "SERIALIZATION input buffer overrun")                    \
  X(SERIALIZATION_BAD_VINT, 0x80002, "SERIALIZATION bad vint encoding")                            \
  X(SERIALIZATION_BAD_VSTR, 0x80003, "SERIALIZATION bad vstr encoding")                            \
  X(SERIALIZATION_VERSION_MISMATCH, 0x80004, "SERIALIZATION version mismatch")                     \
  /* Thrift broker */                                                                              \
  X(THRIFTBROKER_BAD_SCANNER_ID, 0x90001, "THRIFT BROKER bad scanner id")                          \
  X(THRIFTBROKER_BAD_MUTATOR_ID, 0x90002, "THRIFT BROKER bad mutator id")                          \
  X(THRIFTBROKER_BAD_NAMESPACE_ID, 0x90003, "THRIFT BROKER bad namespace id")                      \
  X(THRIFTBROKER_BAD_FUTURE_ID, 0x90004, "THRIFT BROKER bad future id")
// clang-format on

namespace Cindral {

/// Process-wide error codes and their texts.  The component of a code is the
/// code shifted right by 16 bits; every text begins with the component's name.
namespace Error {

// An unscoped enum, so values read as Error::OK and convert to int without a cast, as get_text()
// expects. Values come from the table and not from position: the entry with 22 is followed by 26,
// and moving entries changes only the documentation's order. Gaps such as 0x10005 have no
// enumerator. A repeated name fails to compile, but a repeated number does not: both names would
// share the value, and get_text() would know only the text listed first, because its map keeps the
// first entry for a code. New entries therefore need a number not yet in the table.
enum Code {
// Drops the text and keeps name and number, so X(BAD_KEY, 9, ...) becomes "BAD_KEY = 9,". The
// comma belongs to the macro because the table has no separators between entries, and C++ accepts
// the one left after the last enumerator. The name passes through macro arguments, so if a header
// included earlier defines a macro with the same name as an entry, such as OK, it is replaced
// before it reaches the enum.
#define CINDRAL_ERROR_ENUMERATOR(name, code, text) name = code,
  // Expands the whole table at this point, with X standing for the helper macro. The helper is
  // removed right after use so that it does not reach including files, while the table macro stays
  // defined for further expansions. Within the table each line but the last must end in a
  // backslash, and group headings must be block comments: lines are joined before comments are
  // removed, so a "//" comment would swallow all the entries after it.
  CINDRAL_ERROR_TABLE(CINDRAL_ERROR_ENUMERATOR)
#undef CINDRAL_ERROR_ENUMERATOR
};

/// Returns the text of an error code, or "ERROR NOT REGISTERED" for a code
/// that is not in the table.
const char* get_text(int error);

/// Writes the whole error table as an HTML table and flushes the stream.
std::ostream& generate_html_error_code_documentation(std::ostream& out);

} // namespace Error
} // namespace Cindral
