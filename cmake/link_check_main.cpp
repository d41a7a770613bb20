// The program of a room's link check: the room's objects are linked in whole
// beside it, so every symbol they use must come from the rooms below.
int main() {
  return 0;
}
