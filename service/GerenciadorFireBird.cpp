#include "service/GerenciadorFireBird.h"

#include <limits>
#include <optional>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/Servico.h"
#include "platform/Sistema.h"
#include "platform/TravaUnica.h"
#include "service/RegistroEventos.h"
#include "service/VardonService.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <set>

namespace {
const char* const kArquivoConfiguracao = "Sentrova.ini";
const int kTicksCarencia = 60;
const int kTentativasPadrao = 10;
const auto kIntervaloVerificacao = std::chrono::milliseconds(1000);
// After SIGTERM, how long a server gets before SIGKILL.
const auto kLimiteTermino = std::chrono::seconds(5);
// How long an ended (SIGKILL) process gets to be gone.
const auto kLimiteMorte = std::chrono::seconds(5);
// How long past the probes' deadline a status collection waits for them.
const auto kFolgaColeta = std::chrono::milliseconds(500);
// How soon a stop's wait sees that it was cut short.
const auto kFatiaParada = std::chrono::milliseconds(50);
// How long a teardown waits for the ends of its servers to be announced.
const auto kLimiteAvisosFinais = std::chrono::seconds(1);

// Why a server is started, for a person.
const char* FMotivoInicio(TCausaInicio Causa) {
  switch (Causa) {
    case TCausaInicio::Habilitacao: return "início ao habilitar";
    case TCausaInicio::Morte: return "o servidor anterior terminou";
    case TCausaInicio::Congelamento: return "o servidor anterior não respondia e foi encerrado";
    case TCausaInicio::FalhaSonda: return "as sondas não tiveram resposta";
    case TCausaInicio::Nenhuma: break;
  }
  return "início";
}

// A program's output as one line: its lines joined by " | ", blanks at the
// ends dropped.
std::string FUmaLinha(const std::string& texto) {
  std::string linha;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find_first_of("\r\n", inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string parte = texto.substr(inicio, fim - inicio);
    while (!parte.empty() && std::isspace(static_cast<unsigned char>(parte.back()))) parte.pop_back();
    size_t b = 0;
    while (b < parte.size() && std::isspace(static_cast<unsigned char>(parte[b]))) ++b;
    if (b < parte.size()) linha += (linha.empty() ? "" : " | ") + parte.substr(b);
    inicio = fim + 1;
  }
  return linha;
}

// The command line that starts the server of an instance.
std::string FLinhaServidor(const TCopiaRegistro& Copia) {
  return "\"" + Copia.Caminho + "bin" + FSeparadorDiretorio() + "fbserver\" -a -p " + Copia.Porta;
}

}  // namespace

// The ends of started servers and the results of probes, as the threads that
// learn of them announce them to the service thread.
struct TDmGerenciadorFireBird::TDestinoAvisos {
  std::atomic<TDmGerenciadorFireBird*> Dono{nullptr};
  std::mutex Trava;
  std::condition_variable Sinal;
  std::deque<TFimServidor> Fins;
  std::deque<TResultadoVerificacao> Resultados;

  // Queues one announcement and wakes whoever reads them: a caller of
  // FAguardaSondas, and the loop (when there is one).
  template <typename T>
  static void PAnuncia(const std::shared_ptr<TDestinoAvisos>& avisos, const TEnderecoLaco& postador,
                       std::deque<T> TDestinoAvisos::*fila, T aviso) {
    {
      std::lock_guard<std::mutex> trava(avisos->Trava);
      ((*avisos).*fila).push_back(std::move(aviso));
    }
    avisos->Sinal.notify_all();
    if (postador.Definido())
      postador.Posta([avisos] {
        if (TDmGerenciadorFireBird* dono = avisos->Dono) dono->PTrataAvisos();
      });
  }
};

TDmGerenciadorFireBird::TDmGerenciadorFireBird(std::string DiretorioAplicacao)
    : DiretorioAplicacao_(std::move(DiretorioAplicacao)),
      RegistroServidores_(DiretorioAplicacao_),
      tmrVerifica_(std::make_unique<TTemporizador>(kIntervaloVerificacao, [this] { tmrVerificaTimer(); })) {
  // Loads the client library: without it the supervisor cannot be made.
  TConexaoServicos{};
  Avisos_ = std::make_shared<TDestinoAvisos>();
  Avisos_->Dono = this;
  if (TLacoMensagens* laco = TLacoMensagens::FAtual()) Postador_ = laco->Endereco();
  DataModuleCreate();
  PAdicionaOuvinte(std::make_shared<TRegistroEventos>(this, NomeServico));
}

void TDmGerenciadorFireBird::PAdicionaOuvinte(std::shared_ptr<IOuvinteEventos> Ouvinte) {
  if (!Ouvinte) return;
  std::lock_guard<std::mutex> trava(TravaOuvintes_);
  Ouvintes_.push_back(std::move(Ouvinte));
}

TEventoInstancia TDmGerenciadorFireBird::FEvento(const TInstancia& Instancia, TTipoEvento Tipo, long long Pid,
                                                 std::string Motivo) const {
  TEventoInstancia evento;
  evento.Tipo = Tipo;
  evento.ID = Instancia.Copia.ID;
  evento.Endereco = Instancia.Copia.URL;
  evento.Porta = Instancia.Copia.Porta;
  evento.Pid = Pid;
  evento.Motivo = std::move(Motivo);
  return evento;
}

