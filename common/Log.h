// The process-wide log: one dated text file beside the executable, one line
// per entry, written by opening, appending and closing under the log's lock.
//
// Line layout: "yyyy-mm-dd hh:nn:ss TTTTTTTT LEVEL  : [Sender...32] message"
// Switched off by Log.ini or Caixora.ini ([LOG] Ativo other than "S").
//
// The log never decides an action: a line that cannot be written is lost,
// the failure is reported aside (the system log and standard error, at most
// once a minute) and the caller goes on. Only PInfoOuLevanta, for a line
// without which its caller must not answer, raises. A line is written whole
// or not at all, so every line starts at the beginning of a line.
//
// An error entry is "Exceção Class: message"; while TraceAtivo, the stack the
// calling thread recorded at its last throw follows, one line per frame of the
// program (74 blanks and the frame's description, see platform/Pilha.h), so
// an entry with a stack ends with an empty line.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "common/Objeto.h"

enum TTipoLog { tlDebug = 0, tlInfo = 1, tlAlerta = 2, tlErro = 3 };

class TLog : public TObjeto {
public:
  // Creates the log named after `nome` (FNomeAplicacao when empty) in
  // `diretorio` (FCaminhoAplicacao when empty), reads the switch files there,
  // writes the first line and starts exception tracking. Raises when a switch
  // file exists but cannot be read (EErroArquivo); no log exists then. A
  // first line that cannot be written (a full or read-only disk) stops
  // nothing: the failure is reported to the system log and standard error,
  // and the file is made by the first later line (or FTentaCriar) that can
  // be written, which then follows the first line and an ALERTA that the
  // entries until then were lost.
  explicit TLog(const std::string& nome, const std::string& diretorio = std::string());
  ~TLog() override;
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  const char* ClassName() const override { return "TLog"; }

  // Write one entry; a failure to write is reported aside, never raised.
  void PDebug(const TObjeto* Sender, const std::string& Mensagem);
  void PInfo(const TObjeto* Sender, const std::string& Mensagem);
  void PAlerta(const TObjeto* Sender, const std::string& Mensagem);
  void PErro(const TObjeto* Sender, const std::string& Mensagem);
  void PAlertaExcecao(const TObjeto* Sender, const std::exception& E);
  void PErroExcecao(const TObjeto* Sender, const std::exception& E);
  // The ALERTA line `Mensagem` and the exception's entry right after it,
  // never split by another thread's lines. The stack text is made before
  // the log is locked: a first lookup of debug information never holds up
  // other threads' lines.
  void PAlertaComExcecao(const TObjeto* Sender, const std::string& Mensagem, const std::exception& E);
  // An INFO entry that must be written: raises EErroEntradaSaida (with the
  // system's error code) when it cannot be.
  void PInfoOuLevanta(const TObjeto* Sender, const std::string& Mensagem);

  // Whether the file was made (its first line written), or needs none (the
  // log is switched off).
  bool Criado();
  // Makes the file when it was not made yet: returns 0 (also when there was
  // nothing to do) or the system's error code, reporting nothing.
  int FTentaCriar();

  void SetLogAtivo(bool valor);
  void SetTraceAtivo(bool valor);
  bool LogAtivo() const { return LogAtivo_; }
  bool TraceAtivo() const { return TraceAtivo_; }
  const std::string& NomeArquivo() const { return NomeArquivo_; }

  // The text of one line without its CR LF (exposed for the layout's tests).
  static std::string FFormataLinha(const TObjeto* Sender, int Tipo, const std::string& Mensagem);
  static const char* FConverteTipoLog(int Tipo);

private:
  // Writes one line, making the file first when it was not made; returns 0
  // or the system's error code (the line is then not in the file).
  int FEscreveLog(const TObjeto* Sender, int Tipo, const std::string& Mensagem);
  // Writes one line as it is; returns 0 or the system's error code.
  int FAcrescentaLinha(const TObjeto* Sender, int Tipo, const std::string& Mensagem);
  // With SecaoCritica held: FTentaCriar.
  int FCriaSeFalta();
  // Writes one line, reporting a failure aside.
  void PEscreveLog(const TObjeto* Sender, int Tipo, const std::string& Mensagem);
  // Reports a failed write to the system log and standard error, unless one
  // was reported less than a minute ago.
  void PReportaFalha(int erro);
  std::string FFormataExcecao(const std::exception& E);
  std::string FFormataStackTrace();
  void PVerificaLogAtivo();
  void PInicializaStackTrace();
  void PFinalizaStackTrace();

  std::string Diretorio_;
  std::string NomeArquivo_;
  std::recursive_mutex SecaoCritica;
  bool LogAtivo_ = false;
  bool TraceAtivo_ = false;
  // The first line was written; or it could not be at construction (the
  // ALERTA about lost entries then follows it).
  bool Criado_ = false;
  bool CriacaoFalhou_ = false;
  std::mutex TravaAviso_;
  bool Avisou_ = false;
  std::chrono::steady_clock::time_point UltimoAviso_{};
};

// Creates the process-wide log unless one exists (a later name is ignored).
void PConfiguraLog(const std::string& nome, const std::string& diretorio = std::string());
// The process-wide log; raises EErro("Log não inicializado") when there is none.
TLog& FLog();
// Destroys the process-wide log (its last line is written). End of process,
// and tests that need a fresh log.
void PDestroiLog();
