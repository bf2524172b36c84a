// Encripta: prints the encoded form of a user name or password for Sentrova.ini.
int main() { return 1; }