// Each listener in turn; one that raises is logged and keeps none of the
// others from hearing the event.
void TDmGerenciadorFireBird::PPublica(const TEventoInstancia& Evento) {
  std::vector<std::shared_ptr<IOuvinteEventos>> ouvintes;
  {
    std::lock_guard<std::mutex> trava(TravaOuvintes_);
    ouvintes = Ouvintes_;
  }
  for (const auto& ouvinte : ouvintes) {
    try {
      ouvinte->PEvento(Evento);
    } catch (const std::exception& e) {
      FLog().PAlertaComExcecao(this, "Erro ao avisar um evento da instância \"" + Evento.ID + "\"", e);
    }
  }
}

TDmGerenciadorFireBird::~TDmGerenciadorFireBird() {
  // Ends announced from now on find no supervisor.
  Avisos_->Dono = nullptr;
  try {
    DataModuleDestroy();
  } catch (const std::exception& e) {
    TAplicacaoServico::PTrataErro(e);
  }
}

void TDmGerenciadorFireBird::DataModuleCreate() {
  Informacoes_ = std::make_unique<TListaInformacoesBanco>();
}

void TDmGerenciadorFireBird::DataModuleDestroy() {
  // Every instance is stopped, also when it was disabled before, and every
  // server started is gone before the supervisor is.
  Desmontando_ = true;
  PFinalizaBancos();
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  // The probes under way end before the supervisor they log for.
  Instancias_.clear();
  Sondas_.clear();
  PLimpaInformacoes();
  Informacoes_.reset();
}

std::string TDmGerenciadorFireBird::FArquivoConfiguracao() const {
  return DiretorioAplicacao_ + kArquivoConfiguracao;
}

void TDmGerenciadorFireBird::PLeIni() { PAplicaConfiguracao(FLeConfiguracao()); }

TDmGerenciadorFireBird::TConfiguracao TDmGerenciadorFireBird::FLeConfiguracao() const {
  return TConfiguracaoSupervisor::FLe(FArquivoConfiguracao(),
                                      [this](const std::string& aviso) { FLog().PAlerta(this, aviso); });
}

void TDmGerenciadorFireBird::PAplicaConfiguracao(TConfiguracao Configuracao) {
  PrazoSonda_ = Configuracao.PrazoSonda;
  PermissaoInicio_ = Configuracao.PermissaoInicio;
  RecuoMaximo_ = Configuracao.RecuoMaximo;
  AutoRecover_ = Configuracao.AutoRecover;
  PortaManutencao_ = std::move(Configuracao.PortaManutencao);
  EnderecoManutencao_ = std::move(Configuracao.EnderecoManutencao);
  MaxConexoes_ = Configuracao.MaxConexoes;
  CredencialManutencao_ = std::move(Configuracao.CredencialManutencao);
  LimiteParada_ = Configuracao.LimiteParada;
  // The alert command is made with the first setting of it and keeps what
  // each instance last ran for across enables.
  if (Alerta_) {
    Alerta_->PConfigura(Configuracao.Alerta);
  } else if (!Configuracao.Alerta.Comando.empty()) {
    Alerta_ = std::make_shared<TComandoAlerta>(Configuracao.Alerta, DiretorioAplicacao_);
    PAdicionaOuvinte(Alerta_);
  }
  PLimpaInformacoes();
  ++GeracaoRegistro_;
  for (auto& [id, registro] : Configuracao.Registros) Informacoes_->Adiciona(std::move(id), std::move(registro));
  // The watchdog's records start afresh; each instance keeps its probes
  // (and their connections). An ID that repeats names its first record.
  Instancias_.clear();
  std::map<std::string, std::shared_ptr<TSondaInstancia>> sondas;
  for (const TListaInformacoesBanco::TEntrada& entrada : *Informacoes_) {
    const std::string chave = FMinusculas(entrada.ID);
    if (sondas.count(chave)) continue;
    auto anterior = Sondas_.find(chave);
    std::shared_ptr<TSondaInstancia> sonda =
        anterior != Sondas_.end() ? anterior->second : std::make_shared<TSondaInstancia>(entrada.ID, this);
    sondas[chave] = sonda;
    const TInformacoesBanco& r = *entrada.Registro;
    auto instancia = std::make_unique<TInstancia>();
    instancia->Copia = {entrada.ID, r.Caminho, r.URL, r.Porta, r.Usuario, r.Senha};
    instancia->Geracao = GeracaoRegistro_;
    instancia->Sonda = std::move(sonda);
    instancia->Estado.PDefineRecuoMaximo(RecuoMaximo_);
    Instancias_.push_back(std::move(instancia));
  }
  Sondas_.swap(sondas);
  std::vector<TIdentificacaoInstancia> identificacoes;
  for (const auto& instancia : Instancias_)
    identificacoes.push_back({instancia->Copia.ID, instancia->Copia.URL, instancia->Copia.Porta});
  Quadro_->PConfigura(identificacoes, AutoRecover_);
}

