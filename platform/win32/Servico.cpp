// The service framework on the service control manager (SCM).
//
// Threads: the main thread runs the SCM's control dispatcher
// (StartServiceCtrlDispatcher returns when the service has stopped); the SCM
// calls ServiceMain on a thread of its own, which registers the control
// handler, starts the service thread and waits for it; the service thread
// makes the message loop, runs ServiceStart and ServiceExecute. The control
// handler (on the dispatcher's thread) only reports the pending state, tells
// the service of the stop and tells the loop to end.
#include "platform/Servico.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Aplicacao.h"
#include "platform/Console.h"
#include "platform/LacoMensagens.h"
#include "platform/Sistema.h"
#include "platform/win32/TextoWin32.h"

namespace {
constexpr DWORD kDicaEspera = 5000;  // ms, reported with every pending state

std::string FNomeExecutavel() {
  std::string caminho = FCaminhoExecutavel();
  return caminho.substr(caminho.find_last_of("\\/") + 1);
}

void PCaixaMensagem(const std::string& titulo, const std::string& texto, UINT tipo) {
  MessageBoxA(nullptr, FUtf8ParaAnsi(texto).c_str(), FUtf8ParaAnsi(titulo).c_str(),
              tipo | MB_OK | MB_SETFOREGROUND);
}

// Handles of the SCM, closed on every path.
struct THandleServico {
  SC_HANDLE h;
  explicit THandleServico(SC_HANDLE handle) : h(handle) {}
  ~THandleServico() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  THandleServico(const THandleServico&) = delete;
  THandleServico& operator=(const THandleServico&) = delete;
};

// Recovery after a crash: the SCM starts the service again, 5 seconds after
// each of its first three failures; the count starts over after a day
// without one.
bool FConfiguraRecuperacao(SC_HANDLE servico) {
  SC_ACTION acoes[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSA falhas{};
  falhas.dwResetPeriod = 24 * 60 * 60;
  falhas.cActions = 3;
  falhas.lpsaActions = acoes;
  return ChangeServiceConfig2A(servico, SERVICE_CONFIG_FAILURE_ACTIONS, &falhas) != FALSE;
}

// What the SCM's callbacks reach: the one service of this process. The SCM
// itself is process-wide, and so is this.
struct TExecucao {
  TDefinicaoServico definicao;
  IServico* servico = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  std::mutex trava;
  SERVICE_STATUS estado{};
  std::unique_ptr<TLacoMensagens> laco;  // outlives the service thread
  bool falhou = false;
};
TExecucao* Execucao = nullptr;

void PReporta(DWORD estadoAtual, DWORD codigoSaida = NO_ERROR) {
  std::lock_guard<std::mutex> trava(Execucao->trava);
  SERVICE_STATUS& s = Execucao->estado;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  s.dwCurrentState = estadoAtual;
  s.dwControlsAccepted = estadoAtual == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = codigoSaida == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = codigoSaida;
  bool pendente = estadoAtual == SERVICE_START_PENDING || estadoAtual == SERVICE_STOP_PENDING;
  s.dwWaitHint = pendente ? kDicaEspera : 0;
  s.dwCheckPoint = pendente ? s.dwCheckPoint + 1 : 0;
  SetServiceStatus(Execucao->status, &s);
}

DWORD WINAPI FControlador(DWORD controle, DWORD, LPVOID, LPVOID) {
  switch (controle) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      bool rodando;
      {
        std::lock_guard<std::mutex> trava(Execucao->trava);
        rodando = Execucao->estado.dwCurrentState == SERVICE_RUNNING;
      }
      if (!rodando) return NO_ERROR;
      PReporta(SERVICE_STOP_PENDING);
      // Told first, so that a command under way (a disable waiting for its
      // servers) is cut short and the loop sees the stop soon.
      Execucao->servico->PAvisaParada();
      Execucao->laco->Termina();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service thread: loop, start, run phase. The loop is made here, so the
// timers and windows that the modules create on this thread belong to it.
void PThreadServico() {
  Execucao->laco = std::make_unique<TLacoMensagens>();
  Execucao->laco->SetTratadorErro(&TAplicacaoServico::PTrataErro);
  bool iniciado = true;
  try {
    Execucao->servico->ServiceStart(iniciado);
  } catch (const std::exception& e) {
    PRegistraErroSistema(Execucao->definicao.Nome, e.what());
    iniciado = false;
  }
  if (!iniciado) {
    Execucao->falhou = true;
    return;
  }
  PReporta(SERVICE_RUNNING);
  Execucao->servico->ServiceExecute(*Execucao->laco);
  // Messages still queued are handled without waiting.
  Execucao->laco->ProcessaPendentes();
}

void WINAPI PServiceMain(DWORD, LPSTR*) {
  Execucao->status =
      RegisterServiceCtrlHandlerExA(Execucao->definicao.Nome.c_str(), FControlador, nullptr);
  if (Execucao->status == nullptr) {
    PRegistraErroSistema(Execucao->definicao.Nome, FMensagemErroSistema(GetLastError()));
    Execucao->falhou = true;
    return;
  }
  PReporta(SERVICE_START_PENDING);
  std::thread servico(PThreadServico);
  servico.join();
  PReporta(SERVICE_STOPPED, Execucao->falhou ? 1 : NO_ERROR);
}
}  // namespace

void TAplicacaoServico::PTrataErro(const std::exception& erro) {
  PRegistraErroSistema(FNomeExecutavel(), erro.what());
}

namespace {
// The event log's key of the service's entries.
std::string FChaveFonteEventos(const std::string& nomeServico) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + nomeServico;
}

// Registers the service's name as a source of the Application log, with
// the program's message table as its messages, so that Event Viewer shows
// the text of each entry. Returns 0 or the system's error code.
LONG FRegistraFonteEventos(const std::string& nomeServico) {
  HKEY h = nullptr;
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, FChaveFonteEventos(nomeServico).c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr);
  if (r != ERROR_SUCCESS) return r;
  const std::string arquivo = FCaminhoExecutavel();
  const DWORD tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  r = RegSetValueExA(h, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(arquivo.c_str()),
                     static_cast<DWORD>(arquivo.size() + 1));
  if (r == ERROR_SUCCESS)
    r = RegSetValueExA(h, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
  RegCloseKey(h);
  return r;
}
}  // namespace

int TAplicacaoServico::PInstala(IServico& servico, bool silencioso) {
  std::string titulo = titulo_.empty() ? definicao_.NomeExibicao : titulo_;
  auto falha = [&](const std::string& motivo) {
    PCaixaMensagem(titulo, "Não foi possível instalar o serviço " + definicao_.Nome + ": " + motivo,
                   MB_ICONERROR);
    return 1;
  };
  THandleServico gerenciador(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (gerenciador.h == nullptr) return falha(FMensagemErroSistema(GetLastError()));
  // The path in quotes, so that a path with blanks names one file.
  std::string comando = "\"" + FCaminhoExecutavel() + "\"";
  THandleServico registrado(CreateServiceA(
      gerenciador.h, definicao_.Nome.c_str(), FUtf8ParaAnsi(definicao_.NomeExibicao).c_str(),
      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, comando.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (registrado.h == nullptr) return falha(FMensagemErroSistema(GetLastError()));
  if (!FConfiguraRecuperacao(registrado.h)) {
    DWORD erro = GetLastError();
    DeleteService(registrado.h);
    return falha(FMensagemErroSistema(erro));
  }
  if (LONG r = FRegistraFonteEventos(definicao_.Nome); r != ERROR_SUCCESS) {
    DeleteService(registrado.h);
    return falha(FMensagemErroSistema(static_cast<DWORD>(r)));
  }
  try {
    servico.ServiceAfterInstall();
  } catch (const std::exception& e) {
    DeleteService(registrado.h);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, FChaveFonteEventos(definicao_.Nome).c_str());
    return falha(e.what());
  }
  if (!silencioso)
    PCaixaMensagem(titulo, "Serviço " + definicao_.Nome + " instalado com sucesso.", MB_ICONINFORMATION);
  return 0;
}

int TAplicacaoServico::PDesinstala(bool silencioso) {
  std::string titulo = titulo_.empty() ? definicao_.NomeExibicao : titulo_;
  auto falha = [&](DWORD codigo) {
    PCaixaMensagem(titulo,
                   "Não foi possível desinstalar o serviço " + definicao_.Nome + ": " +
                       FMensagemErroSistema(codigo),
                   MB_ICONERROR);
    return 1;
  };
  THandleServico gerenciador(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (gerenciador.h == nullptr) return falha(GetLastError());
  THandleServico registrado(OpenServiceA(gerenciador.h, definicao_.Nome.c_str(), DELETE));
  if (registrado.h == nullptr) return falha(GetLastError());
  if (!DeleteService(registrado.h)) return falha(GetLastError());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, FChaveFonteEventos(definicao_.Nome).c_str());
  if (!silencioso)
    PCaixaMensagem(titulo, "Serviço " + definicao_.Nome + " desinstalado com sucesso.", MB_ICONINFORMATION);
  return 0;
}

int TAplicacaoServico::PExecutaServico(IServico& servico) {
  TExecucao execucao;
  execucao.definicao = definicao_;
  execucao.servico = &servico;
  Execucao = &execucao;
  std::string nome = definicao_.Nome;
  SERVICE_TABLE_ENTRYA tabela[] = {{nome.data(), PServiceMain}, {nullptr, nullptr}};
  int status = 0;
  if (!StartServiceCtrlDispatcherA(tabela)) {
    // Started by hand, without the SCM: a person at a console is told how
    // the service is run.
    DWORD erro = GetLastError();
    PRegistraErroSistema(FNomeExecutavel(), FMensagemErroSistema(erro));
    if (erro == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      PEscreveTextoConsole(FNomeExecutavel() + ": é um serviço: instale-o com /INSTALL e inicie-o com \"net start " +
                               definicao_.Nome + "\"; /? mostra o modo de uso.",
                           true);
    status = 1;
  } else if (execucao.falhou) {
    status = 1;
  }
  Execucao = nullptr;
  return status;
}

bool FGravaDescricaoServico(const std::string& nomeServico, const std::string& descricao) {
  std::string chave = "System\\CurrentControlSet\\Services\\" + nomeServico;
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, chave.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  std::string texto = FUtf8ParaAnsi(descricao);
  LONG r = RegSetValueExA(h, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(texto.c_str()),
                          static_cast<DWORD>(texto.size() + 1));
  RegCloseKey(h);
  if (r != ERROR_SUCCESS)
    throw std::runtime_error("não foi possível gravar a descrição do serviço: " +
                             FMensagemErroSistema(static_cast<DWORD>(r)));
  return true;
}

// Windows has no operator signals: the tray's menu carries those commands.
void PRegistraReceptorSinal(int, std::function<void()>) {}
