/*
 * Starts programs, steers the service through the service control manager and talks to loopback
 * sockets on behalf of the tests. Failures mostly come back as values (-1, a zeroed status, an
 * empty string), so callers must check them. PParaEDesinstala joins the parts: it stops a running
 * service, waits by polling its state, then runs the program's own uninstall. The socket functions
 * need Winsock started by the caller beforehand.
 */
#include "tests/windows/servico/ControleServico.h"

#include <thread>

std::string FBin(const std::string& arquivo) { return std::string(SENTROVA_BIN_DIR) + "/" + arquivo; }

std::string FBarras(std::string caminho) {
  for (char& c : caminho)
    if (c == '/') c = '\\';
  return caminho;
}

int FExecuta(const std::string& linha) {
  // CreateProcessA takes a non-const command line, so it gets a private copy.
  std::string texto = linha;
  STARTUPINFOA inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION p{};
  if (!CreateProcessA(nullptr, texto.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &p)) return -1;
  // The process is not ended when the wait runs out; its exit code then reads as STILL_ACTIVE
  // (259).
  WaitForSingleObject(p.hProcess, 60000);
  DWORD codigo = static_cast<DWORD>(-1);
  GetExitCodeProcess(p.hProcess, &codigo);
  CloseHandle(p.hThread);
  CloseHandle(p.hProcess);
  return static_cast<int>(codigo);
}

TSaidaPrograma FExecutaComEntrada(const std::string& linha, const std::string& entrada) {
  TSaidaPrograma resultado;
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE leEntrada = nullptr, escreveEntrada = nullptr, leSaida = nullptr, escreveSaida = nullptr;
  if (!CreatePipe(&leEntrada, &escreveEntrada, &herdavel, 0)) return resultado;
  if (!CreatePipe(&leSaida, &escreveSaida, &herdavel, 0)) {
    CloseHandle(leEntrada);
    CloseHandle(escreveEntrada);
    return resultado;
  }
  // The child must inherit only its own pipe ends. With a copy of the write end of its own input,
  // it would never see that input end.
  SetHandleInformation(escreveEntrada, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(leSaida, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA inicio{};
  inicio.cb = sizeof inicio;
  inicio.dwFlags = STARTF_USESTDHANDLES;
  inicio.hStdInput = leEntrada;
  inicio.hStdOutput = escreveSaida;
  inicio.hStdError = escreveSaida;
  std::string texto = linha;
  PROCESS_INFORMATION p{};
  bool criado = CreateProcessA(nullptr, texto.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &inicio, &p);
  // The parent drops its copies of the child's ends; while it held escreveSaida, the read loop
  // below would never reach the end of the output.
  CloseHandle(leEntrada);
  CloseHandle(escreveSaida);
  if (criado) {
    DWORD escrito = 0;
    WriteFile(escreveEntrada, entrada.data(), static_cast<DWORD>(entrada.size()), &escrito, nullptr);
  }
  // Closing the write end is what gives the child end-of-file on its standard input.
  CloseHandle(escreveEntrada);
  if (criado) {
    char bloco[4096];
    DWORD lido = 0;
    while (ReadFile(leSaida, bloco, sizeof bloco, &lido, nullptr) && lido > 0) resultado.Saida.append(bloco, lido);
    WaitForSingleObject(p.hProcess, 60000);
    DWORD codigo = static_cast<DWORD>(-1);
    GetExitCodeProcess(p.hProcess, &codigo);
    resultado.Codigo = static_cast<int>(codigo);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
  }
  CloseHandle(leSaida);
  return resultado;
}

SERVICE_STATUS_PROCESS FEstado(SC_HANDLE servico) {
  // If the query fails the state stays 0, which is no service state, so FEsperaEstado returns at
  // once.
  SERVICE_STATUS_PROCESS s{};
  DWORD n = 0;
  QueryServiceStatusEx(servico, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &n);
  return s;
}

// Returns the last state seen, also on timeout, so the caller compares it with the state it
// expects.
SERVICE_STATUS_PROCESS FEsperaEstado(SC_HANDLE servico, DWORD pendente, std::chrono::seconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  SERVICE_STATUS_PROCESS s = FEstado(servico);
  while (s.dwCurrentState == pendente && std::chrono::steady_clock::now() < fim) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s = FEstado(servico);
  }
  return s;
}

void PParaEDesinstala(const std::string& programa, std::chrono::seconds limite) {
  THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (servico.h && FEstado(servico.h).dwCurrentState == SERVICE_RUNNING) {
    SERVICE_STATUS s;
    ControlService(servico.h, SERVICE_CONTROL_STOP, &s);
    FEsperaEstado(servico.h, SERVICE_STOP_PENDING, limite);
  }
  // Only a registration that is still there: a failed uninstall shows its
  // message box, which waits for an operator on the test display.
  THandle restante(OpenServiceA(scm.h, NomeServico, SERVICE_QUERY_STATUS));
  if (restante.h) {
    CloseServiceHandle(restante.h);
    // Cleared so that the destructor does not close the handle a second time.
    restante.h = nullptr;
    FExecuta("\"" + programa + "\" -uninstall -silent");
  }
}

int FPortaLivre() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, which getsockname then reads back.
  // Closing the socket releases it: nothing reserves the port for the caller.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  closesocket(s);
  return ntohs(a.sin_port);
}

std::string FPedeStatus(int porta) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(porta));
  DWORD limite = 20000;
  // The 20 seconds bound each recv, not the whole reply.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limite), sizeof limite);
  std::string resposta;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string pedido = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, pedido.data(), static_cast<int>(pedido.size()), 0);
    char bloco[4096];
    // Ends when the server closes (0) or on an error or timeout (negative), keeping what had
    // arrived.
    for (int n; (n = recv(s, bloco, sizeof bloco, 0)) > 0;) resposta.append(bloco, n);
  }
  closesocket(s);
  return resposta;
}