// The application directory's lock is taken once and kept; the instances'
// locks are taken for the configuration about to be enabled (those already
// held are kept, those no longer needed released). Raises, changing
// nothing, when another running copy holds any of them.
void TDmGerenciadorFireBird::PAdquireTravas(const TConfiguracao& Configuracao) {
  // A lock not held yet, taken now; raises when another copy holds it.
  auto fAdquire = [](const std::string& nome, const std::string& descricao) {
    std::unique_ptr<TTravaUnica> trava;
    std::string erro;
    switch (TTravaUnica::FAdquire(nome, trava, erro)) {
      case TTravaUnica::TResultado::Adquirida:
        return trava;
      case TTravaUnica::TResultado::Ocupada:
        throw EErro(descricao + " já é supervisionado por outro Sentrova em execução.");
      case TTravaUnica::TResultado::Falhou:
        break;
    }
    throw EErro("Não foi possível obter a trava de " + descricao + ": " + erro);
  };
  auto fMantida = [this](const std::string& nome) {
    return std::any_of(TravasInstancias_.begin(), TravasInstancias_.end(),
                       [&](const std::unique_ptr<TTravaUnica>& t) { return t->Nome() == nome; });
  };

  // Everything is taken before anything held is given up: a failure
  // releases only what this call took.
  std::unique_ptr<TTravaUnica> aplicacao;
  if (!TravaAplicacao_)
    aplicacao = fAdquire("diretorio:" + FChaveDiretorio(DiretorioAplicacao_),
                         "O diretório \"" + DiretorioAplicacao_ + "\"");
  std::vector<std::unique_ptr<TTravaUnica>> novas;
  std::set<std::string> nomes;
  for (const auto& [id, registro] : Configuracao.Registros) {
    const TChavesInstancia chaves = FChavesInstancia(*registro);
    const std::pair<std::string, std::string> travas[] = {
        {"caminho:" + chaves.Caminho, "O PATH \"" + registro->Caminho + "\" da instância \"" + id + "\""},
        {"servidor:" + chaves.Servidor,
         "O servidor \"" + registro->URL + "/" + registro->Porta + "\" da instância \"" + id + "\""}};
    for (const auto& [nome, descricao] : travas)
      if (nomes.insert(nome).second && !fMantida(nome)) novas.push_back(fAdquire(nome, descricao));
  }
  if (aplicacao) TravaAplicacao_ = std::move(aplicacao);
  // Locks of instances no longer configured are released.
  std::erase_if(TravasInstancias_, [&](const std::unique_ptr<TTravaUnica>& t) { return !nomes.count(t->Nome()); });
  for (auto& trava : novas) TravasInstancias_.push_back(std::move(trava));
}

void TDmGerenciadorFireBird::PLimpaInformacoes() {
  Informacoes_->Limpa();
  ++GeracaoRegistro_;
}

TInformacoesBanco* TDmGerenciadorFireBird::FBuscaInformacoes(std::string_view ID) const {
  return Informacoes_->FBusca(ID);
}

TInformacoesBanco& TDmGerenciadorFireBird::FInformacoesObrigatorias(const std::string& ID) const {
  TInformacoesBanco* registro = FBuscaInformacoes(ID);
  if (registro == nullptr)
    throw EErro("Não foram encontradas as informações do banco \"" + ID + "\"");
  return *registro;
}

void TDmGerenciadorFireBird::PInicializa() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  TConfiguracao configuracao = FLeConfiguracao();
  PAdquireTravas(configuracao);
  PAplicaConfiguracao(std::move(configuracao));
  Quadro_->PHabilita();
  PInicializaBancos(FAdotaAnteriores());
  ContagemCarencia_ = kTicksCarencia;
  tmrVerifica_->SetAtivo(true);
}

// At an enable, before any start: the servers that an earlier Sentrova on
// this application directory started and that still run are adopted (one
// per instance that still starts it so) or ended (see RegistroServidores.h).
// The directory's lock is held, so any earlier Sentrova on it has ended.
// Returns the instances (lower-case IDs) whose server was adopted.
std::set<std::string> TDmGerenciadorFireBird::FAdotaAnteriores() {
  std::vector<TServidorRegistrado> registrados = RegistroServidores_.FLe();
  {
    std::lock_guard<std::mutex> trava(TravaRegistro_);
    RegistroGravado_ = registrados;
  }
  {
    // This supervisor's own servers (an enable after another) are its own.
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    std::erase_if(registrados, [&](const TServidorRegistrado& r) {
      return std::any_of(Servidores_.begin(), Servidores_.end(),
                         [&](const TServidorIniciado& s) { return s.Processo->Pid() == r.Identidade.Pid; });
    });
  }
  TServidoresAnteriores anteriores = ::FAdotaAnteriores(
      registrados,
      [this](const std::string& ID) -> std::optional<std::string> {
        const TInstancia* instancia = FInstancia(ID);
        return instancia ? std::optional<std::string>(FLinhaServidor(instancia->Copia)) : std::nullopt;
      },
      [this](const TServidorRegistrado& Registro) -> std::function<void()> {
        const TInstancia* instancia = FInstancia(Registro.ID);
        // Its end is announced as that of the start it stands for.
        TFimServidor fim{FMinusculas(Registro.ID), instancia->Geracao, instancia->Estado.InicioAtual() + 1, nullptr,
                         Registro.Identidade.Pid};
        return [postador = Postador_, avisos = Avisos_, fim] {
          TDestinoAvisos::PAnuncia(avisos, postador, &TDestinoAvisos::Fins, fim);
        };
      });
  std::set<std::string> adotadas;
  for (TServidorAdotado& adotado : anteriores.Adotados) {
    TInstancia& instancia = *FInstancia(adotado.Registro.ID);
    instancia.Estado.FIniciado(FAgora(), PermissaoInicio_, false);
    ++FinsPendentes_;
    adotadas.insert(FMinusculas(instancia.Copia.ID));
    FLog().PInfo(this, "O servidor da instância \"" + instancia.Copia.ID + "\" (processo " +
                           std::to_string(adotado.Processo->Pid()) + "), iniciado por um Sentrova anterior, foi adotado.");
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    Servidores_.push_back({instancia.Copia.ID, std::move(adotado.Processo), adotado.Registro.LinhaComando});
  }
  for (const TServidorAdotado& outro : anteriores.AEncerrar)
    FLog().PAlerta(this, "O servidor da instância \"" + outro.Registro.ID + "\" (processo " +
                             std::to_string(outro.Processo->Pid()) +
                             "), iniciado por um Sentrova anterior, não é o da configuração atual e será encerrado.");
  PEncerraAnteriores(anteriores.AEncerrar, kLimiteTermino);
  PGravaRegistro();
  return adotadas;
}

