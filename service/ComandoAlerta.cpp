/*
 * Runs a configured command for instance events, one at a time on a worker thread. PEvento filters
 * out repeats, queues the event with a copy of the configuration and signals the worker; PTrabalha
 * takes the oldest request and hands it to PExecuta, which starts the process, waits for it and
 * logs the outcome. Trava_ guards the queue, the configuration and the record of last events, and
 * is released while a command runs, so PEvento does not wait for one. The destructor discards what
 * is still queued and joins the worker.
 */
#include "service/ComandoAlerta.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "common/Log.h"
#include "platform/Processo.h"
#include "service/ConfiguracaoSupervisor.h"
#include "service/RespostasEstado.h"

namespace {
// How soon a run's wait sees the alert being destroyed.
const auto kFatiaEspera = std::chrono::milliseconds(50);
// How long a killed command gets to be gone.
const auto kLimiteMorte = std::chrono::seconds(5);

// Variables of Sentrova's own environment that never reach the command: the
// Firebird client's credentials, and the names the event is given in.
bool FOmitida(const std::string& entrada) {
  // An entry without '=' is taken whole as the name, because substr accepts npos as a length.
  const std::string nome = entrada.substr(0, entrada.find('='));
  std::string maiusculo = nome;
  for (char& c : maiusculo)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The comparison is in upper case because Windows treats variable names without regard to case;
  // rfind from position 0 tests for a prefix.
  return maiusculo == "ISC_USER" || maiusculo == "ISC_PASSWORD" || maiusculo.rfind("SENTROVA_", 0) == 0;
}

// The event and the command, as the ALERTA lines name them.
std::string FDescricao(const TEventoInstancia& Evento, const std::string& Comando) {
  return "O comando de alerta \"" + Comando + "\" (evento \"" + FNomeEvento(Evento.Tipo) + "\" da instância \"" +
         Evento.ID + "\")";
}
}  // namespace

// An empty Relogio falls back to the steady clock. The queue limit is at least 1, so PEvento never
// pops from an empty queue when it finds it full.
TComandoAlerta::TComandoAlerta(TConfiguracaoAlerta Configuracao, std::string Diretorio, TRelogio Relogio,
                               size_t LimiteFila)
    : Diretorio_(std::move(Diretorio)),
      Relogio_(Relogio ? std::move(Relogio) : TRelogio([] { return std::chrono::steady_clock::now(); })),
      LimiteFila_(std::max<size_t>(1, LimiteFila)),
      Configuracao_(std::move(Configuracao)) {}

TComandoAlerta::~TComandoAlerta() {
  size_t descartados = 0;
  {
    std::lock_guard<std::mutex> trava(Trava_);
    Parar_ = true;
    // Includes events dropped from a full queue that the worker has not reported yet.
    descartados = Fila_.size() + Descartados_;
    Fila_.clear();
    Descartados_ = 0;
  }
  Sinal_.notify_all();
  // Joined without holding Trava_, since the worker must take it again to leave its loop.
  if (Trabalhador_.joinable()) Trabalhador_.join();
  if (descartados > 0)
    FLog().PAlerta(this, std::to_string(descartados) + " evento(s) aguardando o comando de alerta descartado(s) na parada.");
}

void TComandoAlerta::PConfigura(TConfiguracaoAlerta Configuracao) {
  std::lock_guard<std::mutex> trava(Trava_);
  Configuracao_ = std::move(Configuracao);
}

TConfiguracaoAlerta TComandoAlerta::Configuracao() const {
  std::lock_guard<std::mutex> trava(Trava_);
  return Configuracao_;
}

void TComandoAlerta::PEvento(const TEventoInstancia& Evento) {
  if (!FMudaEstado(Evento.Tipo)) return;
  std::string erro;
  {
    std::lock_guard<std::mutex> trava(Trava_);
    if (Configuracao_.Comando.empty() || Parar_) return;
    const auto agora = Relogio_();
    const std::string chave = FMinusculas(Evento.ID);
    auto ultimo = Ultimos_.find(chave);
    // Only the last accepted event of each instance is remembered. With an interval of 60 s, a
    // repeat at 30 s is dropped and one at 60 s passes, since dropped repeats do not move the
    // instant. An event of another type passes at once and replaces the record.
    if (ultimo != Ultimos_.end() && ultimo->second.Tipo == Evento.Tipo &&
        agora - ultimo->second.Instante < Configuracao_.Intervalo)
      return;
    // The thread starts with the first accepted event. If that fails, nothing is recorded or
    // queued, so the next event tries again instead of being taken for a repeat.
    if (!Trabalhador_.joinable()) {
      try {
        Trabalhador_ = std::thread([this] { PTrabalha(); });
      } catch (const std::system_error& e) {
        erro = e.what();
      }
    }
    if (erro.empty()) {
      Ultimos_[chave] = {Evento.Tipo, agora};
      // A full queue loses its oldest event, so the newest state changes are the ones kept.
      if (Fila_.size() >= LimiteFila_) {
        Fila_.pop_front();
        ++Descartados_;
      }
      // The configuration travels with the event, so a later PConfigura does not alter requests
      // already queued.
      Fila_.push_back({Evento, Configuracao_});
    }
  }
  if (!erro.empty()) {
    // Done after the lock's scope has ended, because Configuracao() takes Trava_ itself.
    FLog().PAlerta(this, FDescricao(Evento, Configuracao().Comando) + " não foi executado: " + erro);
    return;
  }
  // The worker and FAguardaOcioso wait on the same condition variable, so waking just one thread
  // could miss the worker.
  Sinal_.notify_all();
}

