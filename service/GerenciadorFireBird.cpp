#include "service/GerenciadorFireBird.h"

#include <limits>
#include <optional>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/Servico.h"
#include "platform/TravaUnica.h"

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
        TFimServidor fim{FMinusculas(Registro.ID), instancia->Geracao, instancia->Estado.InicioAtual() + 1};
        return [postador = Postador_, avisos = Avisos_, fim] {
          TDestinoAvisos::PAnuncia(avisos, postador, &TDestinoAvisos::Fins, fim);
        };
      });
  std::set<std::string> adotadas;
  for (TServidorAdotado& adotado : anteriores.Adotados) {
    TInstancia& instancia = *FInstancia(adotado.Registro.ID);
    instancia.Estado.FIniciado(FAgora(), PermissaoInicio_, false);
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

void TDmGerenciadorFireBird::PIniciaServidor(TInstancia& Instancia, TCausaInicio Causa) {
  const bool Reinicio = Causa != TCausaInicio::Habilitacao;
  const TCopiaRegistro& Copia = Instancia.Copia;
  const std::string& ID = Copia.ID;
  // Whether the server already runs is not examined.
  std::string linha = FLinhaServidor(Copia);
  std::string erro;
  // Every start, also a failed one, takes the next number.
  TFimServidor fim{FMinusculas(ID), Instancia.Geracao, Instancia.Estado.InicioAtual() + 1};
  const std::shared_ptr<std::atomic<long>> pid = fim.Pid;
  Instancia.FimAnunciado = false;
  std::function<void()> aoTerminar = [postador = Postador_, avisos = Avisos_, fim] {
    TDestinoAvisos::PAnuncia(avisos, postador, &TDestinoAvisos::Fins, fim);
  };
  std::shared_ptr<TProcesso> processo =
      TProcesso::FInicia({linha, Copia.Caminho, std::nullopt, std::move(aoTerminar)}, erro);
  if (!processo) {
    Instancia.Estado.PInicioFalhou(FAgora(), Reinicio);
    FLog().PAlerta(this, "Não foi possível iniciar o servidor da instância \"" + ID + "\": " + erro);
    PPublica(TTipoEvento::InicioFalhou, Copia, 0, Causa, erro);
    return;
  }
  *pid = processo->Pid();
  Instancia.Estado.FIniciado(FAgora(), PermissaoInicio_, Reinicio);
  PPublica(TTipoEvento::Iniciado, Copia, processo->Pid(), Causa);
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  std::erase_if(Servidores_, [](const TServidorIniciado& s) { return !s.Processo->Rodando(); });
  Servidores_.push_back({ID, std::move(processo), linha});
}

// The servers this supervisor started for the instance and that still run
// (a frozen one, one that lost its port, one still retrying its bind) are
// ended, so that the next start can bind.
size_t TDmGerenciadorFireBird::PEncerraServidores(const std::string& ID) {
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
  }
  for (const auto& processo : alvos) processo->AguardaFim(kLimiteMorte);
  return alvos.size();
}

void TDmGerenciadorFireBird::PReiniciaBanco(TInstancia& Instancia) {
  TCausaInicio causa = Instancia.FimAnunciado ? TCausaInicio::Morte : TCausaInicio::FalhaSonda;
  if (PEncerraServidores(Instancia.Copia.ID) > 0) causa = TCausaInicio::Congelamento;
  PIniciaServidor(Instancia, causa);
}

std::string TDmGerenciadorFireBird::FMotivoFim(long Pid) const {
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  for (const TServidorIniciado& s : Servidores_)
    if (s.Processo->Pid() == Pid && !s.Processo->Rodando()) {
      const std::optional<int> codigo = s.Processo->CodigoSaida();
      return codigo ? "código de saída " + std::to_string(*codigo) : "encerrado por um sinal";
    }
  return {};
}

void TDmGerenciadorFireBird::PPublica(TTipoEvento Tipo, const TCopiaRegistro& Copia, long long Pid,
                                      TCausaInicio Causa, std::string Motivo) {
  TEventoInstancia evento;
  evento.Tipo = Tipo;
  evento.ID = Copia.ID;
  evento.Endereco = Copia.URL;
  evento.Porta = Copia.Porta;
  evento.Pid = Pid;
  evento.Causa = Causa;
  evento.Motivo = std::move(Motivo);
  PPublica(evento);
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
  std::shared_ptr<TProcesso> parvex =
      TProcesso::FInicia({comando + "-", DiretorioAplicacao_, registro.Senha + "\n", {}}, erro);
  if (!parvex) {
    FLog().PAlerta(this, "Não foi possível executar o Parvex para a instância \"" + ID + "\": " + erro);
    return;
  }
  std::lock_guard<std::mutex> trava(TravaProcessos_);
  Paradas_.push_back(std::move(parvex));
}

