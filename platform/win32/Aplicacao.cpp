#include "platform/Aplicacao.h"

#include <windows.h>

#include <cstring>

std::string FCaminhoExecutavel() {
  // A path that fills the buffer may have been cut: try again with more room.
  std::string caminho(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, caminho.data(), static_cast<DWORD>(caminho.size()));
    if (n == 0) return std::string();
    if (n < caminho.size()) {
      caminho.resize(n);
      return caminho;
    }
    if (caminho.size() >= 65536) return std::string();
    caminho.resize(caminho.size() * 2);
  }
}

char FSeparadorDiretorio() { return '\\'; }

namespace {
template <typename C>
void PApagaNaLinha(C* linha, const std::basic_string<C>& valor) {
  if (linha == nullptr || valor.empty()) return;
  std::basic_string_view<C> vista(linha);
  for (size_t p = vista.find(valor); p != vista.npos; p = vista.find(valor, p + valor.size()))
    for (size_t i = 0; i < valor.size(); ++i) linha[p + i] = C(' ');
}
}  // namespace

// Process listings read the command line that the system keeps for the
// process (GetCommandLine), not argv: the value is blanked there too.
void PApagaArgumento(char* argv[], int indice) {
  std::string valor = argv[indice];
  std::memset(argv[indice], 0, valor.size());
  if (valor.empty()) return;
  PApagaNaLinha(GetCommandLineA(), valor);
  int n = MultiByteToWideChar(CP_ACP, 0, valor.data(), static_cast<int>(valor.size()), nullptr, 0);
  std::wstring largo(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, valor.data(), static_cast<int>(valor.size()), largo.data(), n);
  PApagaNaLinha(GetCommandLineW(), largo);
}
