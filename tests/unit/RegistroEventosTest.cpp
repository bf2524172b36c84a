// The listener that writes the supervisor's events to the log and to the
// system log: one line each, in the log and as one syslog datagram with the
// event's id, priority and the same text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/Log.h"
#include "service/RegistroEventos.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/EscutaSyslog.h"
#include "tests/support/LeituraLog.h"

using ::testing::ElementsAre;

namespace {
// Sends a table of events through one TRegistroEventos and compares what reaches its two outputs,
// the log file in a temporary directory and the entries caught by TEscutaSyslog. Matching is by
// position: row i of the table is held against the i-th event line of the log and the i-th entry
// received, so the order of sending matters. FEvento builds the rows, and TRemetente only supplies
// the class name that the log must show as the sender.
struct TRemetente : TObjeto {
  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }
};

// Identity and address are fixed, so the expected texts differ only by kind, process, cause and
// reason. A pid of 0 is expected to read "processo -", and the default cause leaves out the ",
// causa" part.
TEventoInstancia FEvento(TTipoEvento tipo, long long pid, std::string motivo,
                         TCausaInicio causa = TCausaInicio::Nenhuma) {
  TEventoInstancia e;
  e.Tipo = tipo;
  e.ID = "Principal";
  e.Endereco = "127.0.0.1";
  e.Porta = "3051";
  e.Pid = pid;
  e.Causa = causa;
  e.Motivo = std::move(motivo);
  return e;
}
}  // namespace

// Each kind: its log line (level, sender, text) and its syslog entry, whose
// priority is daemon.info (30) or daemon.warning (28) and whose id is the
// kind's in the Windows event log.
TEST(RegistroEventos, CadaEventoUmaLinhaNoLogENoSyslog) {
  TDiretorioTemporario dir;
  PConfiguraLog("Eventos", dir.Caminho());
  // Listening starts before the first event, since a datagram sent with nobody listening is lost.
  TEscutaSyslog syslog;
  TRemetente remetente;
  TRegistroEventos registro(&remetente, "SvVardonService");
  struct Caso {
    TEventoInstancia evento;
    const char* nivel;
    int prioridade;
    unsigned id;
    std::string texto;
  };
  const std::string q = "Evento ";
  // The two Parvex rows share id 1009 but not the priority: a reason that also quotes what the
  // program wrote is expected as a warning.
  const Caso casos[] = {
      {FEvento(TTipoEvento::Iniciado, 1234, "o servidor anterior terminou", TCausaInicio::Morte), "INFO", 30, 1000,
       "Evento started da instância \"Principal\" (127.0.0.1/3051, processo 1234, causa death): o servidor anterior "
       "terminou"},
      {FEvento(TTipoEvento::InicioFalhou, 0, "/srv/fb/bin/fbserver: No such file or directory"), "ALERTA", 28, 1001,
       "Evento start_failed da instância \"Principal\" (127.0.0.1/3051, processo -): /srv/fb/bin/fbserver: No such "
       "file or directory"},
      {FEvento(TTipoEvento::Encerrado, 1234, "terminou pelo sinal 9 (SIGKILL)"), "INFO", 30, 1002,
       "Evento ended da instância \"Principal\" (127.0.0.1/3051, processo 1234): terminou pelo sinal 9 (SIGKILL)"},
      {FEvento(TTipoEvento::Congelado, 1234, "x"), "ALERTA", 28, 1003,
       "Evento frozen da instância \"Principal\" (127.0.0.1/3051, processo 1234): x"},
      {FEvento(TTipoEvento::Caiu, 0, "x"), "ALERTA", 28, 1004,
       "Evento down da instância \"Principal\" (127.0.0.1/3051, processo -): x"},
      {FEvento(TTipoEvento::Voltou, 99, "x"), "INFO", 30, 1005,
       "Evento back da instância \"Principal\" (127.0.0.1/3051, processo 99): x"},
      {FEvento(TTipoEvento::EmRecuo, 0, "x"), "ALERTA", 28, 1006,
       "Evento backing_off da instância \"Principal\" (127.0.0.1/3051, processo -): x"},
      {FEvento(TTipoEvento::LoginRecusado, 99, "x"), "ALERTA", 28, 1007,
       "Evento login_refused da instância \"Principal\" (127.0.0.1/3051, processo 99): x"},
      {FEvento(TTipoEvento::PortaOcupada, 77, "x"), "ALERTA", 28, 1008,
       "Evento port_taken da instância \"Principal\" (127.0.0.1/3051, processo 77): x"},
      {FEvento(TTipoEvento::Parvex, 55, "saiu com o código 0"), "INFO", 30, 1009,
       "Evento parvex da instância \"Principal\" (127.0.0.1/3051, processo 55): saiu com o código 0"},
      {FEvento(TTipoEvento::Parvex, 55, "saiu com o código 0; escreveu: login recusado"), "ALERTA", 28, 1009,
       "Evento parvex da instância \"Principal\" (127.0.0.1/3051, processo 55): saiu com o código 0; escreveu: login "
       "recusado"},
  };
  for (const Caso& c : casos) registro.PEvento(c.evento);
  // Entries arrive asynchronously. The marker "]: [" sits between the pid and the id, once in each
  // expected entry, so eleven rows mean waiting for eleven markers.
  ASSERT_TRUE(syslog.Aguarda("]: [", std::size(casos), std::chrono::seconds(10)));
  const std::vector<TEntradaLog> linhas = FLeEntradasLog(FLeArquivo(FLog().NomeArquivo()));
  std::vector<TEntradaLog> eventos;
  for (const TEntradaLog& l : linhas)
    if (l.mensagem.rfind(q, 0) == 0) eventos.push_back(l);
  const std::vector<std::string> recebidas = syslog.Entradas();
  // Both sizes are asserted before the loop, which indexes the two lists by row.
  ASSERT_EQ(eventos.size(), std::size(casos));
  ASSERT_EQ(recebidas.size(), std::size(casos));
  const std::string ident = " SvVardonService[" + std::to_string(getpid()) + "]: [";
  for (size_t i = 0; i < std::size(casos); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(FIdEventoSistema(c.evento.Tipo), c.id);
    EXPECT_EQ(eventos[i].mensagem, c.texto);
    // Only the start is compared, because the level is read back with its column padding.
    EXPECT_EQ(eventos[i].nivel.rfind(c.nivel, 0), 0u) << eventos[i].nivel;
    EXPECT_EQ(eventos[i].origem.rfind("TDmGerenciadorFireBird", 0), 0u);
    const std::string& s = recebidas[i];
    EXPECT_EQ(s.rfind("<" + std::to_string(c.prioridade) + ">", 0), 0u) << s;
    // "<pri>Mmm dd hh:mm:ss ident[pid]: [id] text"
    const size_t inicio = s.find('>') + 1 + 15;
    // The timestamp is skipped because it varies. In "<30>" the '>' is at index 3, so the
    // comparison starts at 3 + 1 + 15 = 19, the blank that opens ident.
    EXPECT_EQ(s.substr(inicio), ident + std::to_string(c.id) + "] " + c.texto) << s;
  }
  PDestroiLog();
}
