#include "LocalRoot.h"

#include <atomic>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

namespace Cindral::LocalHdfs {
namespace {

constexpr int THREADS = 8;

using ConcurrencyTest = LocalRoot;

/// Runs `body(t)` on THREADS threads released together.
template <typename Body>
void run_together(Body body) {
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  for (std::thread& thread : threads)
    thread.join();
}

TEST_F(ConcurrencyTest, WritesOnOneHandleStayWholeAndTellSeesRecordBoundaries) {
  constexpr int RECORD = 97;
  constexpr int RECORDS = 200;
  put(m_root / "log", std::string(RECORD, '#'));
  hdfsFile file = hdfsOpenFile(m_fs, "/log", O_WRONLY | O_APPEND, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  std::atomic<int> failures{0};
  run_together([&](int t) {
    std::string record(RECORD, static_cast<char>('a' + t));
    for (int i = 0; i < RECORDS; ++i) {
      if (hdfsWrite(m_fs, file, record.data(), RECORD) != RECORD)
        ++failures;
      tOffset position = hdfsTell(m_fs, file);
      if (position < RECORD || position % RECORD != 0)
        ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(hdfsTell(m_fs, file), RECORD * (1 + THREADS * RECORDS));
  EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);

  std::string data = contents(m_root / "log");
  ASSERT_EQ(data.size(), size_t(RECORD * (1 + THREADS * RECORDS)));
  std::vector<int> per_thread(THREADS, 0);
  for (size_t at = RECORD; at < data.size(); at += RECORD) {
    std::string record = data.substr(at, RECORD);
    int t = record[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < THREADS) << "at " << at;
    ASSERT_EQ(record, std::string(RECORD, record[0])) << "records interleaved at " << at;
    ++per_thread[t];
  }
  EXPECT_EQ(per_thread, std::vector<int>(THREADS, RECORDS));
}

TEST_F(ConcurrencyTest, ReadsOnOneHandleShareThePositionAndPreadIgnoresIt) {
  constexpr int BLOCK = 64;
  constexpr int BLOCKS = 4000;
  auto block = [](int64_t id) {
    std::string data(BLOCK, '\0');
    for (int i = 0; i < BLOCK; i += 8)
      std::memcpy(&data[i], &id, 8);
    return data;
  };
  std::string whole;
  for (int id = 0; id < BLOCKS; ++id)
    whole += block(id);
  put(m_root / "blocks", whole);
  hdfsFile file = hdfsOpenFile(m_fs, "/blocks", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);

  // Half the threads read the file block by block through the shared position, the other half
  // read blocks at chosen offsets; every block must come back whole, and each once to the readers.
  std::vector<std::vector<int64_t>> seen(THREADS);
  std::atomic<int> failures{0};
  run_together([&](int t) {
    char buffer[BLOCK];
    if (t % 2 == 0) {
      tSize n;
      while ((n = hdfsRead(m_fs, file, buffer, BLOCK)) > 0) {
        int64_t id;
        std::memcpy(&id, buffer, 8);
        if (n != BLOCK || id < 0 || id >= BLOCKS || std::string(buffer, BLOCK) != block(id))
          ++failures;
        else
          seen[t].push_back(id);
      }
      if (n < 0)
        ++failures;
    } else {
      for (int64_t id = t; id < BLOCKS; id += 7) {
        if (hdfsPread(m_fs, file, id * BLOCK, buffer, BLOCK) != BLOCK ||
            std::string(buffer, BLOCK) != block(id))
          ++failures;
        if (hdfsTell(m_fs, file) % BLOCK != 0)
          ++failures;
      }
    }
  });
  EXPECT_EQ(failures, 0);
  std::vector<int> count(BLOCKS, 0);
  for (const auto& ids : seen)
    for (int64_t id : ids)
      ++count[id];
  EXPECT_EQ(count, std::vector<int>(BLOCKS, 1));
  EXPECT_EQ(hdfsTell(m_fs, file), int64_t(BLOCK) * BLOCKS);
  EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);
}

TEST_F(ConcurrencyTest, ThreadsCreatingTheSameParentsAllSucceed) {
  std::atomic<int> failures{0};
  run_together([&](int t) {
    std::string path = "/race/deeper/f" + std::to_string(t);
    hdfsFile file = hdfsOpenFile(m_fs, path.c_str(), O_WRONLY, 0, 0, 0);
    if (file == nullptr || hdfsCloseFile(m_fs, file) != 0)
      ++failures;
    std::string dir = "/race/deeper/d" + std::to_string(t % 2) + "/sub";
    if (hdfsCreateDirectory(m_fs, dir.c_str()) != 0)
      ++failures;
    int count = 0;
    hdfsFileInfo* list = hdfsListDirectory(m_fs, "/race", &count);
    if (list == nullptr || count != 1)
      ++failures;
    hdfsFreeFileInfo(list, count);
  });
  EXPECT_EQ(failures, 0);
  int count = 0;
  hdfsFileInfo* list = hdfsListDirectory(m_fs, "/race/deeper", &count);
  EXPECT_EQ(count, THREADS + 2);
  hdfsFreeFileInfo(list, count);
}

} // namespace
} // namespace Cindral::LocalHdfs
