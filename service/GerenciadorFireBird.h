// The supervisor of the Firebird instances.
//
// It reads Sentrova.ini (in the application directory) into its settings and
// its registry of instances, and owns the registry and every record in it.
// Enable starts every instance's server; disable and teardown stop every
// instance through Parvex. Status collection probes each instance for the
// status page.
//
// The watchdog is a scheduler: each instance has a record of its own
// (TEstadoInstancia) that says, at each tick of one second and at each end
// of a server the supervisor started, whether to probe the instance and
// whether to start it again; each instance is probed on workers of its own
// (TSondaInstancia), with a connection kept from probe to probe. A probe
// runs without blocking the service thread: its result comes back to the
// service thread's loop, so that one instance whose probe waits for a hung
// server never delays another's probe, nor the check of a server that ended.
// A server Sentrova started is given its start allowance (STARTTIMEOUT) to
// answer before it is judged, unless it ends first; the end of a started
// server is checked at once, grace period or not; the grace period of 60
// ticks only delays the judgement of servers Sentrova did not just start.
// A probe that failed on Sentrova's own side never ends or starts a server.
//
// What happens to an instance is told as events (EventoInstancia.h) to the
// listeners, in the order they were added, on the service thread: every
// start and its cause, a start that failed, every end of a server it
// started (exit status or signal), a frozen server ended, an instance that
// stops answering and one that answers again, a start held back, a login
// refused (once per streak), a port held by a program it did not start, and
// each Parvex run's outcome (exit status and what it printed). The first
// listener writes them to the log and the system log (RegistroEventos.h).
// A server is never started onto a port that another program holds; while
// an instance's servers keep failing to answer, its starts back off
// (TEstadoInstancia, RESTARTDELAYMAX), and an instance told down is probed
// with one attempt a tick until it answers.
//
// It keeps every server process it started, per instance: before the
// watchdog starts an instance again it ends the server it started for it
// that still runs, and a stop ends with every started server gone (Parvex
// first, then, past a bound, SIGTERM and SIGKILL). Only processes it started
// (or adopted) are ever ended. At the first enable it takes the locks of its
// application directory and of every instance, so that a second copy on the
// same configuration starts, stops and probes nothing. It records the
// servers it starts (RegistroServidores.h); at an enable, before any start,
// it adopts those an earlier Sentrova on the directory left running (they
// are then kept like started ones, and their instances not started again)
// or ends them.
//
// `Trava` serialises the registry, the records and the settings. Enable,
// disable, the ticks and the checks run on the service thread, which holds
// Trava only to change the registry; the watchdog's own state is the service
// thread's alone. Status collection, on the status page's threads, copies
// what its probes need under Trava, probes every instance at once without
// it, and takes it again only to write the results into the records.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "common/ConexaoServicos.h"
#include "common/FuncKelo.h"
#include "common/Objeto.h"
#include "platform/LacoMensagens.h"
#include "service/ComandoAlerta.h"
#include "service/ConfiguracaoSupervisor.h"
#include "service/EstadoInstancia.h"
#include "service/EventoInstancia.h"
#include "service/InformacoesBanco.h"
#include "service/QuadroInstancias.h"
#include "service/RegistroServidores.h"
#include "service/SondaInstancia.h"

class TProcesso;
class TTravaUnica;

class TDmGerenciadorFireBird : public TObjeto {
public:
  // `DiretorioAplicacao` (with a trailing separator) is where Sentrova.ini
  // lies. The registry starts empty; the settings hold false and "" until
  // the first PLeIni.
  explicit TDmGerenciadorFireBird(std::string DiretorioAplicacao = FCaminhoAplicacao());
  ~TDmGerenciadorFireBird() override;
  TDmGerenciadorFireBird(const TDmGerenciadorFireBird&) = delete;
  TDmGerenciadorFireBird& operator=(const TDmGerenciadorFireBird&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }

