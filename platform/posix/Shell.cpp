#include "platform/Shell.h"

#include "platform/Processo.h"

namespace {
// The URL as one quoted argument of a command line. A double quote would end
// the grouping and let the rest become further arguments, so it is written
// as its URL escape.
std::string FArgumentoUrl(const std::string& url) {
  std::string argumento = "\"";
  for (char c : url) {
    if (c == '"')
      argumento += "%22";
    else
      argumento += c;
  }
  return argumento + "\"";
}
}  // namespace

void PAbreUrl(const std::string& url) {
  std::string programa = FLocalizaNoPath("xdg-open");
  if (programa.empty()) return;
  FIniciaProcesso("\"" + programa + "\" " + FArgumentoUrl(url), std::string(), false);
}
