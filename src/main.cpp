#include <cstdio>

int main() {
  std::fputs("orvik_helper: server mode is being built\n", stderr);
  return 1;
}