  // Reads the configuration file and replaces the settings and every record
  // of the registry. A missing file reads as
  // empty. A file that exists but cannot be read raises EErroArquivo, and a
  // value that could reach the wrong server raises EErro naming the section
  // and quoting the value; either changes nothing. Refused: a PORT that is
  // not a whole number from 1 to 65535, a URL that is empty or holds blanks
  // or quotes, a PATH with a double quote; and a [CONFIG] MAXCONNECTIONS,
  // PROBETIMEOUT, STARTTIMEOUT or STOPTIMEOUT that is not a positive whole
  // number.
  void PLeIni();
  // Destroys every record of the registry and empties it.
  void PLimpaInformacoes();
  // The first record whose ID equals `ID` without regard to case, or null.
  TInformacoesBanco* FBuscaInformacoes(std::string_view ID) const;

  // The watchdog switch: CONFIG / AUTORECOVER is exactly "1" (default "1").
  bool AutoRecover() const { return AutoRecover_; }
  // The status page's port as text: CONFIG / MANTAINANCEPORT (default "4751").
  const std::string& PortaManutencao() const { return PortaManutencao_; }
  // The address the status page listens on, as text: CONFIG /
  // MANTAINANCEBIND (default "0.0.0.0", every local IPv4 address).
  const std::string& EnderecoManutencao() const { return EnderecoManutencao_; }
  // The status page's cap on open connections: CONFIG / MAXCONNECTIONS, a
  // positive whole number (default 64).
  int MaxConexoes() const { return MaxConexoes_; }
  // The credentials the status page asks for: CONFIG / MANTAINANCEUSER and
  // MANTAINANCEPASSWORD, decoded (both empty: none asked for).
  const TCredencialManutencao& CredencialManutencao() const { return CredencialManutencao_; }
  // How long a stop waits for Parvex and the started servers to end before
  // it ends the servers itself: CONFIG / STOPTIMEOUT in seconds (default 20).
  std::chrono::seconds LimiteParada() const { return LimiteParada_; }
  // The deadline of every Services Manager call: CONFIG / PROBETIMEOUT in
  // whole seconds (default 3); another text fails the read (EErroConversao).
  std::chrono::seconds PrazoSonda() const { return PrazoSonda_; }
  // How long a server Sentrova started gets to answer before the watchdog
  // judges it: CONFIG / STARTTIMEOUT in whole seconds (default 30).
  std::chrono::seconds PermissaoInicio() const { return PermissaoInicio_; }
  // The most a start is held back while an instance's servers keep failing
  // to answer: CONFIG / RESTARTDELAYMAX in whole seconds (default 60; 0:
  // never held back).
  std::chrono::seconds RecuoMaximo() const { return RecuoMaximo_; }

  // Adds a listener of the events (any thread, before or after the enable);
  // each event reaches the listeners in the order they were added: the
  // status store, the log and the system log, then the others.
  void PAdicionaOuvinte(std::shared_ptr<IOuvinteEventos> Ouvinte);
  // The registry, in the order of the instance sections in the file.
  TListaInformacoesBanco& Informacoes() { return *Informacoes_; }
  const TListaInformacoesBanco& Informacoes() const { return *Informacoes_; }
  // Full path of Sentrova.ini.
  std::string FArquivoConfiguracao() const;

  // Enable: reads the configuration, starts every instance, restarts the
  // grace period and arms the watchdog. Errors propagate; an unreadable
  // configuration starts nothing.
  void PInicializa();
  // Disable: runs Parvex for every instance, then, without Trava, waits for
  // the Parvex runs and the started servers to end (up to LimiteParada); a
  // server still running then gets an ALERTA and SIGTERM, and SIGKILL five
  // seconds later. The watchdog stays armed. After PInterrompeParadas the
  // wait of a disable ends at once and leaves the servers and the Parvex runs
  // to the teardown's stop, whose wait runs whole.
  void PFinalizaBancos();
  // Any thread: the service is stopping. A disable's wait under way, or one
  // begun from now on, ends at once (see PFinalizaBancos).
  void PInterrompeParadas();
  // Status collection: probes every instance once, all at once and without
  // Trava, each with one attach; then, under Trava, refreshes the status
  // fields of the records (an instance whose probe did not end within
  // PrazoSonda and a little more is shown down). Raises the first error of
  // a probe (an answer that cannot be read) after refreshing the others.
  void PColetaStatus();
  // The records in registry order, without probing. They stay valid only
  // while Trava is held: a caller that reads them takes Trava first.
  TInformacoesBancoArray FRegistros();
  // PColetaStatus, then FRegistros.
  TInformacoesBancoArray FDadosCampos();

