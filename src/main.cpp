// The terminal front end lands next; until then the binary only says so.
#include <cstdio>
int main() {
  std::fprintf(stderr, "he: the terminal front end is not built yet\n");
  return 2;
}
