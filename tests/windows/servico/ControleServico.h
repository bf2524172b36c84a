// What the Windows service tests share: the programs of the build, the
// service control manager, free loopback ports and the status page over a
// real TCP connection.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

// A file of the build's program directory.
std::string FBin(const std::string& arquivo);
// The path with '\' for every '/'.
std::string FBarras(std::string caminho);

// Runs a program and waits up to a minute; its exit code, or -1.
int FExecuta(const std::string& linha);

// What a program wrote to its standard output and error.
struct TSaidaPrograma {
  int Codigo = -1;
  std::string Saida;
};
// Runs a program with `entrada` on its standard input and waits up to a
// minute for it.
TSaidaPrograma FExecutaComEntrada(const std::string& linha, const std::string& entrada);

// A service handle, closed at the end of its scope.
struct THandle {
  SC_HANDLE h;
  explicit THandle(SC_HANDLE x) : h(x) {}
  ~THandle() {
    if (h) CloseServiceHandle(h);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};

SERVICE_STATUS_PROCESS FEstado(SC_HANDLE servico);
// Waits (up to `limite`) until the service leaves the pending state.
SERVICE_STATUS_PROCESS FEsperaEstado(SC_HANDLE servico, DWORD pendente,
                                     std::chrono::seconds limite = std::chrono::seconds(60));

// The name the service is registered under.
inline const char* const NomeServico = "SvVardonService";
// Stops the service when it runs (waiting up to `limite`) and uninstalls it
// through `programa` (Sentrova.exe) when it is still registered.
void PParaEDesinstala(const std::string& programa, std::chrono::seconds limite = std::chrono::seconds(60));

// A TCP port of the loopback interface that nothing listens on now.
int FPortaLivre();
// GET / over a real connection; everything the server sent until it closed.
std::string FPedeStatus(int porta);
