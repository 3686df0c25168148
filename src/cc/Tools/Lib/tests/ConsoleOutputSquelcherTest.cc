#include "Tools/Lib/ConsoleOutputSquelcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using Cindral::ConsoleOutputSquelcher;

namespace {

struct ChildOutput {
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, n);
  return text;
}

// Runs @p body in a child process whose standard output and standard error are pipes, with both
// C streams fully buffered, and returns what reached each pipe.
ChildOutput run_in_child(const std::function<void()>& body) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    static char out_buffer[BUFSIZ], err_buffer[BUFSIZ];
    setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The child writes far less than a pipe holds, so it never blocks before it exits.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ChildOutput output{read_all(out_pipe[0]), read_all(err_pipe[0])};
  close(out_pipe[0]);
  close(err_pipe[0]);
  return output;
}

void print_everywhere(const char* text) {
  printf("%s", text);
  fprintf(stderr, "%s", text);
  std::cout << text;
  ssize_t written = write(1, text, strlen(text));
  written += write(2, text, strlen(text));
  (void)written;
}

TEST(ConsoleOutputSquelcherTest, HidesStreamsAndDescriptorsWhileItLives) {
  ChildOutput output = run_in_child([] {
    // Still in the streams' buffers when the squelcher is made: must reach the pipes.
    printf("out-before|");
    fprintf(stderr, "err-before|");
    {
      ConsoleOutputSquelcher squelcher;
      print_everywhere("hidden|");
      // Left buffered: flushed into the void when the squelcher goes.
      printf("hidden-buffered|");
      fprintf(stderr, "hidden-buffered|");
    }
    printf("out-after|");
    fprintf(stderr, "err-after|");
    fflush(stdout);
    fflush(stderr);
    print_everywhere("all-after|");
  });
  EXPECT_EQ(output.out, "out-before|out-after|all-after|all-after|all-after|");
  EXPECT_EQ(output.err, "err-before|err-after|all-after|all-after|");
}

TEST(ConsoleOutputSquelcherTest, NestedSquelchersRestoreTheEarlierTargets) {
  ChildOutput output = run_in_child([] {
    {
      ConsoleOutputSquelcher outer;
      {
        ConsoleOutputSquelcher inner;
        print_everywhere("inner|");
      }
      // The inner one restored the outer one's target, which is still silent.
      print_everywhere("between|");
    }
    print_everywhere("after|");
    fflush(stdout);
    fflush(stderr);
  });
  // Descriptor writes land at once; the stream text follows at the final flush.
  EXPECT_EQ(output.out, "after|after|after|");
  EXPECT_EQ(output.err, "after|after|");
}

TEST(ConsoleOutputSquelcherTest, LeavesNoDescriptorBehind) {
  ChildOutput output = run_in_child([] {
    int before = dup(0);
    close(before);
    { ConsoleOutputSquelcher squelcher; }
    int after = dup(0);
    close(after);
    printf("%s", before == after ? "same" : "leaked");
  });
  EXPECT_EQ(output.out, "same");
}

} // namespace
