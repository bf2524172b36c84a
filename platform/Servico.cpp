// What the service framework does alike on every platform: reading its
// switches from the command line.
#include "platform/Servico.h"

namespace {
std::string FMinusculas(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
}  // namespace

bool FTemChave(int argc, char** argv, const char* chave) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && FMinusculas(arg.substr(1)) == chave)
      return true;
  }
  return false;
}