// Rewrites the record of started servers when what it holds changed: each
// server that still runs, with its identity as the system reports it now
// (a wrapper that executes the server changes its command line).
void TDmGerenciadorFireBird::PGravaRegistro() {
  std::vector<TServidorRegistrado> registro;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    for (const TServidorIniciado& s : Servidores_)
      if (std::optional<TIdentidadeProcesso> identidade = s.Processo->Identidade())
        registro.push_back({s.ID, s.LinhaComando, std::move(*identidade)});
  }
  std::lock_guard<std::mutex> trava(TravaRegistro_);
  if (registro == RegistroGravado_) return;
  std::string erro = RegistroServidores_.FGrava(registro);
  if (erro.empty()) {
    RegistroGravado_ = std::move(registro);
  } else if (erro != ErroRegistro_) {
    FLog().PAlerta(this, "Não foi possível gravar o registro dos servidores iniciados: " + erro);
  }
  ErroRegistro_ = erro;
}

void TDmGerenciadorFireBird::PInicializaBancos(const std::set<std::string>& Adotadas) {
  const int total = Informacoes_->Count();
  for (int i = 0; i < total; ++i)
    if (TInstancia* instancia = FInstancia((*Informacoes_)[i].ID))
      if (!Adotadas.count(FMinusculas(instancia->Copia.ID))) PIniciaServidor(*instancia, TCausaInicio::Habilitacao);
  BancosInicializados_ = true;
  PGravaRegistro();
}

// True when a program that this supervisor did not start listens on the
// instance's port: the start is then not made (it counts as a failed one),
// and the program is told (once for each program that holds it).
bool TDmGerenciadorFireBird::FPortaOcupada(TInstancia& Instancia, bool Reinicio) {
  const std::optional<TOuvintePorta> ouvinte = FOuvintePortaTcp(std::stoi(Instancia.Copia.Porta));
  auto fNosso = [&] {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    return std::any_of(Servidores_.begin(), Servidores_.end(), [&](const TServidorIniciado& s) {
      return s.Processo->Pid() == ouvinte->Pid && s.Processo->Rodando();
    });
  };
  if (!ouvinte || (ouvinte->Pid > 0 && fNosso())) {
    Instancia.PortaOcupadaPor = -1;
    return false;
  }
  Instancia.Estado.PInicioFalhou(FAgora(), Reinicio);
  if (Instancia.PortaOcupadaPor != ouvinte->Pid) {
    Instancia.PortaOcupadaPor = ouvinte->Pid;
    const std::string programa =
        ouvinte->Pid > 0 ? "pelo processo " + std::to_string(ouvinte->Pid) +
                               (ouvinte->Nome.empty() ? std::string() : " (" + ouvinte->Nome + ")")
                         : std::string("por um processo que não pôde ser identificado");
    PPublica(FEvento(Instancia, TTipoEvento::PortaOcupada, ouvinte->Pid,
                     "a porta " + Instancia.Copia.Porta + " é mantida " + programa +
                         ", que o Sentrova não iniciou; nenhum servidor será iniciado até que ela seja liberada"));
  }
  return true;
}

void TDmGerenciadorFireBird::PIniciaServidor(TInstancia& Instancia, TCausaInicio Causa) {
  const TCopiaRegistro& Copia = Instancia.Copia;
  const std::string& ID = Copia.ID;
  const bool reinicio = Causa != TCausaInicio::Habilitacao;
  // The start held back (if it was) is made now: the next hold is news.
  Instancia.RecuoAnunciado = false;
  // Whether a server of its own already runs is not examined; another
  // program on the port is.
  if (FPortaOcupada(Instancia, reinicio)) return;
  std::string linha = FLinhaServidor(Copia);
  std::string erro;
  // Every start, also a failed one, takes the next number. The process is
  // known to its end's announcement once it was started.
  auto slot = std::make_shared<std::shared_ptr<TProcesso>>();
  TFimServidor fim{FMinusculas(ID), Instancia.Geracao, Instancia.Estado.InicioAtual() + 1, slot, 0};
  std::function<void()> aoTerminar = [postador = Postador_, avisos = Avisos_, fim] {
    TDestinoAvisos::PAnuncia(avisos, postador, &TDestinoAvisos::Fins, fim);
  };
  std::shared_ptr<TProcesso> processo =
      TProcesso::FInicia({linha, Copia.Caminho, std::nullopt, std::move(aoTerminar)}, erro);
  if (!processo) {
    Instancia.Estado.PInicioFalhou(FAgora(), reinicio);
    FLog().PAlerta(this, "Não foi possível iniciar o servidor da instância \"" + ID + "\": " + erro);
    PPublica(FEvento(Instancia, TTipoEvento::InicioFalhou, 0, erro));
    return;
  }
  *slot = processo;
  ++FinsPendentes_;
  Instancia.Estado.FIniciado(FAgora(), PermissaoInicio_, reinicio);
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    std::erase_if(Servidores_, [](const TServidorIniciado& s) { return !s.Processo->Rodando(); });
    Servidores_.push_back({ID, processo, linha});
  }
  TEventoInstancia evento = FEvento(Instancia, TTipoEvento::Iniciado, processo->Pid(), FMotivoInicio(Causa));
  evento.Causa = Causa;
  PPublica(evento);
}

