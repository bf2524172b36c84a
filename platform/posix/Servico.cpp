#include "platform/Servico.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Aplicacao.h"
#include "platform/LacoMensagens.h"
#include "platform/Processo.h"
#include "platform/Sistema.h"

namespace {
const char* const DiretorioUnidades = "/etc/systemd/system/";
const char* const DiretorioDesejos = "/etc/systemd/system/multi-user.target.wants/";

std::string FArquivoUnidade(const std::string& nome) { return DiretorioUnidades + nome + ".service"; }
std::string FLinkDesejo(const std::string& nome) { return DiretorioDesejos + nome + ".service"; }

std::string FNomeExecutavel() {
  std::string caminho = FCaminhoExecutavel();
  return caminho.substr(caminho.find_last_of('/') + 1);
}

struct TReceptores {
  std::mutex mutex;
  std::map<int, std::function<void()>> porNumero;
};
TReceptores& FReceptores() {
  static TReceptores receptores;
  return receptores;
}

void PReportaFalha(const std::string& nome, const std::string& texto) {
  std::cerr << nome << ": " << texto << std::endl;
}

// systemd refuses an executable whose name holds a quote, a backslash or a
// control character, however it is written in the unit.
bool FCaminhoAceitoPeloSystemd(const std::string& caminho) {
  for (unsigned char c : caminho)
    if (c < ' ' || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}

// The executable's path as ExecStart's first word: in double quotes (blanks
// stay in one word), '%' doubled (it starts a specifier otherwise).
std::string FCaminhoNaUnidade(const std::string& caminho) {
  std::string texto = "\"";
  for (char c : caminho) {
    if (c == '%') texto += '%';
    texto += c;
  }
  return texto + "\"";
}

// The stop may wait 20 s for the servers and 5 s more before it kills them,
// besides the stop tool's runs: a minute covers it.
constexpr int SegundosParada = 60;
// Descriptors: the status page's connections (4 each) and the servers' runs,
// with room to spare.
constexpr int LimiteDescritores = 65536;

// The service thread may be held by a disable waiting for its servers (20 s,
// 5 s more before it kills them, 5 s for them to go); a service thread
// that does not go round for longer has hung.
constexpr int SegundosVigia = 60;

// The unit of scripts/sentrova.service. Type=notify: the service tells
// systemd when it is ready, gives signs of life from its service thread
// (platform/AvisoGerenciador.h) and says when it stops. KillMode=process
// leaves the servers running when systemd ends the service, so that the
// service started again adopts them.
std::string FTextoUnidade(const std::string& descricao, const std::string& executavel) {
  return "[Unit]\nDescription=" + descricao + "\n\n[Service]\nType=notify\nExecStart=" +
         FCaminhoNaUnidade(executavel) + "\nKillMode=process\nRestart=on-failure\nWatchdogSec=" +
         std::to_string(SegundosVigia) + "\nLimitNOFILE=" + std::to_string(LimiteDescritores) +
         "\nTimeoutStopSec=" + std::to_string(SegundosParada) + "\n\n[Install]\nWantedBy=multi-user.target\n";
}

// Creates the unit file; fails when one exists. Returns 0 or the error code.
int FCriaUnidade(const std::string& arquivo, const std::string& texto) {
  int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int erro = 0;
  const char* p = texto.data();
  size_t resta = texto.size();
  while (resta > 0 && erro == 0) {
    ssize_t n = write(fd, p, resta);
    if (n < 0 && errno != EINTR) erro = errno;
    if (n > 0) {
      p += n;
      resta -= static_cast<size_t>(n);
    }
  }
  if (close(fd) != 0 && erro == 0) erro = errno;
  if (erro != 0) unlink(arquivo.c_str());
  return erro;
}

// Runs `systemctl <acao> <nome>` when systemctl is on PATH; nothing
// (no systemctl) or whether it exited 0.
std::optional<bool> FSystemctl(const std::string& acao, const std::string& nome) {
  std::string systemctl = FLocalizaNoPath("systemctl");
  if (systemctl.empty()) return std::nullopt;
  return FIniciaProcesso("\"" + systemctl + "\" " + acao + " " + nome, std::string(), true);
}

// Enables the unit: through systemctl when there is one, otherwise with the
// link that systemctl would make. Returns an error text, empty on success.
std::string FHabilitaUnidade(const std::string& nome) {
  if (std::optional<bool> feito = FSystemctl("enable", nome))
    return *feito ? std::string() : "systemctl enable " + nome + " falhou";
  mkdir(DiretorioDesejos, 0755);
  if (symlink(FArquivoUnidade(nome).c_str(), FLinkDesejo(nome).c_str()) != 0 && errno != EEXIST)
    return std::strerror(errno);
  return std::string();
}
}  // namespace

void TAplicacaoServico::PTrataErro(const std::exception& erro) {
  PRegistraErroSistema(FNomeExecutavel(), erro.what());
}

int TAplicacaoServico::PInstala(IServico& servico, bool silencioso) {
  auto falha = [&](const std::string& motivo) {
    PReportaFalha(definicao_.Nome, "não foi possível instalar o serviço: " + motivo);
    return 1;
  };
  std::string executavel = FCaminhoExecutavel();
  if (!FCaminhoAceitoPeloSystemd(executavel))
    return falha("o caminho do programa tem caracteres que o systemd não aceita (aspas, "
                 "barra invertida ou controle): " + executavel);
  std::string arquivo = FArquivoUnidade(definicao_.Nome);
  if (int erro = FCriaUnidade(arquivo, FTextoUnidade(definicao_.NomeExibicao, executavel)))
    return falha(erro == EEXIST ? "The specified service already exists. (" + arquivo + ")"
                                : std::string(std::strerror(erro)) + " (" + arquivo + ")");
  try {
    servico.ServiceAfterInstall();
  } catch (const std::exception& e) {
    std::remove(arquivo.c_str());
    return falha(e.what());
  }
  std::string erro = FHabilitaUnidade(definicao_.Nome);
  if (!erro.empty()) {
    unlink(FLinkDesejo(definicao_.Nome).c_str());
    std::remove(arquivo.c_str());
    return falha(erro);
  }
  if (!silencioso) std::cout << "Serviço " << definicao_.Nome << " instalado com sucesso." << std::endl;
  return 0;
}

int TAplicacaoServico::PDesinstala(bool silencioso) {
  std::string arquivo = FArquivoUnidade(definicao_.Nome);
  if (access(arquivo.c_str(), F_OK) != 0) {
    PReportaFalha(definicao_.Nome,
                  std::string("não foi possível desinstalar o serviço: ") + std::strerror(errno));
    return 1;
  }
  // Disabled while the unit is still there to be read; the link goes in any
  // case (also one made without systemctl).
  FSystemctl("disable", definicao_.Nome);
  if (unlink(FLinkDesejo(definicao_.Nome).c_str()) != 0 && errno != ENOENT) {
    PReportaFalha(definicao_.Nome,
                  std::string("não foi possível desinstalar o serviço: ") + std::strerror(errno));
    return 1;
  }
  if (std::remove(arquivo.c_str()) != 0) {
    PReportaFalha(definicao_.Nome,
                  std::string("não foi possível desinstalar o serviço: ") + std::strerror(errno));
    return 1;
  }
  if (!silencioso) std::cout << "Serviço " << definicao_.Nome << " desinstalado com sucesso." << std::endl;
  return 0;
}

namespace {
constexpr int SinaisParada[] = {SIGTERM, SIGINT, SIGHUP};

bool FEParada(int sinal) {
  for (int s : SinaisParada)
    if (s == sinal) return true;
  return false;
}

// The signals taken by the signal-waiting thread: the stop requests and the
// operator's two commands.
sigset_t FSinaisTratados() {
  sigset_t sinais;
  sigemptyset(&sinais);
  for (int s : SinaisParada) sigaddset(&sinais, s);
  sigaddset(&sinais, SIGUSR1);
  sigaddset(&sinais, SIGUSR2);
  return sinais;
}

// Takes `primeiro` and whatever else of `sinais` is pending with it, and
// orders them. Signals pending together reach the process lowest number
// first, whatever their order of arrival; two that arrive in turn are taken
// in turn. Among those found together: SIGUSR2 (disable) before SIGUSR1
// (enable), which makes "disable, then enable" (the restart of every
// instance) work however close together they were sent. A stop found with
// them is acted on after they were handed on (the loop then drops the
// commands it has not begun).
std::vector<int> FLoteSinais(int primeiro, const sigset_t& sinais) {
  bool presente[NSIG] = {};
  presente[primeiro] = true;
  timespec agora{0, 0};
  for (int s; (s = sigtimedwait(&sinais, nullptr, &agora)) > 0;) presente[s] = true;
  std::vector<int> lote;
  for (int s : {SIGUSR2, SIGUSR1, SIGTERM, SIGINT, SIGHUP})
    if (presente[s]) lote.push_back(s);
  return lote;
}
}  // namespace

int TAplicacaoServico::PExecutaServico(IServico& servico) {
  // Signals are taken by this thread alone: block them before any other
  // thread exists so that every thread inherits the mask.
  sigset_t sinais = FSinaisTratados();
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  // The loop is made on the service thread (timers bind to it there) and
  // outlives that thread, so that a late stop request still finds it.
  std::unique_ptr<TLacoMensagens> laco;
  std::promise<void> lacoPronto;
  std::atomic<bool> threadTerminou{false};
  std::atomic<bool> falhou{false};
  std::thread threadServico([&] {
    laco = std::make_unique<TLacoMensagens>();
    laco->SetTratadorErro(&TAplicacaoServico::PTrataErro);
    lacoPronto.set_value();
    bool iniciado = true;
    try {
      servico.ServiceStart(iniciado);
    } catch (const std::exception& e) {
      PRegistraErroSistema(definicao_.Nome, e.what());
      iniciado = false;
      falhou = true;
    }
    if (iniciado) {
      servico.ServiceExecute(*laco);
      // Messages still queued are handled without waiting before the
      // thread ends.
      laco->ProcessaPendentes();
    }
    threadTerminou = true;
  });

  lacoPronto.get_future().wait();
  bool parar = false;
  while (!parar && !threadTerminou) {
    timespec espera{0, 100 * 1000 * 1000};
    int primeiro = sigtimedwait(&sinais, nullptr, &espera);
    if (primeiro <= 0) continue;
    for (int s : FLoteSinais(primeiro, sinais)) {
      if (s == SIGUSR1) PEntregaSinal(1);
      if (s == SIGUSR2) PEntregaSinal(2);
      if (FEParada(s)) parar = true;
    }
  }
  if (parar) {
    // Told first, so that a command under way (a disable waiting for its
    // servers) is cut short and the loop sees the stop soon.
    servico.PAvisaParada();
    laco->Termina();
  }
  threadServico.join();
  return falhou ? 1 : 0;
}

bool FGravaDescricaoServico(const std::string& nomeServico, const std::string& descricao) {
  std::string arquivo = FArquivoUnidade(nomeServico);
  std::ifstream entrada(arquivo);
  if (!entrada) return false;
  std::ostringstream novo;
  std::string linha;
  while (std::getline(entrada, linha))
    novo << (linha.rfind("Description=", 0) == 0 ? "Description=" + descricao : linha) << '\n';
  entrada.close();
  std::ofstream saida(arquivo, std::ios::trunc);
  saida << novo.str();
  saida.close();
  if (!saida) throw std::runtime_error("não foi possível gravar a descrição do serviço: " + arquivo);
  return true;
}

void PRegistraReceptorSinal(int numero, std::function<void()> receptor) {
  std::lock_guard<std::mutex> trava(FReceptores().mutex);
  FReceptores().porNumero[numero] = std::move(receptor);
}

void PEntregaSinal(int numero) {
  std::function<void()> receptor;
  {
    std::lock_guard<std::mutex> trava(FReceptores().mutex);
    auto it = FReceptores().porNumero.find(numero);
    if (it != FReceptores().porNumero.end()) receptor = it->second;
  }
  if (receptor) receptor();
}
