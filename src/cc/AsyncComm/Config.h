#pragma once

namespace Cindral {
namespace Config {

/// Registers "workers" and "reactors" and ties "timeout" to
/// "Cindral.Request.Timeout". Call before the command line is parsed.
void init_comm_options();

/// Registers "port" and "pidfile". Call before the command line is parsed.
void init_generic_server_options();

/// Writes the pid file when "pidfile" is set; a pid file that cannot be written
/// stops the process.
void init_generic_server();

/// Reports the processor count when verbose, fixes "reactors" (default: the
/// processor count) and starts the reactors.
void init_comm();

/// Writes the process id and a newline to path, replacing its contents. Refuses
/// symbolic links and anything but a regular file. False on any failure.
bool write_pid_file(const char* path);

} // namespace Config
} // namespace Cindral