// The servers this supervisor started for the instance and that still run
// (a frozen one, one that lost its port, one still retrying its bind) are
// ended, so that the next start can bind. True when there was one.
bool TDmGerenciadorFireBird::FEncerraServidores(TInstancia& Instancia) {
  const std::string& ID = Instancia.Copia.ID;
  std::vector<std::shared_ptr<TProcesso>> alvos;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    for (const TServidorIniciado& s : Servidores_)
      if (FIgualSemCaixa(s.ID, ID) && s.Processo->Rodando()) alvos.push_back(s.Processo);
  }
  for (const auto& processo : alvos) {
    FLog().PAlerta(this, "O servidor da instância \"" + ID + "\" (processo " + std::to_string(processo->Pid()) +
                             ") não responde e será encerrado.");
    processo->Mata();
    PPublica(FEvento(Instancia, TTipoEvento::Congelado, processo->Pid(),
                     "o servidor não respondia e foi encerrado (SIGKILL) para ser iniciado de novo"));
  }
  for (const auto& processo : alvos) processo->AguardaFim(kLimiteMorte);
  return !alvos.empty();
}

// The watchdog's start of an instance that does not answer: its server, if
// one still runs, is ended first; the start waits while the instance backs
// off (told once for each start held back).
void TDmGerenciadorFireBird::PReiniciaBanco(TInstancia& Instancia) {
  const bool congelado = FEncerraServidores(Instancia);
  const auto espera = Instancia.Estado.FEsperaInicio(FAgora());
  if (espera > std::chrono::milliseconds(0)) {
    if (!Instancia.RecuoAnunciado) {
      Instancia.RecuoAnunciado = true;
      const auto segundos = std::chrono::ceil<std::chrono::seconds>(espera).count();
      PPublica(FEvento(Instancia, TTipoEvento::EmRecuo, 0,
                       "o próximo início espera " + std::to_string(segundos) + " s: " +
                           std::to_string(Instancia.Estado.FIniciosSemResposta()) +
                           " início(s) seguido(s) sem resposta"));
    }
    return;
  }
  const TCausaInicio causa = congelado                              ? TCausaInicio::Congelamento
                             : Instancia.Estado.ServidorTerminou() ? TCausaInicio::Morte
                                                                   : TCausaInicio::FalhaSonda;
  PIniciaServidor(Instancia, causa);
}

void TDmGerenciadorFireBird::PFinalizaBancos() {
  {
    std::lock_guard<std::recursive_mutex> trava(Trava_);
    // A supervisor that never took its locks started nothing and stops
    // nothing: the instances may be another running copy's.
    if (TravaAplicacao_) {
      const int total = Informacoes_->Count();
      for (int i = 0; i < total; ++i) PFinalizaBanco((*Informacoes_)[i].ID);
    }
    BancosInicializados_ = false;
    Quadro_->PDesabilita();
    for (const auto& instancia : Instancias_) instancia->Estado.PParada();
  }
  // Trava is free meanwhile: the status page goes on answering.
  PAguardaParadas();
}

void TDmGerenciadorFireBird::PFinalizaBanco(const std::string& ID) {
  TInformacoesBanco& registro = FInformacoesObrigatorias(ID);
  // Each value is one argument, whatever it holds. The password goes
  // through Parvex's standard input, never on its command line.
  std::string comando = "\"" + DiretorioAplicacao_ + "Parvex\" " + FCitaArgumento(registro.URL + "/" + registro.Porta) +
                        " " + FCitaArgumento(registro.Usuario) + " ";
  FLog().PDebug(this, comando + "****");
  std::string erro;
  TInicioProcesso inicio{comando + "-", DiretorioAplicacao_, registro.Senha + "\n", {}};
  // What it prints (an error of the server it stops) is read and told.
  inicio.CapturaSaida = true;
  std::shared_ptr<TProcesso> parvex = TProcesso::FInicia(inicio, erro);
  if (!parvex) {
    FLog().PAlerta(this, "Não foi possível executar o Parvex para a instância \"" + ID + "\": " + erro);
    return;
  }
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  Paradas_.push_back({ID, std::move(parvex)});
}

void TDmGerenciadorFireBird::PInterrompeParadas() { ParadasInterrompidas_ = true; }