  // The supervisor lock (re-entrant).
  std::recursive_mutex& Trava() { return Trava_; }
  // True after every instance was started, false after every one was stopped.
  bool BancosInicializados() const { return BancosInicializados_; }
  // Watchdog ticks left in the grace period.
  int ContagemCarencia() const { return ContagemCarencia_; }
  TTemporizador& tmrVerifica() { return *tmrVerifica_; }
  // The watchdog's tick, every 1000 ms on the service thread.
  void tmrVerificaTimer();

  // On the service thread: acts on the results and ends announced so far,
  // then waits for the probes in flight, acting on each result and end as it
  // comes in (a death check it starts is waited for too), up to `Limite`.
  // True when no probe is left in flight. For callers that drive the ticks
  // by hand; the service thread's loop does the same as they come.
  bool FAguardaSondas(std::chrono::milliseconds Limite);
  // The watchdog's record of an instance (service thread), or null.
  const TEstadoInstancia* FEstado(std::string_view ID) const;
  // Starts a process; true only when waited for and it exited with 0.
  static bool PProgramRunWait(const std::string& LinhaComando, const std::string& Diretorio, bool Espera);

  // What is kept of each instance for the status answers (any thread).
  TQuadroInstancias& Quadro() const { return *Quadro_; }
  // The attaches to the instance `ID` that failed with the server's answer
  // (or its silence), in the watchdog's and the page's probes so far; the
  // log holds the first of each streak in full and sums up the repeats.
  unsigned long FFalhasDeAnexacao(std::string_view ID);

  // Started server processes that still run, for all instances or for one.
  int FServidoresRodando() const;
  int FServidoresRodando(std::string_view ID) const;

private:
  // A server process started for the instance `ID`.
  struct TServidorIniciado {
    std::string ID;
    std::shared_ptr<TProcesso> Processo;
    std::string LinhaComando;  // what it was started with
  };
  // What one reading of the configuration file gives.
  using TConfiguracao = TConfiguracaoSupervisor;

  // The watchdog's view of one instance (service thread): the copy of its
  // record that its probes and starts work from, its state machine, and its
  // probes (shared with the status collection).
  struct TInstancia {
    TCopiaRegistro Copia;
    unsigned long Geracao = 0;  // the registry's, when copied
    TEstadoInstancia Estado;
    std::shared_ptr<TSondaInstancia> Sonda;
    // What was told of it, so that a streak is told once: it stopped
    // answering, it refused the login, a start was held back, the pid of
    // the program that holds its port (-1: none).
    bool Caida = false;
    bool Recusada = false;
    bool RecuoAnunciado = false;
    long PortaOcupadaPor = -1;
  };
  // A started server that ended: its instance, the registry's generation
  // and the number of the start (TEstadoInstancia::FIniciado), and the
  // process (filled in once started; until its end is acted on) or, for an
  // adopted one, its pid.
  struct TFimServidor {
    std::string ID;
    unsigned long Geracao = 0;
    unsigned long Inicio = 0;
    std::shared_ptr<std::shared_ptr<TProcesso>> Processo;
    long Pid = 0;
  };
  // A Parvex run of a stop, for the instance `ID`.
  struct TParada {
    std::string ID;
    std::shared_ptr<TProcesso> Processo;
  };
  // What one probe of a check found.
  struct TResultadoVerificacao {
    std::string ID;
    unsigned long Geracao = 0;
    TEstadoInstancia::TSonda Sonda = TEstadoInstancia::TSonda::Nenhuma;
    TResultadoSonda Resultado = TResultadoSonda::ForaDoAr;
    std::exception_ptr Erro;  // the probe itself raised (a failed detach)
  };
  struct TDestinoAvisos;

  TConfiguracao FLeConfiguracao() const;
  void PAplicaConfiguracao(TConfiguracao Configuracao);
  void PAdquireTravas(const TConfiguracao& Configuracao);

