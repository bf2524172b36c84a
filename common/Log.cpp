/*
 * Formats log entries and appends them to one dated file, and holds the single log of the process.
 * Every entry passes through FEscreveLog, which under SecaoCritica drops it when the log is off,
 * creates the file if that has not succeeded yet, and appends the line. Errors travel back as
 * system codes, so that reporting happens after the lock is released. Exception entries gain the
 * thread's recorded stack before they enter that path. PConfiguraLog must run before FLog, and
 * PDestroiLog ends the log's life.
 */
#include "common/Log.h"

#include <cstdio>
#include <vector>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/IniFile.h"
#include "platform/Pilha.h"
#include "platform/Sistema.h"
#include "platform/TextoSistema.h"

namespace {
std::unique_ptr<TLog> LogGlobal;
std::mutex TravaLogGlobal;

}  // namespace

// A given directory must end with a separator, since file names are appended to it directly. The
// date is read once: a process that runs past midnight keeps writing to the same file.
TLog::TLog(const std::string& nome, const std::string& diretorio)
    : Diretorio_(diretorio.empty() ? FCaminhoAplicacao() : diretorio) {
  TDataHoraLocal hoje = FDataHoraLocal();
  char data[16];
  std::snprintf(data, sizeof data, "%04d%02d%02d", hoje.ano, hoje.mes, hoje.dia);
  NomeArquivo_ = Diretorio_ + "Log" + (nome.empty() ? FNomeAplicacao() : nome) + data + ".txt";
  // Until tracking starts, nothing here owns a resource: a failure leaves
  // nothing behind.
  PVerificaLogAtivo();
  // A disk that is full or read-only now must not stop the service: the
  // file is made as soon as a line can be written.
  if (int erro = FTentaCriar()) {
    // Makes FCriaSeFalta add the warning about lost entries once the file can be made.
    CriacaoFalhou_ = true;
    {
      // Counts as the failure's report of this minute.
      std::lock_guard<std::mutex> trava(TravaAviso_);
      Avisou_ = true;
      UltimoAviso_ = std::chrono::steady_clock::now();
    }
    PRegistraErroSistema(FNomeAplicacao(), std::string("Não foi possível criar o log: ") +
                                               EErroEntradaSaida(erro, NomeArquivo_).what());
  }
  PInicializaStackTrace();
}

TLog::~TLog() {
  // Tracking stops first, so the closing line is the last thing the log does.
  PFinalizaStackTrace();
  PInfo(this, "**** Log finalizado ****");
}

void TLog::PInicializaStackTrace() { PLigaRegistroPilha(); }

void TLog::PFinalizaStackTrace() { PDesligaRegistroPilha(); }

void TLog::PVerificaLogAtivo() {
  // A missing file or key counts as "S", so the log is on by default. The comparison is exact: "s"
  // switches it off. The second file is read only if the first left the log on.
  bool ativo = TIniMemoria::FCarrega(Diretorio_ + "Log.ini").LeString("LOG", "Ativo", "S") == "S";
  if (ativo)
    ativo = TIniMemoria::FCarrega(Diretorio_ + "Caixora.ini").LeString("LOG", "Ativo", "S") == "S";
  SetLogAtivo(ativo);
  SetTraceAtivo(true);
}

void TLog::SetLogAtivo(bool valor) {
  // Written before the flag changes, because FEscreveLog discards entries once the log is off.
  // During construction the flag is still false, so nothing is written here.
  if (valor != LogAtivo_ && !valor) PInfo(this, "Log desabilitado.");
  LogAtivo_ = valor;
}

void TLog::SetTraceAtivo(bool valor) {
  if (valor != TraceAtivo_ && !valor) PInfo(this, "Trace desabilitado.");
  TraceAtivo_ = valor;
}

