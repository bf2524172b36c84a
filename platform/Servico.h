// The service framework: runs the program as the system's service, installs
// and uninstalls it, and routes errors that escape handlers to the system log.
//
// Windows: the service control manager. POSIX: the program runs in the
// foreground (systemd Type=notify, see AvisoGerenciador.h); SIGTERM, SIGINT
// and SIGHUP are the stop request; INSTALL writes a systemd unit named after
// the service and enables it. On both, the service is told of a stop request
// on the thread that receives it (IServico::PAvisaParada) before its loop is
// told to end, and messages still queued when the loop ends are handled
// before the service thread ends.
#pragma once

#include <exception>
#include <functional>
#include <string>

class TLacoMensagens;

// What the framework calls on the service object.
class IServico {
public:
  virtual ~IServico() = default;
  // On the service thread when the service starts. Raising fails the start.
  virtual void ServiceStart(bool& Started) = 0;
  // The run phase on the service thread; returns when the loop has ended.
  virtual void ServiceExecute(TLacoMensagens& Laco) = 0;
  // After the service has been registered by an install run.
  virtual void ServiceAfterInstall() = 0;
  // A stop was requested: called on the thread that receives the request
  // (not the service thread), before the loop is told to end, at any time
  // from before ServiceStart on. Must be quick and thread-safe.
  virtual void PAvisaParada() {}
};

struct TDefinicaoServico {
  std::string Nome;          // service name, also the event source of a failed start
  std::string NomeExibicao;  // display name
};

class TAplicacaoServico {
public:
  explicit TAplicacaoServico(TDefinicaoServico definicao);
  void SetTitulo(const std::string& titulo) { titulo_ = titulo; }

  // Installs, uninstalls or runs the service as the switches say (INSTALL,
  // UNINSTALL, SILENT; leading '/' or '-', any case). Returns the process's
  // exit status: 0 on success, non-zero for a failed start, install or
  // uninstall.
  int Run(int argc, char** argv, IServico& servico);

  // Writes an error that escaped a handler to the system log, under the
  // executable's file name.
  static void PTrataErro(const std::exception& erro);

private:
  int PInstala(IServico& servico, bool silencioso);
  int PDesinstala(bool silencioso);
  int PExecutaServico(IServico& servico);

  TDefinicaoServico definicao_;
  std::string titulo_;
};

// Stores the service's description where the system keeps it (the registry's
// "Description" value on Windows, the unit's Description on POSIX). Raises
// std::runtime_error (or a kind of it) when it cannot be written; returns
// false when the service's entry cannot be opened, which is no failure.
bool FGravaDescricaoServico(const std::string& nomeServico, const std::string& descricao);

// Lets a platform facility receive a process-wide operator signal (POSIX:
// SIGUSR1 = 1, SIGUSR2 = 2) while the service runs. The receiver runs on the
// thread that waits for signals and must only post work to a loop. An empty
// receiver drops the signal (how a facility unregisters). Signals are
// delivered once each, in the order they arrive; those found pending
// together (the system cannot tell their order) go SIGUSR2 first.
void PRegistraReceptorSinal(int numero, std::function<void()> receptor);
// Runs the receiver registered for `numero`, as the signal-waiting thread
// does when that signal arrives (tests deliver signals with it).
void PEntregaSinal(int numero);
