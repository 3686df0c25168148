/*
 * The cluster-client C API in the shape of Apache Hadoop's libhdfs, for the stand-in library
 * LocalHdfsApache: the local library, answering with Apache's conventions where they differ from
 * the vendor's client. The broker's build against an external libhdfs is tried on it; only the
 * names the broker calls are declared.
 *
 * Where the conventions differ:
 *  - hdfsListDirectory of an empty directory returns NULL and leaves errno 0;
 *  - hdfsOpenFile with O_WRONLY|O_APPEND appends to an existing file only (ENOENT otherwise);
 *  - hdfsFlush only empties the client's buffers; hdfsHSync makes the data durable;
 *  - hdfsDelete takes a third argument, recursive (only 0 is served here), and hdfsDelete or
 *    hdfsRename that does nothing fails with EIO.
 * For the tests, every hdfsHSync that succeeds adds a line to the file named by the environment
 * variable CINDRAL_TEST_HDFS_SYNC_LOG, when it is set.
 */
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;
typedef time_t tTime;
typedef int64_t tOffset;
typedef uint16_t tPort;

typedef enum tObjectKind { kObjectKindFile = 'F', kObjectKindDirectory = 'D' } tObjectKind;

struct hdfs_internal;
typedef struct hdfs_internal* hdfsFS;

struct hdfsFile_internal;
typedef struct hdfsFile_internal* hdfsFile;

typedef struct {
  tObjectKind mKind;
  char* mName;
  tTime mLastMod;
  tOffset mSize;
  short mReplication;
  tOffset mBlockSize;
  char* mOwner;
  char* mGroup;
  short mPermissions;
  tTime mLastAccess;
} hdfsFileInfo;

hdfsFS hdfsConnectNewInstance(const char* nn, tPort port);
int hdfsDisconnect(hdfsFS fs);

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blocksize);
int hdfsCloseFile(hdfsFS fs, hdfsFile file);
tOffset hdfsTell(hdfsFS fs, hdfsFile file);
tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length);
tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length);
tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length);
int hdfsFlush(hdfsFS fs, hdfsFile file);
int hdfsHSync(hdfsFS fs, hdfsFile file);
int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos);

int hdfsExists(hdfsFS fs, const char* path);
hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path);
hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries);
void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries);
int hdfsCreateDirectory(hdfsFS fs, const char* path);
int hdfsDelete(hdfsFS fs, const char* path, int recursive);
int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath);

#ifdef __cplusplus
}
#endif