// Waits, up to the stop bound, for the Parvex runs and for every started
// server to end; then ends the servers left (SIGTERM, SIGKILL five seconds
// later) and the Parvex runs left. A disable's wait that PInterrompeParadas
// cuts short ends nothing: its Parvex runs go back to Paradas_ for the
// teardown's stop.
void TDmGerenciadorFireBird::PAguardaParadas() {
  std::vector<TParada> paradas;
  std::vector<TServidorIniciado> servidores;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    paradas = std::move(Paradas_);
    Paradas_.clear();
    servidores = Servidores_;
  }
  const auto limite = std::chrono::steady_clock::now() + LimiteParada_;
  auto fRestante = [](std::chrono::steady_clock::time_point ate) {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      ate - std::chrono::steady_clock::now()));
  };
  // Waits in short slices, so that an interruption is seen within one.
  auto fInterrompida = [this] { return ParadasInterrompidas_ && !Desmontando_; };
  auto fAguarda = [&](const TProcesso& processo) {
    for (;;) {
      const auto restante = fRestante(limite);
      if (processo.AguardaFim(std::min(restante, kFatiaParada))) return true;
      if (restante <= kFatiaParada || fInterrompida()) return false;
    }
  };
  // Each run's outcome is told as soon as it ends; those still running at
  // the bound are ended, and told so.
  std::vector<TParada> paradasRodando;
  for (const TParada& parvex : paradas)
    if (fAguarda(*parvex.Processo))
      PPublicaParvex(parvex);
    else
      paradasRodando.push_back(parvex);
  std::vector<TServidorIniciado> restantes;
  for (const TServidorIniciado& s : servidores)
    if (!fAguarda(*s.Processo)) restantes.push_back(s);
  if (fInterrompida()) {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    Paradas_.insert(Paradas_.end(), paradasRodando.begin(), paradasRodando.end());
    return;
  }
  for (const TParada& parvex : paradasRodando) parvex.Processo->Mata();
  for (const TParada& parvex : paradasRodando)
    if (parvex.Processo->AguardaFim(kLimiteMorte)) PPublicaParvex(parvex);

  for (const TServidorIniciado& s : restantes) {
    FLog().PAlerta(this, "O servidor da instância \"" + s.ID + "\" (processo " + std::to_string(s.Processo->Pid()) +
                             ") não terminou em " + std::to_string(LimiteParada_.count()) +
                             " s e será encerrado.");
    s.Processo->Termina();
  }
  const auto limiteTermino = std::chrono::steady_clock::now() + kLimiteTermino;
  for (const TServidorIniciado& s : restantes)
    if (!s.Processo->AguardaFim(fRestante(limiteTermino))) s.Processo->Mata();
  for (const TServidorIniciado& s : restantes) s.Processo->AguardaFim(kLimiteMorte);

  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    std::erase_if(Servidores_, [](const TServidorIniciado& s) { return !s.Processo->Rodando(); });
  }
  PGravaRegistro();
  // A teardown has no loop left to act on the ends: it does so here, once
  // each has been announced (a moment after the end itself).
  if (Desmontando_) {
    const auto ate = std::chrono::steady_clock::now() + kLimiteAvisosFinais;
    for (;;) {
      try {
        PTrataAvisos();
      } catch (const std::exception&) {
        // A probe's error is no news at the end.
      }
      if (FinsPendentes_ <= 0 || std::chrono::steady_clock::now() >= ate) break;
      std::unique_lock<std::mutex> trava(Avisos_->Trava);
      Avisos_->Sinal.wait_until(trava, std::min(ate, std::chrono::steady_clock::now() + kFatiaParada),
                                [this] { return !Avisos_->Fins.empty(); });
    }
  }
}

// The outcome of a Parvex run that ended: its exit status and what it
// printed (an error of the server it was to stop, a refused login).
void TDmGerenciadorFireBird::PPublicaParvex(const TParada& Parada) {
  const TInstancia* instancia = FInstancia(Parada.ID);
  if (!instancia) return;
  std::string motivo = Parada.Processo->FDescricaoFim();
  const std::string saida = FUmaLinha(Parada.Processo->SaidaCapturada());
  if (!saida.empty()) motivo += "; escreveu: " + saida;
  PPublica(FEvento(*instancia, TTipoEvento::Parvex, Parada.Processo->Pid(), motivo));
}

unsigned long TDmGerenciadorFireBird::FFalhasDeAnexacao(std::string_view ID) {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  auto sonda = Sondas_.find(FMinusculas(std::string(ID)));
  return sonda == Sondas_.end() ? 0 : sonda->second->FalhasDeAnexacao();
}

int TDmGerenciadorFireBird::FServidoresRodando() const {
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  return static_cast<int>(
      std::count_if(Servidores_.begin(), Servidores_.end(), [](const auto& s) { return s.Processo->Rodando(); }));
}

int TDmGerenciadorFireBird::FServidoresRodando(std::string_view ID) const {
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  return static_cast<int>(std::count_if(Servidores_.begin(), Servidores_.end(), [&](const auto& s) {
    return FIgualSemCaixa(s.ID, ID) && s.Processo->Rodando();
  }));
}

bool TDmGerenciadorFireBird::PProgramRunWait(const std::string& LinhaComando, const std::string& Diretorio,
                                             bool Espera) {
  return FIniciaProcesso(LinhaComando, Diretorio, Espera);
}

TDmGerenciadorFireBird::TInstancia* TDmGerenciadorFireBird::FInstancia(std::string_view ID) const {
  for (const auto& instancia : Instancias_)
    if (FIgualSemCaixa(instancia->Copia.ID, ID)) return instancia.get();
  return nullptr;
}

const TEstadoInstancia* TDmGerenciadorFireBird::FEstado(std::string_view ID) const {
  const TInstancia* instancia = FInstancia(ID);
  return instancia ? &instancia->Estado : nullptr;
}

TLacoMensagens::Instante TDmGerenciadorFireBird::FAgora() const {
  TLacoMensagens* laco = TLacoMensagens::FAtual();
  return laco ? laco->Agora() : std::chrono::steady_clock::now();
}

void TDmGerenciadorFireBird::tmrVerificaTimer() {
  // A tick of the grace period counts as one when it ends, also when it
  // raised: the 61st tick is the first past it.
  struct TFimTick {
    int& Contagem;
    ~TFimTick() {
      if (Contagem > 0) --Contagem;
    }
  } fimTick{ContagemCarencia_};
  PGravaRegistro();
  PTrataAvisos();
  for (const auto& instancia : Instancias_) PAgenda(*instancia, true);
}