  std::set<std::string> FAdotaAnteriores();
  void PGravaRegistro();
  void PInicializaBancos(const std::set<std::string>& Adotadas);
  void PIniciaServidor(TInstancia& Instancia, TCausaInicio Causa);
  bool FPortaOcupada(TInstancia& Instancia, bool Reinicio);
  void PReiniciaBanco(TInstancia& Instancia);
  bool FEncerraServidores(TInstancia& Instancia);
  void PFinalizaBanco(const std::string& ID);
  void PAguardaParadas();
  // The events (service thread, or the destroying one at teardown).
  TEventoInstancia FEvento(const TInstancia& Instancia, TTipoEvento Tipo, long long Pid, std::string Motivo) const;
  void PPublica(const TEventoInstancia& Evento);
  void PPublicaParvex(const TParada& Parada);
  void PAnotaResultado(TInstancia& Instancia, TEstadoInstancia::TSonda Sonda, TResultadoSonda Resultado);
  // The watchdog's parts (service thread).
  TInstancia* FInstancia(std::string_view ID) const;
  TLacoMensagens::Instante FAgora() const;
  void PAgenda(TInstancia& Instancia, bool Tick);
  void PTrataAvisos();
  TInformacoesBanco& FInformacoesObrigatorias(const std::string& ID) const;

  // Creation and destruction hooks: the parts of the module are made in
  // DataModuleCreate and destroyed in DataModuleDestroy, in reverse order.
  void DataModuleCreate();
  void DataModuleDestroy();

  std::string DiretorioAplicacao_;
  // The alert command, a listener once [ALERT] COMMAND was set at an enable.
  std::shared_ptr<TComandoAlerta> Alerta_;
  std::recursive_mutex Trava_;
  // The locks of the application directory and of the instances: held from
  // the first enable on (see PAdquireTravas).
  std::unique_ptr<TTravaUnica> TravaAplicacao_;
  std::vector<std::unique_ptr<TTravaUnica>> TravasInstancias_;
  // The server processes started, and the Parvex runs of the stop under way.
  mutable std::mutex TravaProcessos_;
  std::vector<TServidorIniciado> Servidores_;
  std::vector<TParada> Paradas_;
  // Ends of started (or adopted) servers not acted on yet: a teardown waits
  // a moment for them, so that their events are told.
  std::atomic<int> FinsPendentes_{0};
  // The record of the servers started (and adopted), what it last held, and
  // the last failure to write it (logged once).
  TRegistroServidores RegistroServidores_;
  std::mutex TravaRegistro_;
  std::vector<TServidorRegistrado> RegistroGravado_;
  std::string ErroRegistro_;
  // Set by PInterrompeParadas; the teardown (Desmontando_, on the destroying
  // thread) waits whole all the same.
  std::atomic<bool> ParadasInterrompidas_{false};
  bool Desmontando_ = false;
  // Where the ends of started servers and the results of the probes are
  // announced: the queues that the service thread reads, and the loop of
  // the creating thread, woken for them.
  TEnderecoLaco Postador_;
  std::shared_ptr<TDestinoAvisos> Avisos_;
  // Counts every replacement of the registry: a copy taken before a change
  // is not acted on.
  std::atomic<unsigned long> GeracaoRegistro_{0};
  // The watchdog's records, one per ID (service thread).
  std::vector<std::unique_ptr<TInstancia>> Instancias_;
  // The probes of each instance by lower-case ID, under Trava.
  std::map<std::string, std::shared_ptr<TSondaInstancia>> Sondas_;
  std::unique_ptr<TTemporizador> tmrVerifica_;
  std::unique_ptr<TListaInformacoesBanco> Informacoes_;
  bool AutoRecover_ = false;
  std::string PortaManutencao_;
  std::string EnderecoManutencao_;
  int MaxConexoes_ = 0;
  TCredencialManutencao CredencialManutencao_;
  std::chrono::seconds LimiteParada_{20};
  std::chrono::seconds PrazoSonda_ = PrazoServicoPadrao;
  std::chrono::seconds PermissaoInicio_{30};
  std::chrono::seconds RecuoMaximo_{60};
  bool BancosInicializados_ = false;
  int ContagemCarencia_ = 0;
  // The listeners of the events, the store first (added to under
  // TravaOuvintes_, heard on the service thread).
  std::shared_ptr<TQuadroInstancias> Quadro_ = std::make_shared<TQuadroInstancias>();
  std::mutex TravaOuvintes_;
  std::vector<std::shared_ptr<IOuvinteEventos>> Ouvintes_{Quadro_};
};
