// The program that owns the test programs' precompiled header: it is built
// with their flags and does nothing when run.
int main() { return 0; }