// Starts the probe that the instance's record asks for now, if any, on the
// instance's worker; its result comes back through the announcements.
void TDmGerenciadorFireBird::PAgenda(TInstancia& Instancia, bool Tick) {
  if (!BancosInicializados_ || !AutoRecover_) return;
  const TEstadoInstancia::TSonda sonda = Instancia.Estado.FIniciaSonda(FAgora(), Tick, ContagemCarencia_ > 0);
  if (sonda == TEstadoInstancia::TSonda::Nenhuma) return;
  // During its start allowance a server gets one quiet attempt: it is not
  // judged, so its failures are no news. An instance already down gets one
  // attempt too: it is known down, and its probe only looks for its return
  // (a broken instance costs one attach a second, not ten).
  const bool tentativa = sonda == TEstadoInstancia::TSonda::Tentativa;
  const int tentativas = tentativa || Instancia.Caida ? 1 : kTentativasPadrao;
  TResultadoVerificacao base{FMinusculas(Instancia.Copia.ID), Instancia.Geracao, sonda, TResultadoSonda::ForaDoAr, {}};
  try {
    Instancia.Sonda->PVerifica(Instancia.Copia, PrazoSonda_, tentativas, tentativa,
                               [postador = Postador_, avisos = Avisos_, base, quadro = Quadro_,
                                id = Instancia.Copia.ID, tentativa](const TRelatoSonda& relato, std::exception_ptr e) {
                                 // Kept at once, on the worker: the answers read it from there.
                                 quadro->PSonda(id, relato, !tentativa);
                                 TResultadoVerificacao resultado = base;
                                 resultado.Resultado = relato.Resultado;
                                 resultado.Erro = e;
                                 TDestinoAvisos::PAnuncia(avisos, postador, &TDestinoAvisos::Resultados, resultado);
                               });
  } catch (...) {
    Instancia.Estado.FConcluiSonda(sonda, TResultadoSonda::FalhaLocal, FAgora(), ContagemCarencia_ > 0);
    throw;
  }
}

// The ends and results announced so far, acted on in their order. The one
// place where the watchdog decides to start an instance again. Raises the
// first error of a probe once every announcement was acted on.
void TDmGerenciadorFireBird::PTrataAvisos() {
  std::deque<TFimServidor> fins;
  std::deque<TResultadoVerificacao> resultados;
  {
    std::lock_guard<std::mutex> trava(Avisos_->Trava);
    fins.swap(Avisos_->Fins);
    resultados.swap(Avisos_->Resultados);
  }
  // An announcement from before the registry was last read is not acted on.
  auto fInstancia = [this](const std::string& ID, unsigned long Geracao) -> TInstancia* {
    TInstancia* instancia = FInstancia(ID);
    return instancia && instancia->Geracao == Geracao ? instancia : nullptr;
  };
  std::exception_ptr erro;
  for (const TResultadoVerificacao& resultado : resultados) {
    TInstancia* instancia = fInstancia(resultado.ID, resultado.Geracao);
    if (!instancia) continue;
    if (resultado.Erro && !erro) erro = resultado.Erro;
    const bool reinicia = instancia->Estado.FConcluiSonda(resultado.Sonda, resultado.Resultado, FAgora(),
                                                          ContagemCarencia_ > 0);
    try {
      PAnotaResultado(*instancia, resultado.Sonda, resultado.Resultado);
      if (reinicia && BancosInicializados_ && AutoRecover_) PReiniciaBanco(*instancia);
      // A death check met while this probe was in flight is due now.
      PAgenda(*instancia, false);
    } catch (...) {
      if (!erro) erro = std::current_exception();
    }
  }
  for (const TFimServidor& fim : fins) {
    --FinsPendentes_;
    // The process is let go here: its announcement held it.
    std::shared_ptr<TProcesso> processo = fim.Processo ? std::move(*fim.Processo) : nullptr;
    TInstancia* instancia = fInstancia(fim.ID, fim.Geracao);
    if (!instancia) continue;
    instancia->Estado.PFimServidor(fim.Inicio);
    try {
      PPublica(FEvento(*instancia, TTipoEvento::Encerrado, processo ? processo->Pid() : fim.Pid,
                       processo ? processo->FDescricaoFim() : std::string("terminou")));
      PAgenda(*instancia, false);
    } catch (...) {
      if (!erro) erro = std::current_exception();
    }
  }
  if (erro) std::rethrow_exception(erro);
}

// What a probe's result tells of the instance, told once per streak: it
// stopped answering (a judged probe), it answers again, it refuses the login.
void TDmGerenciadorFireBird::PAnotaResultado(TInstancia& Instancia, TEstadoInstancia::TSonda Sonda,
                                             TResultadoSonda Resultado) {
  // The server last started for it: the one that stopped answering, or the
  // one that answers.
  long pid = 0;
  {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    for (const TServidorIniciado& s : Servidores_)
      if (FIgualSemCaixa(s.ID, Instancia.Copia.ID)) pid = s.Processo->Pid();
  }
  switch (Resultado) {
    case TResultadoSonda::Ativo:
      Instancia.Recusada = false;
      if (Instancia.Caida) {
        Instancia.Caida = false;
        PPublica(FEvento(Instancia, TTipoEvento::Voltou, pid, "a instância responde de novo"));
      }
      return;
    case TResultadoSonda::Recusado:
      if (!Instancia.Recusada) {
        Instancia.Recusada = true;
        PPublica(FEvento(Instancia, TTipoEvento::LoginRecusado, pid,
                         "o servidor está no ar e recusa o usuário e a senha configurados"));
      }
      return;
    case TResultadoSonda::SemResposta:
    case TResultadoSonda::ForaDoAr:
      Instancia.Recusada = false;
      if (Sonda == TEstadoInstancia::TSonda::Julgamento && !Instancia.Caida) {
        Instancia.Caida = true;
        PPublica(FEvento(Instancia, TTipoEvento::Caiu, pid,
                         Resultado == TResultadoSonda::SemResposta
                             ? "o servidor aceita a conexão e não responde dentro de " +
                                   std::to_string(PrazoSonda_.count()) + " s"
                             : std::string("nenhuma tentativa de conexão ao servidor teve sucesso")));
      }
      return;
    case TResultadoSonda::FalhaLocal:
      return;
  }
}

