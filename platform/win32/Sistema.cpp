#include "platform/Sistema.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <ctime>
#include <vector>

#include "platform/win32/TextoWin32.h"

uint32_t FIdThread() { return static_cast<uint32_t>(GetCurrentThreadId()); }

long long FIdProcesso() { return static_cast<long long>(GetCurrentProcessId()); }

TDataHoraLocal FDataHoraLocal() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

TDataHoraLocal FDataHoraLocal(std::chrono::system_clock::time_point momento) {
  const std::time_t segundos = std::chrono::system_clock::to_time_t(momento);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(momento.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_s(&local, &segundos);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

namespace {
// Cuts the file back to `tamanho` bytes through a handle of its own (the
// appending handle may not move the end of the file).
void PCortaArquivo(const std::string& caminho, LARGE_INTEGER tamanho) {
  HANDLE h = CreateFileA(caminho.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (SetFilePointerEx(h, tamanho, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  CloseHandle(h);
}
}  // namespace

int FAcrescentaArquivo(const std::string& caminho, std::string_view texto) {
  // FILE_APPEND_DATA alone: every write lands at the end of the file, also
  // when another process appends to it at the same time.
  HANDLE arquivo = CreateFileA(caminho.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (arquivo == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  // Where the text begins: a write cut short (a full disk) is taken back to
  // here, so the file never ends in part of the text.
  LARGE_INTEGER antes{};
  int erro = GetFileSizeEx(arquivo, &antes) ? 0 : static_cast<int>(GetLastError());
  const char* p = texto.data();
  size_t resta = erro == 0 ? texto.size() : 0;
  while (resta > 0) {
    DWORD escritos = 0;
    DWORD parte = resta > 0x40000000 ? 0x40000000 : static_cast<DWORD>(resta);
    if (!WriteFile(arquivo, p, parte, &escritos, nullptr)) {
      erro = static_cast<int>(GetLastError());
      p += escritos;
      break;
    }
    p += escritos;
    resta -= escritos;
  }
  if (!CloseHandle(arquivo) && erro == 0) erro = static_cast<int>(GetLastError());
  if (erro != 0 && p != texto.data()) PCortaArquivo(caminho, antes);
  return erro;
}

void PRegistraErroSistema(const std::string& origem, const std::string& mensagem) {
  std::string texto = FUtf8ParaAnsi(mensagem);
  if (HANDLE fonte = RegisterEventSourceA(nullptr, origem.c_str())) {
    const char* textos[] = {texto.c_str()};
    ReportEventA(fonte, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, textos, nullptr);
    DeregisterEventSource(fonte);
  }
  // And standard error, when the process has one (a service has none).
  HANDLE erro = GetStdHandle(STD_ERROR_HANDLE);
  if (erro == nullptr || erro == INVALID_HANDLE_VALUE) return;
  std::string linha = FUtf8ParaAnsi(origem) + ": " + texto + "\r\n";
  DWORD escritos = 0;
  WriteFile(erro, linha.data(), static_cast<DWORD>(linha.size()), &escritos, nullptr);
}

void PRegistraEventoSistema(const std::string& origem, TGravidadeEvento gravidade, uint32_t idEvento,
                            const std::string& mensagem) {
  const WORD tipo = gravidade == TGravidadeEvento::Erro     ? EVENTLOG_ERROR_TYPE
                    : gravidade == TGravidadeEvento::Alerta ? EVENTLOG_WARNING_TYPE
                                                            : EVENTLOG_INFORMATION_TYPE;
  std::string texto = FUtf8ParaAnsi(mensagem);
  HANDLE fonte = RegisterEventSourceA(nullptr, origem.c_str());
  if (fonte == nullptr) return;
  const char* textos[] = {texto.c_str()};
  ReportEventA(fonte, tipo, 0, static_cast<DWORD>(idEvento), nullptr, 1, 0, textos, nullptr);
  DeregisterEventSource(fonte);
}

// The event log has no other place.
void PDefineDestinoSyslog(const std::string&) {}

namespace {
// The pid of the process that listens on `porta` in the table of one
// address family, 0 when none does. The table's ports are in network order.
template <typename TTabela>
bool FPidNaTabela(ULONG familia, int porta, DWORD& pid) {
  std::vector<char> memoria(16 * 1024);
  for (int tentativa = 0; tentativa < 4; ++tentativa) {
    DWORD tamanho = static_cast<DWORD>(memoria.size());
    const DWORD r =
        GetExtendedTcpTable(memoria.data(), &tamanho, FALSE, familia, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (r == ERROR_INSUFFICIENT_BUFFER) {
      memoria.resize(tamanho + 4096);
      continue;
    }
    if (r != NO_ERROR) return false;
    const auto* tabela = reinterpret_cast<const TTabela*>(memoria.data());
    for (DWORD i = 0; i < tabela->dwNumEntries; ++i)
      if (ntohs(static_cast<u_short>(tabela->table[i].dwLocalPort)) == porta) {
        pid = tabela->table[i].dwOwningPid;
        return true;
      }
    return false;
  }
  return false;
}
}  // namespace

std::optional<TOuvintePorta> FOuvintePortaTcp(int porta) {
  DWORD pid = 0;
  if (!FPidNaTabela<MIB_TCPTABLE_OWNER_PID>(AF_INET, porta, pid) &&
      !FPidNaTabela<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, porta, pid))
    return std::nullopt;
  TOuvintePorta ouvinte;
  ouvinte.Pid = static_cast<long>(pid);
  if (HANDLE processo = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    char caminho[MAX_PATH * 4];
    DWORD tamanho = sizeof caminho;
    if (QueryFullProcessImageNameA(processo, 0, caminho, &tamanho)) {
      std::string nome(caminho, tamanho);
      const size_t barra = nome.find_last_of("\\/");
      ouvinte.Nome = barra == std::string::npos ? nome : nome.substr(barra + 1);
    }
    CloseHandle(processo);
  }
  return ouvinte;
}
