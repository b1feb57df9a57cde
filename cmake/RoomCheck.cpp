// Linked with one application room and the rooms below it: the link fails when the room
// calls into a room above it.
int main() { return 0; }
