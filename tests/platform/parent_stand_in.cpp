// A stand-in for the studio in tests: runs its arguments as a child and exits
// with the child's status (128 + the signal when the child was killed).
// Built as "OstrelStudio" under the test folder; never installed.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: OstrelStudio <program> [arguments...]\n", stderr);
    return 64;
  }
  const pid_t child = fork();
  if (child < 0) return 71;
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 71;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 71;
}