bool TComandoAlerta::FAguardaOcioso(std::chrono::milliseconds Limite) {
  std::unique_lock<std::mutex> trava(Trava_);
  // An empty queue is not enough: the last request leaves it before its command runs. False means
  // the limit passed first.
  return Sinal_.wait_for(trava, Limite, [this] { return Fila_.empty() && !Executando_; });
}

void TComandoAlerta::PTrabalha() {
  std::unique_lock<std::mutex> trava(Trava_);
  for (;;) {
    Sinal_.wait(trava, [this] { return Parar_ || !Fila_.empty(); });
    // Stopping comes before any remaining requests.
    if (Parar_) return;
    TPedido pedido = std::move(Fila_.front());
    Fila_.pop_front();
    const size_t descartados = Descartados_;
    Descartados_ = 0;
    // Set under the same lock that removed the request, so FAguardaOcioso never sees an empty
    // queue and an idle worker in between.
    Executando_ = true;
    trava.unlock();
    if (descartados > 0)
      FLog().PAlerta(this, std::to_string(descartados) +
                               " evento(s) mais antigo(s) descartado(s): o comando de alerta não deu conta da fila.");
    PExecuta(pedido);
    trava.lock();
    Executando_ = false;
    Sinal_.notify_all();
  }
}

void TComandoAlerta::PExecuta(const TPedido& Pedido) {
  const TEventoInstancia& evento = Pedido.Evento;
  const TConfiguracaoAlerta& configuracao = Pedido.Configuracao;
  const std::string descricao = FDescricao(evento, configuracao.Comando);
  std::string erro;
  TInicioProcesso inicio{configuracao.Comando, Diretorio_, std::nullopt, {}};
  inicio.Ambiente = FAmbiente(evento, FAmbienteProcesso());
  std::unique_ptr<TProcesso> processo = TProcesso::FInicia(inicio, erro);
  if (!processo) {
    FLog().PAlerta(this, descricao + " não pôde ser iniciado: " + erro);
    return;
  }
  // Waits in slices, so that a destruction is seen within one.
  const auto limite = std::chrono::steady_clock::now() + configuracao.Prazo;
  bool terminou = false;
  while (!terminou && !Parar_) {
    const auto restante = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    // With 120 ms left, the waits are about 50, 50 and 20 ms. The steady clock is used here;
    // Relogio_ only times repeats.
    if (restante <= std::chrono::milliseconds(0)) break;
    terminou = processo->AguardaFim(std::min<std::chrono::milliseconds>(restante, kFatiaEspera));
  }
  if (!terminou) {
    processo->MataGrupo();
    // This wait is bounded too, so a process that does not go away cannot hold the worker, or the
    // destructor joining it, indefinitely.
    processo->AguardaFim(kLimiteMorte);
    FLog().PAlerta(this, descricao + (Parar_ ? " foi encerrado na parada do Sentrova."
                                            : " não terminou em " + std::to_string(configuracao.Prazo.count()) +
                                                  " s e foi encerrado (processo " + std::to_string(processo->Pid()) +
                                                  ")."));
    return;
  }
  // The exit code is tried first, then the signal; the last branch covers a process that offers
  // neither.
  if (std::optional<int> codigo = processo->CodigoSaida()) {
    if (*codigo == 0)
      FLog().PDebug(this, descricao + " terminou com o código 0.");
    else
      FLog().PAlerta(this, descricao + " terminou com o código " + std::to_string(*codigo) + ".");
  } else if (std::optional<int> sinal = processo->Sinal()) {
    FLog().PAlerta(this, descricao + " terminou pelo sinal " + std::to_string(*sinal) + ".");
  } else {
    FLog().PAlerta(this, descricao + " terminou sem código de saída.");
  }
}

std::vector<std::string> TComandoAlerta::FAmbiente(const TEventoInstancia& Evento,
                                                   const std::vector<std::string>& Herdado) {
  std::vector<std::string> ambiente;
  std::copy_if(Herdado.begin(), Herdado.end(), std::back_inserter(ambiente),
               [](const std::string& e) { return !FOmitida(e); });
  // Added after FOmitida has removed inherited SENTROVA_ entries, so no name appears twice.
  ambiente.push_back(std::string("SENTROVA_EVENT=") + FNomeEvento(Evento.Tipo));
  ambiente.push_back("SENTROVA_INSTANCE=" + Evento.ID);
  ambiente.push_back("SENTROVA_ADDRESS=" + Evento.Endereco);
  ambiente.push_back("SENTROVA_PORT=" + Evento.Porta);
  // A Pid of 0 or less gives an empty value, but the variable is still present.
  ambiente.push_back("SENTROVA_PID=" + (Evento.Pid > 0 ? std::to_string(Evento.Pid) : std::string()));
  ambiente.push_back("SENTROVA_REASON=" + Evento.Motivo);
  ambiente.push_back("SENTROVA_TIME=" + FMomentoIso8601(Evento.Momento));
  return ambiente;
}