bool TDmGerenciadorFireBird::FAguardaSondas(std::chrono::milliseconds Limite) {
  const auto limite = std::chrono::steady_clock::now() + Limite;
  auto fEmVoo = [this] {
    return std::any_of(Instancias_.begin(), Instancias_.end(),
                       [](const auto& instancia) { return instancia->Estado.SondaEmVoo(); });
  };
  for (;;) {
    PTrataAvisos();
    if (!fEmVoo()) return true;
    std::unique_lock<std::mutex> trava(Avisos_->Trava);
    if (!Avisos_->Sinal.wait_until(trava, limite,
                                   [this] { return !Avisos_->Fins.empty() || !Avisos_->Resultados.empty(); }))
      return false;
  }
}

TInformacoesBancoArray TDmGerenciadorFireBird::FRegistros() {
  std::lock_guard<std::recursive_mutex> trava(Trava_);
  TInformacoesBancoArray resultado;
  // Each entry through its own record, also when IDs repeat.
  for (const TListaInformacoesBanco::TEntrada& entrada : *Informacoes_) resultado.push_back(entrada.Registro.get());
  return resultado;
}

TInformacoesBancoArray TDmGerenciadorFireBird::FDadosCampos() {
  PColetaStatus();
  return FRegistros();
}

void TDmGerenciadorFireBird::PColetaStatus() {
  // What the probes need, copied under Trava; each entry is probed through
  // its own record's values, with its instance's probes.
  std::vector<std::pair<TCopiaRegistro, std::shared_ptr<TSondaInstancia>>> itens;
  unsigned long geracao = 0;
  std::chrono::seconds prazo{};
  {
    std::lock_guard<std::recursive_mutex> trava(Trava_);
    geracao = GeracaoRegistro_;
    prazo = PrazoSonda_;
    for (const TListaInformacoesBanco::TEntrada& entrada : *Informacoes_) {
      const TInformacoesBanco& r = *entrada.Registro;
      auto sonda = Sondas_.find(FMinusculas(entrada.ID));
      if (sonda == Sondas_.end()) throw EErro("Não foram encontradas as informações do banco \"" + entrada.ID + "\"");
      itens.emplace_back(TCopiaRegistro{entrada.ID, r.Caminho, r.URL, r.Porta, r.Usuario, r.Senha}, sonda->second);
    }
  }
  // Every instance at once, without Trava. A probe still under way at the
  // deadline shows its instance down; it ends later on its worker.
  struct TColeta {
    std::mutex Trava;
    std::condition_variable Sinal;
    std::vector<std::optional<TStatusColetado>> Status;
    size_t Restantes = 0;
  };
  auto coleta = std::make_shared<TColeta>();
  coleta->Status.resize(itens.size());
  coleta->Restantes = itens.size();
  for (size_t i = 0; i < itens.size(); ++i)
    itens[i].second->PColeta(itens[i].first, prazo, [coleta, i](TStatusColetado status) {
      {
        std::lock_guard<std::mutex> trava(coleta->Trava);
        coleta->Status[i] = std::move(status);
        --coleta->Restantes;
      }
      coleta->Sinal.notify_all();
    });
  std::vector<std::optional<TStatusColetado>> status;
  {
    std::unique_lock<std::mutex> trava(coleta->Trava);
    coleta->Sinal.wait_until(trava, std::chrono::steady_clock::now() + prazo + kFolgaColeta,
                             [&] { return coleta->Restantes == 0; });
    status = coleta->Status;
  }

  std::lock_guard<std::recursive_mutex> trava(Trava_);
  // The registry was read again meanwhile: its records are not these.
  if (geracao != GeracaoRegistro_) return;
  std::exception_ptr erro;
  for (size_t i = 0; i < status.size(); ++i) {
    TInformacoesBanco& registro = *(*Informacoes_)[static_cast<int>(i)].Registro;
    const std::optional<TStatusColetado>& s = status[i];
    if (s && s->Erro && !erro) erro = s->Erro;
    registro.Ativo = s && s->Ativo;
    if (!registro.Ativo) {
      // The version of the last successful probe stays.
      registro.NumConexoes = 0;
      registro.NumBancos = 0;
      registro.ClearBancos();
      continue;
    }
    if (s->Erro) continue;
    const TInformacoesServidor& info = s->Informacoes;
    registro.VersaoServidor = info.VersaoServidor;
    registro.NumConexoes = info.NumConexoes;
    registro.NumBancos = info.NumBancos;
    registro.ClearBancos();
    for (int j = 0; j < registro.NumBancos; ++j)
      registro.AdicionaBanco(static_cast<size_t>(j) < info.Bancos.size() ? info.Bancos[static_cast<size_t>(j)]
                                                                          : std::string());
  }
  if (erro) std::rethrow_exception(erro);
}
