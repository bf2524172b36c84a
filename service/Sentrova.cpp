// Entry of the Sentrova service.
int main() { return 0; }
