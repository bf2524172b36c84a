// Parvex: tells one Firebird server to shut down through its Services Manager.
int main() { return 1; }