void TDmGerenciadorFireBird::PInterrompeParadas() { ParadasInterrompidas_ = true; }

// Waits, up to the stop bound, for the Parvex runs and for every started
// server to end; then ends the servers left (SIGTERM, SIGKILL five seconds
// later) and the Parvex runs left. A disable's wait that PInterrompeParadas
// cuts short ends nothing: its Parvex runs go back to Paradas_ for the
// teardown's stop.
void TDmGerenciadorFireBird::PAguardaParadas() {
  std::vector<std::shared_ptr<TProcesso>> paradas;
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
  for (const auto& parvex : paradas) fAguarda(*parvex);
  std::vector<TServidorIniciado> restantes;
  for (const TServidorIniciado& s : servidores)
    if (!fAguarda(*s.Processo)) restantes.push_back(s);
  if (fInterrompida()) {
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    Paradas_.insert(Paradas_.end(), paradas.begin(), paradas.end());
    return;
  }
  for (const auto& parvex : paradas) parvex->Mata();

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
  // judged, so its failures are no news.
  const bool tentativa = sonda == TEstadoInstancia::TSonda::Tentativa;
  TResultadoVerificacao base{FMinusculas(Instancia.Copia.ID), Instancia.Geracao, sonda, TResultadoSonda::ForaDoAr, {}};
  try {
    Instancia.Sonda->PVerifica(Instancia.Copia, PrazoSonda_, tentativa ? 1 : kTentativasPadrao, tentativa,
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
    PPublicaSonda(*instancia, resultado.Resultado, reinicia && BancosInicializados_ && AutoRecover_);
    try {
      if (reinicia && BancosInicializados_ && AutoRecover_) PReiniciaBanco(*instancia);
      // A death check met while this probe was in flight is due now.
      PAgenda(*instancia, false);
    } catch (...) {
      if (!erro) erro = std::current_exception();
    }
  }
  for (const TFimServidor& fim : fins) {
    TInstancia* instancia = fInstancia(fim.ID, fim.Geracao);
    PPublica(TTipoEvento::Encerrado, instancia ? instancia->Copia : TCopiaRegistro{fim.ID, {}, {}, {}, {}, {}},
             *fim.Pid, TCausaInicio::Nenhuma, FMotivoFim(*fim.Pid));
    if (!instancia) continue;
    if (fim.Inicio == instancia->Estado.InicioAtual()) instancia->FimAnunciado = true;
    instancia->Estado.PFimServidor(fim.Inicio);
    try {
      PAgenda(*instancia, false);
    } catch (...) {
      if (!erro) erro = std::current_exception();
    }
  }
  if (erro) std::rethrow_exception(erro);
}

void TDmGerenciadorFireBird::PAdicionaOuvinte(std::shared_ptr<IOuvinteEventos> Ouvinte) {
  std::lock_guard<std::mutex> trava(TravaOuvintes_);
  Ouvintes_.push_back(std::move(Ouvinte));
}

void TDmGerenciadorFireBird::PPublica(const TEventoInstancia& Evento) {
  std::vector<std::shared_ptr<IOuvinteEventos>> ouvintes;
  {
    std::lock_guard<std::mutex> trava(TravaOuvintes_);
    ouvintes = Ouvintes_;
  }
  for (const auto& ouvinte : ouvintes) ouvinte->PEvento(Evento);
}

// An instance judged not answering (about to be started again) is down; the
// first answer after that is its return.
void TDmGerenciadorFireBird::PPublicaSonda(TInstancia& Instancia, TResultadoSonda Resultado, bool Reinicia) {
  const bool voltou = Resultado == TResultadoSonda::Ativo && Instancia.Caida;
  if (!voltou && !(Reinicia && !Instancia.Caida)) return;
  Instancia.Caida = !voltou;
  const TCopiaRegistro& copia = Instancia.Copia;
  TEventoInstancia evento;
  evento.Tipo = voltou ? TTipoEvento::Voltou : TTipoEvento::Caiu;
  evento.ID = copia.ID;
  evento.Endereco = copia.URL;
  evento.Porta = copia.Porta;
  {
    // The server last started for it: the one that stopped, or the new one.
    std::lock_guard<std::mutex> trava(TravaProcessos_);
    for (const TServidorIniciado& s : Servidores_)
      if (FIgualSemCaixa(s.ID, copia.ID)) evento.Pid = s.Processo->Pid();
  }
  evento.Motivo = voltou ? "responde de novo"
                  : Resultado == TResultadoSonda::SemResposta
                      ? "sem resposta em " + std::to_string(PrazoSonda_.count()) + " s"
                      : "fora do ar";
  PPublica(evento);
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