// Each text has six characters, which keeps the columns aligned; an unknown type reads as an
// error.
const char* TLog::FConverteTipoLog(int Tipo) {
  switch (Tipo) {
    case tlDebug: return "DEBUG ";
    case tlInfo: return "INFO  ";
    case tlAlerta: return "ALERTA";
    default: return "ERRO  ";
  }
}

std::string TLog::FFormataLinha(const TObjeto* Sender, int Tipo, const std::string& Mensagem) {
  TDataHoraLocal t = FDataHoraLocal();
  // With a four-digit year the prefix takes 39 characters.
  char prefixo[64];
  std::snprintf(prefixo, sizeof prefixo, "%04d-%02d-%02d %02d:%02d:%02d %08X %s : [", t.ano,
                t.mes, t.dia, t.hora, t.minuto, t.segundo, static_cast<unsigned>(FIdThread()),
                FConverteTipoLog(Tipo));
  std::string origem = Sender ? std::string(Sender->ClassName()) : std::string(32, '*');
  // Shorter names are padded to 32; a longer one is kept whole and pushes the message to the
  // right.
  if (origem.size() < 32) origem.resize(32, ' ');
  return prefixo + origem + "] " + Mensagem;
}

int TLog::FAcrescentaLinha(const TObjeto* Sender, int Tipo, const std::string& Mensagem) {
  // The file is in the system's code page (Windows-1252 on Windows). The
  // whole line goes in one append, which leaves nothing when it fails.
  std::string linha = FTextoSistema(FFormataLinha(Sender, Tipo, Mensagem) + "\r\n");
  return FAcrescentaArquivo(NomeArquivo_, linha);
}

int TLog::FCriaSeFalta() {
  if (!LogAtivo_ || Criado_) return 0;
  if (int erro = FAcrescentaLinha(this, tlInfo, "**** Log iniciado ****")) return erro;
  // Set only after the first line is in the file, so a failed creation is tried again at the next
  // entry.
  Criado_ = true;
  if (CriacaoFalhou_)
    FAcrescentaLinha(this, tlAlerta, "O log não pôde ser criado no início: as entradas até aqui se perderam.");
  return 0;
}

int TLog::FTentaCriar() {
  std::lock_guard<std::recursive_mutex> trava(SecaoCritica);
  return FCriaSeFalta();
}

bool TLog::Criado() {
  std::lock_guard<std::recursive_mutex> trava(SecaoCritica);
  return Criado_ || !LogAtivo_;
}

int TLog::FEscreveLog(const TObjeto* Sender, int Tipo, const std::string& Mensagem) {
  std::lock_guard<std::recursive_mutex> trava(SecaoCritica);
  if (!LogAtivo_) return 0;
  // Without its first line the file gets no entry: this one is lost and the caller receives the
  // code.
  if (int erro = FCriaSeFalta()) return erro;
  return FAcrescentaLinha(Sender, Tipo, Mensagem);
}

void TLog::PEscreveLog(const TObjeto* Sender, int Tipo, const std::string& Mensagem) {
  // Reported after the log's lock is left: nothing done under it takes
  // another lock.
  if (int erro = FEscreveLog(Sender, Tipo, Mensagem)) PReportaFalha(erro);
}

void TLog::PReportaFalha(int erro) {
  constexpr std::chrono::minutes Intervalo{1};
  {
    std::lock_guard<std::mutex> trava(TravaAviso_);
    auto agora = std::chrono::steady_clock::now();
    // Avisou_ marks whether UltimoAviso_ holds a real time yet. After a report at 0 s, a failure
    // at 30 s is silent and one at 60 s is reported.
    if (Avisou_ && agora - UltimoAviso_ < Intervalo) return;
    Avisou_ = true;
    UltimoAviso_ = agora;
  }
  PRegistraErroSistema(FNomeAplicacao(), std::string("Não foi possível escrever no log: ") +
                                             EErroEntradaSaida(erro, NomeArquivo_).what());
}

