/*
 * Cluster-client C API in the libhdfs style, served from a local directory.
 *
 * The broker's back end calls the cluster only through the names declared here, so the same code
 * builds against this local library or against a vendor's libhdfs-compatible client library and
 * header. The types and the layout of hdfsFileInfo keep that ABI.
 *
 * Local behaviour:
 *  - hdfsConnectNewInstance names a root directory; every namespace path ("/a/b" or "a/b") lies
 *    below it, "." and ".." are resolved by name, and nothing can reach outside the root: a path
 *    that climbs above it is refused (EACCES) and symbolic links are never followed (EACCES).
 *  - Every failure returns NULL or -1 and sets a nonzero errno; the library never prints.
 *  - Every function may be called from many threads at once, on one hdfsFS and on one hdfsFile.
 */
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;   /* a byte count */
typedef time_t tTime;    /* seconds since the epoch */
typedef int64_t tOffset; /* a file offset or size */
typedef uint16_t tPort;  /* a port number */

typedef enum tObjectKind { kObjectKindFile = 'F', kObjectKindDirectory = 'D' } tObjectKind;

struct hdfs_internal;
typedef struct hdfs_internal* hdfsFS;

struct hdfsFile_internal;
typedef struct hdfsFile_internal* hdfsFile;

/* The description of one path. mOwner and mGroup are always NULL here. */
typedef struct {
  tObjectKind mKind;  /* 'D' for a directory, 'F' for anything else (a symbolic link included) */
  char* mName;        /* the absolute namespace path, such as "/d/x" */
  tTime mLastMod;     /* last modification time */
  tOffset mSize;      /* size in bytes; 0 for a directory */
  short mReplication; /* always 1 */
  tOffset mBlockSize; /* preferred I/O size */
  char* mOwner;
  char* mGroup;
  short mPermissions; /* permission bits */
  tTime mLastAccess;  /* last access time */
} hdfsFileInfo;

/*
 * Connects to the file system named by host: an absolute directory path, a "file://" URI of one,
 * or "default" for the directory fs/local below the current working directory. The directory is
 * created when missing. The port is ignored. Returns NULL with errno set on failure; every other
 * function accepts a NULL hdfsFS and fails with EIO.
 */
hdfsFS hdfsConnectNewInstance(const char* host, tPort port);

/* Releases the connection. Files opened on it stay usable and are closed with hdfsCloseFile. */
int hdfsDisconnect(hdfsFS fs);

/*
 * Opens a file. flags: O_RDONLY reads an existing regular file (a directory gives EISDIR);
 * O_WRONLY creates or truncates; O_WRONLY|O_APPEND appends, creating a missing file. Writes create
 * missing parent directories. O_RDWR gives EINVAL. bufferSize, replication and blocksize are
 * ignored.
 */
hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blocksize);

/* Closes the file; the handle is gone afterwards, even when -1 is returned. */
int hdfsCloseFile(hdfsFS fs, hdfsFile file);

/*
 * The offset of the next byte read or written. For a file opened to append that is the file's
 * length, which writes through other handles of the file move as well.
 */
tOffset hdfsTell(hdfsFS fs, hdfsFile file);

/* Reads up to length bytes at the current position and advances it; 0 at end of file. */
tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length);

/* Reads up to length bytes at position without moving the current position; 0 at end of file. */
tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length);

/* Writes all length bytes; they reach the operating system before the call returns. */
tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length);

/*
 * Makes the data written so far durable. The first flush of a file that its open created or
 * truncated also makes the file's directory entry durable, and those of the directories the open
 * made. Returns 0 or -1.
 */
int hdfsFlush(hdfsFS fs, hdfsFile file);

/* Moves the read position of a file opened for reading. */
int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos);

/* 0 when the path exists, else -1. */
int hdfsExists(hdfsFS fs, const char* path);

/* Describes one path; release it with hdfsFreeFileInfo(info, 1). */
hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path);

/*
 * Lists a directory, sorted by name, without "." and "..". An empty directory gives a non-NULL
 * result with *numEntries 0, which needs no release. On failure, NULL and *numEntries 0.
 */
hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries);

/* Releases what hdfsGetPathInfo or hdfsListDirectory returned. */
void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries);

/* Creates a directory and its missing parents; an existing directory is no error. */
int hdfsCreateDirectory(hdfsFS fs, const char* path);

/* Removes a file or an empty directory (never a tree: ENOTEMPTY). The root cannot be removed. */
int hdfsDelete(hdfsFS fs, const char* path);

/* Renames a path, as rename(2) does. */
int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath);

#ifdef __cplusplus
}
#endif
