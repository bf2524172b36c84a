#include "platform/Processo.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win32/TextoWin32.h"

namespace {

bool FTemSeparador(const std::string& nome) { return nome.find_first_of("\\/:") != std::string::npos; }

bool FArquivoExiste(const std::string& caminho) {
  DWORD atributos = GetFileAttributesA(caminho.c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

struct TProcesso::TEstado {
  HANDLE Processo = nullptr;
  DWORD Pid = 0;
  HANDLE Espera = nullptr;  // the registered wait for the end, if any
  std::function<void()> AoTerminar;
  // What a thread of its own read from the pipe on the child's standard
  // output and error (CapturaSaida), up to its end.
  std::mutex Trava;
  std::condition_variable Lida;
  std::string Saida;
  bool SaidaAberta = false;

  ~TEstado() {
    if (Espera != nullptr) UnregisterWait(Espera);
    if (Processo != nullptr) CloseHandle(Processo);
  }
};

namespace {

using TEstado = TProcesso::TEstado;

// The identity read through a handle with at least
// PROCESS_QUERY_LIMITED_INFORMATION; nothing once the process has ended.
std::optional<TIdentidadeProcesso> FIdentidadePorHandle(HANDLE processo, DWORD pid) {
  DWORD codigo = 0;
  if (!GetExitCodeProcess(processo, &codigo) || codigo != STILL_ACTIVE ||
      WaitForSingleObject(processo, 0) != WAIT_TIMEOUT)
    return std::nullopt;
  FILETIME criacao, fim, nucleo, usuario;
  if (!GetProcessTimes(processo, &criacao, &fim, &nucleo, &usuario)) return std::nullopt;
  char caminho[MAX_PATH * 4];
  DWORD tamanho = sizeof caminho;
  if (!QueryFullProcessImageNameA(processo, 0, caminho, &tamanho)) return std::nullopt;
  const unsigned long long inicio =
      (static_cast<unsigned long long>(criacao.dwHighDateTime) << 32) | criacao.dwLowDateTime;
  return TIdentidadeProcesso{static_cast<long>(pid), std::to_string(inicio), std::string(caminho, tamanho)};
}

// Runs on a thread of the system's pool once the process has ended.
void CALLBACK PAoTerminar(PVOID contexto, BOOLEAN) {
  auto* compartilhado = static_cast<std::shared_ptr<TEstado>*>(contexto);
  std::shared_ptr<TEstado> estado = std::move(*compartilhado);
  delete compartilhado;
  std::function<void()> aviso = std::move(estado->AoTerminar);
  if (aviso) aviso();
}

// A handle on the null device that a child may inherit.
HANDLE FNuloHerdavel(DWORD acesso) {
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  return CreateFileA("NUL", acesso, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel, OPEN_EXISTING, 0, nullptr);
}

// The read end of a pipe that already holds `texto`, inheritable; null with
// `codigo` set when it cannot be made.
HANDLE FPipeComTexto(const std::string& texto, DWORD& codigo) {
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE leitura = nullptr, escrita = nullptr;
  if (!CreatePipe(&leitura, &escrita, &herdavel, static_cast<DWORD>(texto.size() + 4096))) {
    codigo = GetLastError();
    return nullptr;
  }
  SetHandleInformation(escrita, HANDLE_FLAG_INHERIT, 0);
  DWORD escrito = 0;
  bool ok = texto.empty() ||
            (WriteFile(escrita, texto.data(), static_cast<DWORD>(texto.size()), &escrito, nullptr) &&
             escrito == texto.size());
  if (!ok) codigo = GetLastError();
  CloseHandle(escrita);
  if (!ok) {
    CloseHandle(leitura);
    return nullptr;
  }
  return leitura;
}

// An ANSI environment block: each "NAME=value" ended by a NUL, sorted by
// name without regard to case as the system expects, and one NUL more.
std::string FBlocoAmbiente(std::vector<std::string> ambiente) {
  auto fNome = [](const std::string& e) {
    std::string nome = e.substr(0, e.find('=', 1));
    for (char& c : nome)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return nome;
  };
  std::stable_sort(ambiente.begin(), ambiente.end(),
                   [&](const std::string& a, const std::string& b) { return fNome(a) < fNome(b); });
  std::string bloco;
  for (const std::string& e : ambiente) bloco.append(e).push_back('\0');
  if (bloco.empty()) bloco.push_back('\0');
  bloco.push_back('\0');
  return bloco;
}

// CreateProcess with the standard input on `entrada`, the outputs on `saida`
// (the null device when null) and the environment block `ambiente` (the
// caller's when null); only those handles are inherited.
bool FCriaComEntrada(std::string& linha, const char* diretorio, HANDLE entrada, HANDLE saida, char* ambiente,
                     PROCESS_INFORMATION& processo, DWORD& codigo) {
  HANDLE nulo = FNuloHerdavel(GENERIC_WRITE);
  if (nulo == INVALID_HANDLE_VALUE) {
    codigo = GetLastError();
    return false;
  }
  if (saida == nullptr) saida = nulo;
  HANDLE herdados[] = {entrada, saida};
  SIZE_T tamanho = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
  std::vector<char> memoria(tamanho);
  auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria.data());
  bool criado = false;
  if (InitializeProcThreadAttributeList(lista, 1, 0, &tamanho)) {
    if (UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados, sizeof herdados, nullptr,
                                  nullptr)) {
      STARTUPINFOEXA inicio{};
      inicio.StartupInfo.cb = sizeof inicio;
      inicio.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
      inicio.StartupInfo.wShowWindow = SW_HIDE;
      inicio.StartupInfo.hStdInput = entrada;
      inicio.StartupInfo.hStdOutput = saida;
      inicio.StartupInfo.hStdError = saida;
      inicio.lpAttributeList = lista;
      criado = CreateProcessA(nullptr, linha.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, ambiente,
                              diretorio, &inicio.StartupInfo, &processo);
    }
    if (!criado) codigo = GetLastError();
    DeleteProcThreadAttributeList(lista);
  } else {
    codigo = GetLastError();
  }
  CloseHandle(nulo);
  return criado;
}

// Reads the pipe `leitura` to its end into the state, on a thread of its own.
void PLeSaida(const std::shared_ptr<TEstado>& estado, HANDLE leitura) {
  estado->SaidaAberta = true;
  std::thread([estado, leitura] {
    char bloco[1024];
    DWORD lidos = 0;
    while (ReadFile(leitura, bloco, sizeof bloco, &lidos, nullptr) && lidos > 0) {
      std::lock_guard<std::mutex> trava(estado->Trava);
      const size_t cabe = 4096 - std::min<size_t>(4096, estado->Saida.size());
      estado->Saida.append(bloco, std::min<size_t>(cabe, lidos));
    }
    CloseHandle(leitura);
    {
      std::lock_guard<std::mutex> trava(estado->Trava);
      estado->SaidaAberta = false;
    }
    estado->Lida.notify_all();
  }).detach();
}

}  // namespace

namespace {

// Registers the wait that calls the state's AoTerminar once the process has
// ended; without one (it could not be registered) nothing is called.
void PVigia(const std::shared_ptr<TEstado>& estado) {
  if (!estado->AoTerminar) return;
  auto* contexto = new std::shared_ptr<TEstado>(estado);
  if (!RegisterWaitForSingleObject(&estado->Espera, estado->Processo, PAoTerminar, contexto, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    estado->Espera = nullptr;
    delete contexto;
  }
}

}  // namespace

std::optional<TIdentidadeProcesso> FIdentidadeProcesso(long pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE processo = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (processo == nullptr) return std::nullopt;
  std::optional<TIdentidadeProcesso> identidade = FIdentidadePorHandle(processo, static_cast<DWORD>(pid));
  CloseHandle(processo);
  return identidade;
}

// The handle names that process for as long as it is open, also after its
// end: the identity read through it is the adopted process's own.
std::unique_ptr<TProcesso> TProcesso::FAdota(const TIdentidadeProcesso& identidade, std::function<void()> aoTerminar,
                                             std::string& erro) {
  const DWORD pid = static_cast<DWORD>(identidade.Pid);
  HANDLE processo =
      identidade.Pid > 0
          ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)
          : nullptr;
  if (processo == nullptr) {
    erro = "processo " + std::to_string(identidade.Pid) + ": " + FMensagemErroSistema(GetLastError());
    return nullptr;
  }
  auto estado = std::make_shared<TEstado>();
  estado->Processo = processo;
  estado->Pid = pid;
  std::optional<TIdentidadeProcesso> atual = FIdentidadePorHandle(processo, pid);
  if (!atual) {
    erro = "processo " + std::to_string(identidade.Pid) + " não está em execução";
    return nullptr;
  }
  if (atual->Inicio != identidade.Inicio || atual->Comando != identidade.Comando) {
    erro = "processo " + std::to_string(identidade.Pid) + " é outro (início ou linha de comando diferentes)";
    return nullptr;
  }
  estado->AoTerminar = std::move(aoTerminar);
  PVigia(estado);
  return std::unique_ptr<TProcesso>(new TProcesso(estado));
}

std::optional<TIdentidadeProcesso> TProcesso::Identidade() const {
  return FIdentidadePorHandle(estado_->Processo, estado_->Pid);
}

// The command line goes to the system whole: its first token names the
// program, and the system appends .exe to a name without an extension.
std::unique_ptr<TProcesso> TProcesso::FInicia(const TInicioProcesso& inicio, std::string& erro) {
  std::vector<std::string> argumentos = FDivideLinhaComando(inicio.LinhaComando);
  if (argumentos.empty()) {
    erro = "linha de comando vazia";
    return nullptr;
  }
  std::string linha = inicio.LinhaComando;  // CreateProcessA may write into it
  const char* diretorio = inicio.Diretorio.empty() ? nullptr : inicio.Diretorio.c_str();
  std::string bloco = inicio.Ambiente ? FBlocoAmbiente(*inicio.Ambiente) : std::string();
  char* ambiente = inicio.Ambiente ? bloco.data() : nullptr;
  PROCESS_INFORMATION processo{};
  DWORD codigo = 0;
  bool criado;
  HANDLE leituraSaida = nullptr, escritaSaida = nullptr;
  if (inicio.CapturaSaida) {
    SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
    if (!CreatePipe(&leituraSaida, &escritaSaida, &herdavel, 0)) {
      erro = argumentos.front() + ": " + FMensagemErroSistema(GetLastError());
      return nullptr;
    }
    SetHandleInformation(leituraSaida, HANDLE_FLAG_INHERIT, 0);
  }
  if (inicio.Entrada || inicio.CapturaSaida) {
    HANDLE entrada = inicio.Entrada ? FPipeComTexto(*inicio.Entrada, codigo) : FNuloHerdavel(GENERIC_READ);
    if (entrada == INVALID_HANDLE_VALUE) {
      entrada = nullptr;
      codigo = GetLastError();
    }
    criado = entrada != nullptr && FCriaComEntrada(linha, diretorio, entrada, escritaSaida, ambiente, processo, codigo);
    if (entrada != nullptr) CloseHandle(entrada);
    if (escritaSaida != nullptr) CloseHandle(escritaSaida);
  } else {
    STARTUPINFOA info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_HIDE;
    criado = CreateProcessA(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, ambiente, diretorio, &info, &processo);
    if (!criado) codigo = GetLastError();
  }
  if (!criado) {
    if (leituraSaida != nullptr) CloseHandle(leituraSaida);
    erro = argumentos.front() + ": " + FMensagemErroSistema(codigo);
    return nullptr;
  }
  CloseHandle(processo.hThread);
  auto estado = std::make_shared<TEstado>();
  estado->Processo = processo.hProcess;
  estado->Pid = processo.dwProcessId;
  if (leituraSaida != nullptr) PLeSaida(estado, leituraSaida);
  estado->AoTerminar = inicio.AoTerminar;
  PVigia(estado);
  return std::unique_ptr<TProcesso>(new TProcesso(estado));
}

TProcesso::TProcesso(std::shared_ptr<TEstado> estado) : estado_(std::move(estado)) {}
TProcesso::~TProcesso() = default;

long TProcesso::Pid() const { return static_cast<long>(estado_->Pid); }

bool TProcesso::Rodando() const { return WaitForSingleObject(estado_->Processo, 0) == WAIT_TIMEOUT; }

bool TProcesso::AguardaFim(std::chrono::milliseconds limite) const {
  DWORD espera = limite.count() >= static_cast<long long>(INFINITE) ? INFINITE : static_cast<DWORD>(limite.count());
  return WaitForSingleObject(estado_->Processo, espera) == WAIT_OBJECT_0;
}

std::optional<int> TProcesso::CodigoSaida() const {
  DWORD codigo = 0;
  if (Rodando() || !GetExitCodeProcess(estado_->Processo, &codigo)) return std::nullopt;
  return static_cast<int>(codigo);
}

std::optional<int> TProcesso::Sinal() const { return std::nullopt; }

std::string TProcesso::FDescricaoFim() const {
  DWORD codigo = 0;
  if (Rodando()) return std::string();
  if (!GetExitCodeProcess(estado_->Processo, &codigo)) return "terminou";
  // An exception's status (0xC0000005, ...) reads better in hexadecimal.
  if (codigo >= 0xC0000000u) {
    char texto[16];
    snprintf(texto, sizeof texto, "0x%08lX", static_cast<unsigned long>(codigo));
    return std::string("terminou com o status ") + texto;
  }
  return "saiu com o código " + std::to_string(codigo);
}

std::string TProcesso::SaidaCapturada() const {
  if (Rodando()) return std::string();
  // The reading thread gets a moment to reach the pipe's end.
  std::unique_lock<std::mutex> trava(estado_->Trava);
  estado_->Lida.wait_for(trava, std::chrono::seconds(1), [this] { return !estado_->SaidaAberta; });
  return estado_->Saida;
}

// The handle stays open until the TProcesso and its wait are gone, so the
// process it names is always the one that was started.
void TProcesso::Termina() { Mata(); }

void TProcesso::Mata() {
  if (Rodando()) TerminateProcess(estado_->Processo, 1);
}

void TProcesso::MataGrupo() { Mata(); }

std::vector<std::string> FAmbienteProcesso() {
  std::vector<std::string> ambiente;
  char* bloco = GetEnvironmentStringsA();
  if (bloco == nullptr) return ambiente;
  for (const char* e = bloco; *e != '\0'; e += std::strlen(e) + 1) ambiente.emplace_back(e);
  FreeEnvironmentStringsA(bloco);
  return ambiente;
}

std::string FLocalizaNoPath(const std::string& programa) {
  if (programa.empty() || FTemSeparador(programa)) return std::string();
  const char* variavel = std::getenv("PATH");
  std::string caminhos = variavel ? variavel : "";
  bool temExtensao = programa.find('.') != std::string::npos;
  size_t inicio = 0;
  while (inicio <= caminhos.size()) {
    size_t fim = caminhos.find(';', inicio);
    if (fim == std::string::npos) fim = caminhos.size();
    std::string diretorio = caminhos.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (diretorio.empty()) continue;
    if (diretorio.back() != '\\' && diretorio.back() != '/') diretorio += '\\';
    if (FArquivoExiste(diretorio + programa)) return diretorio + programa;
    if (!temExtensao && FArquivoExiste(diretorio + programa + ".exe")) return diretorio + programa + ".exe";
  }
  return std::string();
}
