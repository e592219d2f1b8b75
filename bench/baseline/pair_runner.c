/* Runs two commands as whole processes, alternating, and prints the median of the per-pair
 * ratios of their wall times, with each one's median time and peak resident memory.
 *
 *   pair_runner [-n PAIRS] -- COMMAND A... -- COMMAND B...
 *
 * Standard output of both goes to /dev/null. One pair runs first to warm the caches and is not
 * counted; then the order alternates (A B, B A, ...) so that neither always runs second.
 * Prints: ratio=R a_ms=T b_ms=T a_rss_kb=K b_rss_kb=K */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double RunOnce(char **argv, long *max_rss_kb) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pair_runner: %s failed (status %d)\n", argv[0], status);
    exit(1);
  }
  if (usage.ru_maxrss > *max_rss_kb) *max_rss_kb = usage.ru_maxrss;
  return (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
}

static int Compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double Median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, Compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  int pairs = 11, i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-n") == 0) {
    pairs = atoi(argv[i + 1]);
    i += 2;
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || pairs < 1) {
    fprintf(stderr, "usage: %s [-n PAIRS] -- COMMAND A... -- COMMAND B...\n", argv[0]);
    return 2;
  }
  char **a = argv + i + 1, **b = NULL;
  for (int j = i + 1; j < argc; ++j) {
    if (strcmp(argv[j], "--") == 0) {
      argv[j] = NULL;
      b = argv + j + 1;
      break;
    }
  }
  if (b == NULL || *a == NULL || *b == NULL) {
    fprintf(stderr, "%s: two commands are needed\n", argv[0]);
    return 2;
  }
  double *ta = calloc((size_t)pairs, sizeof *ta), *tb = calloc((size_t)pairs, sizeof *tb);
  double *ratio = calloc((size_t)pairs, sizeof *ratio);
  long rss_a = 0, rss_b = 0;
  RunOnce(a, &rss_a);
  RunOnce(b, &rss_b);
  for (int p = 0; p < pairs; ++p) {
    if (p % 2 == 0) {
      ta[p] = RunOnce(a, &rss_a);
      tb[p] = RunOnce(b, &rss_b);
    } else {
      tb[p] = RunOnce(b, &rss_b);
      ta[p] = RunOnce(a, &rss_a);
    }
    ratio[p] = ta[p] / tb[p];
  }
  printf("ratio=%.2f a_ms=%.1f b_ms=%.1f a_rss_kb=%ld b_rss_kb=%ld\n", Median(ratio, pairs),
         Median(ta, pairs), Median(tb, pairs), rss_a, rss_b);
  return 0;
}