void TLog::PInfoOuLevanta(const TObjeto* Sender, const std::string& Mensagem) {
  // The caller gets the failure as an exception, so it is not reported aside as well.
  if (int erro = FEscreveLog(Sender, tlInfo, Mensagem)) throw EErroEntradaSaida(erro, NomeArquivo_);
}

void TLog::PDebug(const TObjeto* Sender, const std::string& Mensagem) { PEscreveLog(Sender, tlDebug, Mensagem); }
void TLog::PInfo(const TObjeto* Sender, const std::string& Mensagem) { PEscreveLog(Sender, tlInfo, Mensagem); }
void TLog::PAlerta(const TObjeto* Sender, const std::string& Mensagem) { PEscreveLog(Sender, tlAlerta, Mensagem); }
void TLog::PErro(const TObjeto* Sender, const std::string& Mensagem) { PEscreveLog(Sender, tlErro, Mensagem); }

void TLog::PAlertaExcecao(const TObjeto* Sender, const std::exception& E) {
  PEscreveLog(Sender, tlAlerta, FFormataExcecao(E));
}
void TLog::PErroExcecao(const TObjeto* Sender, const std::exception& E) {
  PEscreveLog(Sender, tlErro, FFormataExcecao(E));
}

void TLog::PAlertaComExcecao(const TObjeto* Sender, const std::string& Mensagem, const std::exception& E) {
  const std::string excecao = FFormataExcecao(E);
  int erro = 0;
  {
    // FEscreveLog locks the same mutex again, which is why it must be recursive.
    std::lock_guard<std::recursive_mutex> trava(SecaoCritica);
    erro = FEscreveLog(Sender, tlAlerta, Mensagem);
    // The second entry is tried even if the first failed; the first error is the one reported.
    if (int segundo = FEscreveLog(Sender, tlAlerta, excecao); erro == 0) erro = segundo;
  }
  if (erro) PReportaFalha(erro);
}

std::string TLog::FFormataExcecao(const std::exception& E) {
  std::string texto = "Exceção " + FNomeClasseErro(E) + ": " + E.what();
  // Uses the calling thread's recorded stack, so it must run on the thread that threw.
  std::string pilha = FFormataStackTrace();
  if (!pilha.empty()) texto += "\r\n" + pilha;
  return texto;
}

std::string TLog::FFormataStackTrace() {
  if (!TraceAtivo_) return std::string();
  std::vector<void*> pilha = FUltimaPilhaThread();
  try {
    std::string texto;
    for (void* quadro : FQuadrosDoPrograma(pilha))
      texto += std::string(74, ' ') + FDescreveQuadro(quadro) + "\r\n";
    return texto;
  } catch (const std::exception& e) {
    // A plain message asks for no stack, so a failure here cannot lead back into this method.
    PErro(this, std::string("Erro ao analisar a pilha: ") + e.what());
    return std::string();
  }
}

void PConfiguraLog(const std::string& nome, const std::string& diretorio) {
  std::lock_guard<std::mutex> trava(TravaLogGlobal);
  // The constructor runs with TravaLogGlobal held, so nothing it calls may use FLog(), which takes
  // the same non-recursive lock. If it throws, LogGlobal stays empty and a later call can try
  // again.
  if (!LogGlobal) LogGlobal = std::make_unique<TLog>(nome, diretorio);
}

TLog& FLog() {
  std::lock_guard<std::mutex> trava(TravaLogGlobal);
  if (!LogGlobal) throw EErro("Log não inicializado");
  // The reference outlives the lock; it is valid only until PDestroiLog runs.
  return *LogGlobal;
}

void PDestroiLog() {
  std::unique_ptr<TLog> log;
  {
    std::lock_guard<std::mutex> trava(TravaLogGlobal);
    // Only the pointer moves under the lock; the log is destroyed on return, after the release.
    // While its last line is written, FLog() already raises.
    log = std::move(LogGlobal);
  }
}
