// The supervisor's enable, disable, watchdog ticks, status collection and
// teardown, driven by hand: the ticks are called, the results of their probes
// waited for, and the service thread's loop runs on a clock that only moves
// when a test moves it. Instances point at closed ports; their server
// program and Parvex are recorders that write how they were started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/Espera.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using std::chrono::seconds;

namespace {
// A program that appends "<working directory>|<arguments>" to `registro`.
void PCriaRegistrador(const std::string& caminho, const std::string& registro) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  PEscreveArquivo(caminho, "#!/bin/sh\necho \"$(pwd)/|$*\" >> '" + registro + "'\n");
  std::filesystem::permissions(caminho, std::filesystem::perms::owner_all);
}

std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0, fim;
  while ((fim = texto.find('\n', inicio)) != std::string::npos) {
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return linhas;
}

class Supervisao : public ::testing::Test {
protected:
  void SetUp() override {
    PConfiguraLog("Teste", app_.Caminho());
    // Parvex also records what it reads on its standard input.
    PEscreveArquivo(app_ / "Parvex",
                    "#!/bin/sh\necho \"$(pwd)/|$*|$(cat)\" >> '" + app_ / "parvex.txt" + "'\n");
    std::filesystem::permissions(app_ / "Parvex", std::filesystem::perms::owner_all);
  }
  void TearDown() override { PDestroiLog(); }

  // An instance section whose server program is a recorder.
  std::string Instancia(const std::string& secao, int porta) {
    std::string caminho = app_ / ("fb_" + secao) + "/";
    PCriaRegistrador(caminho + "bin/fbserver", app_ / "fbserver.txt");
    return "[" + secao + "]\r\nPATH=" + caminho + "\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(porta) +
           "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("segredo") + "\r\n";
  }
  // An instance section whose server program records its start and then
  // runs on as the server would (`corpo`: shell commands), until killed.
  std::string InstanciaViva(const std::string& secao, int porta, const std::string& corpo = "exec sleep 600",
                            const std::string& registro = "fbserver.txt") {
    std::string caminho = app_ / ("fb_" + secao) + "/";
    std::filesystem::create_directories(caminho + "bin");
    PEscreveArquivo(caminho + "bin/fbserver",
                    "#!/bin/sh\necho \"$$\" >> '" + app_ / registro + "'\n" + corpo + "\n");
    std::filesystem::permissions(caminho + "bin/fbserver", std::filesystem::perms::owner_all);
    return "[" + secao + "]\r\nPATH=" + caminho + "\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(porta) +
           "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") + "\r\nPASSWORD=" + FEncriptaString("segredo") + "\r\n";
  }
  std::vector<std::string> Mensagens(const std::string& nivel) const {
    std::vector<std::string> m;
    for (const TEntradaLog& e : Entradas())
      if (e.nivel.rfind(nivel, 0) == 0) m.push_back(e.mensagem);
    return m;
  }
  std::vector<TEntradaLog> Entradas() const { return FLeEntradasLog(FLeArquivo(FLog().NomeArquivo())); }
  size_t Alertas() const {
    auto e = Entradas();
    return static_cast<size_t>(std::count_if(e.begin(), e.end(), [](auto& x) { return x.nivel == "ALERTA"; }));
  }
  // Waits until the recorder `nome` holds `n` lines and returns them.
  std::vector<std::string> Registro(const std::string& nome, size_t n) const {
    FEsperaAte([&] { return FLinhas(app_.Le(nome)).size() >= n; });
    return FLinhas(app_.Le(nome));
  }
  // `n` ticks, each with its probes' results acted on.
  void Ticks(TDmGerenciadorFireBird& g, int n) {
    for (int i = 0; i < n; ++i) {
      g.tmrVerificaTimer();
      ASSERT_TRUE(g.FAguardaSondas(std::chrono::seconds(30)));
    }
  }
  // `n` ticks a second apart on the loop's clock.
  void Segundos(TDmGerenciadorFireBird& g, int n) {
    for (int i = 0; i < n; ++i) {
      agora_ += seconds(1);
      Ticks(g, 1);
    }
  }

  TDiretorioTemporario app_;
  TLacoMensagens::Instante agora_{};
  TLacoMensagens laco_{[this] { return agora_; }};
  TPortaReservada reservada_, outra_;
  int porta_ = reservada_.Numero();
  int porta2_ = outra_.Numero();
};
}  // namespace

TEST_F(Supervisao, HabilitarIniciaCadaInstanciaNoSeuDiretorioEArmaOCaoDeGuarda) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("FB_B", porta2_));
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_FALSE(g.tmrVerifica().Ativo());
  EXPECT_EQ(g.tmrVerifica().Intervalo(), std::chrono::milliseconds(1000));

  g.PInicializa();
  EXPECT_TRUE(g.BancosInicializados());
  EXPECT_EQ(g.ContagemCarencia(), 60);
  EXPECT_TRUE(g.tmrVerifica().Ativo());
  std::vector<std::string> inicios = Registro("fbserver.txt", 2);
  std::sort(inicios.begin(), inicios.end());  // started without waiting: any order
  EXPECT_THAT(inicios, ElementsAre(app_ / "fb_FB_A/|-a -p " + std::to_string(porta_),
                                   app_ / "fb_FB_B/|-a -p " + std::to_string(porta2_)));
}

// A started server that ends is checked at the next tick at the latest,
// grace period or not: ten attempts (the first logged in full, "Erro ao
// conectar ao banco" and the error itself, its repeats only counted), the
// instance told down, then the start. Every tick that finds it ended starts
// it again, once the start is no longer held back: the second start in a
// row without an answer waits 1 s.
TEST_F(Supervisao, ServidorQueTerminaEVerificadoJaNaCarencia) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  Registro("fbserver.txt", 1);
  ASSERT_TRUE(FEsperaAte([&] { return g.FServidoresRodando("A") == 0; }));
  size_t alertasAntes = Alertas();

  Ticks(g, 1);
  EXPECT_EQ(g.ContagemCarencia(), 59);
  EXPECT_EQ(Alertas(), alertasAntes + 3);
  auto entradas = Entradas();
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(),
                          [](auto& e) { return e.mensagem == "Erro ao conectar ao banco"; }),
            1);
  EXPECT_EQ(Registro("fbserver.txt", 2).size(), 2u);
  EXPECT_TRUE(g.tmrVerifica().Ativo());

  ASSERT_TRUE(FEsperaAte([&] { return g.FServidoresRodando("A") == 0; }));
  Ticks(g, 1);
  EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), 2u);
  Segundos(g, 1);
  EXPECT_EQ(Registro("fbserver.txt", 3).size(), 3u);
}

// A started server that runs and does not answer is given its start
// allowance: the ticks within it log nothing and start nothing; the first
// tick past it judges the server and replaces it.
TEST_F(Supervisao, ServidorIniciadoTemAPermissaoDeInicio) {
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nSTOPTIMEOUT=1\r\nSTARTTIMEOUT=5\r\n" + InstanciaViva("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_EQ(g.PermissaoInicio(), seconds(30));
  g.PInicializa();
  EXPECT_EQ(g.PermissaoInicio(), seconds(5));
  Registro("fbserver.txt", 1);
  Segundos(g, 4);
  EXPECT_EQ(Alertas(), 0u);
  EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), 1u);
  EXPECT_EQ(g.FEstado("A")->Fase(), TEstadoInstancia::TFase::Iniciando);
  Segundos(g, 1);
  EXPECT_EQ(Registro("fbserver.txt", 2).size(), 2u);
  // The first of ten attempts in full (two entries, its repeats counted),
  // the instance down, and the server ended as frozen (its ALERTA and its event).
  EXPECT_EQ(Alertas(), 5u);
  EXPECT_EQ(g.FEstado("A")->Fase(), TEstadoInstancia::TFase::Iniciando);
}

// A start allowance that is not a positive whole number of seconds fails
// the enable, quoting it, and starts nothing.
TEST_F(Supervisao, PermissaoDeInicioInvalidaNaoIniciaNada) {
  for (const char* valor : {"0", "-5", "3s", "1.5"}) {
    SCOPED_TRACE(valor);
    app_.Escreve("Sentrova.ini", std::string("[CONFIG]\r\nSTARTTIMEOUT=") + valor + "\r\n" + Instancia("FB_A", porta_));
    TDmGerenciadorFireBird g(app_.Caminho());
    try {
      g.PInicializa();
      ADD_FAILURE() << "enabled";
    } catch (const EErroConversao& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + valor + "'"));
    }
    EXPECT_FALSE(g.BancosInicializados());
  }
  EXPECT_FALSE(app_.Existe("fbserver.txt"));
}

TEST_F(Supervisao, SemAutoRecoverNadaEProvadoNemReiniciado) {
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nAUTORECOVER=0\r\n" + Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  Ticks(g, 65);
  EXPECT_EQ(Alertas(), 0u);
  EXPECT_EQ(Registro("fbserver.txt", 1).size(), 1u);
}

TEST_F(Supervisao, RegistroVazioHabilitaSemIniciarNada) {
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  EXPECT_TRUE(g.BancosInicializados());
  EXPECT_EQ(g.PortaManutencao(), "4751");
  Ticks(g, 62);
  EXPECT_EQ(Alertas(), 0u);
  EXPECT_TRUE(g.FDadosCampos().empty());
  EXPECT_FALSE(app_.Existe("fbserver.txt"));
}

TEST_F(Supervisao, DesabilitarRodaOParvexEEscondeASenhaNoLog) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  g.PFinalizaBancos();
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_TRUE(g.tmrVerifica().Ativo());  // stays armed

  std::string servidor = "127.0.0.1/" + std::to_string(porta_);
  // The password reaches Parvex through its standard input only.
  EXPECT_THAT(Registro("parvex.txt", 1), ElementsAre(app_.Caminho() + "|" + servidor + " SYSDBA -|segredo"));
  auto entradas = Entradas();
  auto debug = std::find_if(entradas.begin(), entradas.end(), [](auto& e) { return e.nivel == "DEBUG "; });
  ASSERT_NE(debug, entradas.end());
  EXPECT_EQ(debug->mensagem, "\"" + app_.Caminho() + "Parvex\" " + servidor + " SYSDBA ****");
  EXPECT_EQ(debug->origem, "TDmGerenciadorFireBird" + std::string(10, ' '));
  for (auto& e : entradas) EXPECT_THAT(e.mensagem, ::testing::Not(HasSubstr("segredo")));

  // Disabled during the grace period: the countdown runs out, no pass follows.
  Ticks(g, 70);
  EXPECT_EQ(g.ContagemCarencia(), 0);
  EXPECT_EQ(Alertas(), 0u);
}

TEST_F(Supervisao, TeardownParaCadaInstanciaMesmoDepoisDeDesabilitar) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("FB_B", porta2_));
  {
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    g.PFinalizaBancos();
  }
  EXPECT_EQ(Registro("parvex.txt", 4).size(), 4u);
}

TEST_F(Supervisao, ConfiguracaoIlegivelNaoIniciaNada) {
  std::filesystem::create_directory(app_ / "Sentrova.ini");
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_THROW(g.PInicializa(), EErroArquivo);
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_FALSE(g.tmrVerifica().Ativo());
}

// An enable of a file with one instance written twice starts nothing.
TEST_F(Supervisao, IdsRepetidosNaoIniciamNada) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_) + Instancia("fb_a", porta2_));
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_THROW(g.PInicializa(), EErro);
  EXPECT_FALSE(g.BancosInicializados());
  EXPECT_TRUE(g.Informacoes().Vazia());
  EXPECT_FALSE(app_.Existe("fbserver.txt"));
}

TEST_F(Supervisao, ColetaDeInstanciaForaDoArMantemAVersaoAntiga) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  TInformacoesBanco* r = g.FBuscaInformacoes("A");
  r->VersaoServidor = "LI-V3.0.11";
  r->NumConexoes = 3;
  r->NumBancos = 1;
  r->AdicionaBanco("/db/a.fdb");
  size_t alertasAntes = Alertas();

  TInformacoesBancoArray snapshot = g.FDadosCampos();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_FALSE(r->Ativo);
  EXPECT_EQ(r->NumConexoes, 0);
  EXPECT_EQ(r->NumBancos, 0);
  EXPECT_EQ(r->GetBancosCount(), 0);
  EXPECT_EQ(r->VersaoServidor, "LI-V3.0.11");
  EXPECT_EQ(Alertas(), alertasAntes + 2);  // one attempt: its two lines
}

TEST_F(Supervisao, HabilitarDeNovoTrazAsEdicoesDoArquivo) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  TInformacoesBanco* antes = g.FBuscaInformacoes("A");
  antes->VersaoServidor = "velha";
  Ticks(g, 30);
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=4800\r\n" + Instancia("FB_C", porta_));
  g.PInicializa();
  EXPECT_EQ(g.ContagemCarencia(), 60);  // the grace period starts again
  EXPECT_EQ(g.PortaManutencao(), "4800");
  EXPECT_EQ(g.FBuscaInformacoes("A"), nullptr);
  ASSERT_NE(g.FBuscaInformacoes("C"), nullptr);
  EXPECT_EQ(g.FBuscaInformacoes("C")->VersaoServidor, "");
}

bool FVivo(pid_t pid) { return kill(pid, 0) == 0; }

// The servers that stay alive here ignore Parvex: the teardown's wait for
// them is kept short.
const std::string kParadaCurta = "[CONFIG]\r\nSTOPTIMEOUT=1\r\n";

// A server that does not answer is replaced: the one the supervisor started,
// still running (frozen, or never bound), is ended before the next start, so
// there is never more than one per instance.
TEST_F(Supervisao, ServidorQueNaoRespondeESubstituidoNaoDobrado) {
  app_.Escreve("Sentrova.ini", kParadaCurta + "STARTTIMEOUT=1\r\n" + InstanciaViva("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  pid_t primeiro = std::stoi(Registro("fbserver.txt", 1).at(0));
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
  Segundos(g, 1);  // past its allowance: nothing answers on the port
  std::vector<std::string> inicios = Registro("fbserver.txt", 2);
  ASSERT_EQ(inicios.size(), 2u);
  EXPECT_TRUE(FEsperaAte([&] { return !FVivo(primeiro); })) << "the first server still runs";
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
  EXPECT_TRUE(FVivo(std::stoi(inicios[1])));
  auto alertas = Mensagens("ALERTA");
  EXPECT_EQ(std::count(alertas.begin(), alertas.end(), "O servidor da instância \"A\" (processo " +
                                                          std::to_string(primeiro) +
                                                          ") não responde e será encerrado."),
            1);
  Segundos(g, 1);
  EXPECT_EQ(Registro("fbserver.txt", 3).size(), 3u);
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
}

// A process that the supervisor did not start is never ended, even one that
// runs the instance's own server program.
TEST_F(Supervisao, SoEncerraOQueIniciou) {
  app_.Escreve("Sentrova.ini", kParadaCurta + "STARTTIMEOUT=1\r\n" + InstanciaViva("FB_A", porta_));
  TProcessoFilho alheio({app_ / "fb_FB_A/bin/fbserver"}, app_.Caminho());
  std::string alheioPid = Registro("fbserver.txt", 1).at(0);
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  Segundos(g, 2);
  // Started at the enable and at each tick (a server killed at once may not
  // have recorded its start: the supervisor's events count them).
  auto infos = Mensagens("INFO");
  EXPECT_EQ(std::count_if(infos.begin(), infos.end(),
                          [](const std::string& m) { return m.rfind("Evento started da instância \"A\"", 0) == 0; }),
            3);
  EXPECT_TRUE(alheio.Rodando());
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
}

// A server that cannot be started at all gets an ALERTA that names the
// instance and the reason, at enable and once in each pass.
TEST_F(Supervisao, ServidorQueNaoIniciaDaAlertaComOMotivo) {
  std::string ini = Instancia("FB_A", porta_) + Instancia("FB_B", porta2_);
  app_.Escreve("Sentrova.ini", ini);
  std::filesystem::remove(app_ / "fb_FB_A/bin/fbserver");
  std::filesystem::permissions(app_ / "fb_FB_B/bin/fbserver", std::filesystem::perms::owner_read);
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  const std::string a = "Não foi possível iniciar o servidor da instância \"A\": " + app_ / "fb_FB_A/bin/fbserver" +
                        ": " + std::strerror(ENOENT);
  const std::string b = "Não foi possível iniciar o servidor da instância \"B\": " + app_ / "fb_FB_B/bin/fbserver" +
                        ": " + std::strerror(EACCES);
  // Each followed by its event, which names the address and the port.
  const std::string eventoA = "Evento start_failed da instância \"A\" (127.0.0.1/" + std::to_string(porta_) +
                              ", processo -): " + app_ / "fb_FB_A/bin/fbserver" + ": " + std::strerror(ENOENT);
  const std::string eventoB = "Evento start_failed da instância \"B\" (127.0.0.1/" + std::to_string(porta2_) +
                              ", processo -): " + app_ / "fb_FB_B/bin/fbserver" + ": " + std::strerror(EACCES);
  EXPECT_THAT(Mensagens("ALERTA"), ElementsAre(a, eventoA, b, eventoB));
  Ticks(g, 61);
  auto alertas = Mensagens("ALERTA");
  EXPECT_EQ(std::count(alertas.begin(), alertas.end(), a), 2);
  EXPECT_EQ(std::count(alertas.begin(), alertas.end(), b), 2);
  EXPECT_FALSE(app_.Existe("fbserver.txt"));
}

// A stop waits for the started servers within the bound, then ends those
// left: SIGTERM, and SIGKILL for one that ignores it. Each gets an ALERTA.
TEST_F(Supervisao, ParadaEncerraOsServidoresQueFicam) {
  TPortaReservada terceira;
  app_.Escreve("Sentrova.ini", "[CONFIG]\r\nSTOPTIMEOUT=1\r\n" + InstanciaViva("FB_A", porta_) +
                                   InstanciaViva("FB_B", porta2_, "trap '' TERM\nwhile :; do sleep 1; done") +
                                   InstanciaViva("FB_C", terceira.Numero(), "sleep 0.2"));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  std::vector<std::string> pids = Registro("fbserver.txt", 3);
  auto inicio = std::chrono::steady_clock::now();
  g.PFinalizaBancos();
  auto duracao = std::chrono::steady_clock::now() - inicio;
  EXPECT_EQ(g.FServidoresRodando(), 0);
  for (const std::string& pid : pids) EXPECT_FALSE(FVivo(std::stoi(pid))) << pid;
  EXPECT_GE(duracao, seconds(6)) << "B ignores SIGTERM: SIGKILL comes five seconds after it";
  EXPECT_LT(duracao, seconds(6) + kFolgaPrazo);
  auto alertas = Mensagens("ALERTA");
  ASSERT_EQ(alertas.size(), 2u);
  EXPECT_THAT(alertas[0], ::testing::StartsWith("O servidor da instância \"A\" (processo "));
  EXPECT_THAT(alertas[0], ::testing::EndsWith(") não terminou em 1 s e será encerrado."));
  EXPECT_THAT(alertas[1], ::testing::StartsWith("O servidor da instância \"B\""));
  EXPECT_EQ(Registro("parvex.txt", 3).size(), 3u);
}

// Any user name reaches Parvex as one whole argument (quoted by the Windows
// rules on the command line), and the password only through its standard
// input. The DEBUG line keeps the form of the command with **** for the
// password.
TEST_F(Supervisao, NomesDeUsuarioChegamInteirosAoParvex) {
  // Parvex writes each argument on a line of its own, then what it read.
  PEscreveArquivo(app_ / "Parvex", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> '" + app_ / "parvex.txt" +
                                       "'\necho \"<$(cat)>\" >> '" + app_ / "parvex.txt" + "'\n");
  struct Caso { std::string usuario, senha, citado; };
  const Caso casos[] = {
      {"us er", "se nha", "\"us er\""},
      {"a\"b", "c\"d", "\"a\\\"b\""},
      {"o'brien", "it's", "o'brien"},
      {"do\\main", "x\\y", "do\\main"},
      {"fim \\", "fim\\", "\"fim \\\\\""},
      {"wx 'y", "\\\" '", "\"wx 'y\""},
  };
  for (const Caso& c : casos) {
    std::filesystem::remove(app_ / "parvex.txt");
    app_.Escreve("Sentrova.ini", "[FB_A]\r\nPATH=" + app_ / "fb" + "\r\nURL=127.0.0.1\r\nPORT=" +
                                     std::to_string(porta_) + "\r\nUSER_NAME=" + FEncriptaString(c.usuario) +
                                     "\r\nPASSWORD=" + FEncriptaString(c.senha) + "\r\n");
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    g.PFinalizaBancos();
    std::string servidor = "127.0.0.1/" + std::to_string(porta_);
    EXPECT_THAT(Registro("parvex.txt", 4),
                ElementsAre("[" + servidor + "]", "[" + c.usuario + "]", "[-]", "<" + c.senha + ">"))
        << c.usuario;
    EXPECT_EQ(Mensagens("DEBUG").back(), "\"" + app_.Caminho() + "Parvex\" " + servidor + " " + c.citado + " ****");
  }
}

// A second supervisor whose directory, or one of whose instances (the same
// PATH, or the same resolved address and PORT), is taken by a running one fails its
// enable, starts nothing, and its teardown stops nothing. The first goes on.
TEST_F(Supervisao, SegundaCopiaNaoIniciaNemParaNada) {
  app_.Escreve("Sentrova.ini", kParadaCurta + InstanciaViva("FB_A", porta_));
  TDmGerenciadorFireBird primeiro(app_.Caminho());
  primeiro.PInicializa();
  Registro("fbserver.txt", 1);

  TDiretorioTemporario outro;
  TPortaReservada livre;
  PCriaRegistrador(outro / "Parvex", outro / "parvex.txt");
  PCriaRegistrador(outro / "fb/bin/fbserver", outro / "fbserver.txt");
  struct Caso { std::string diretorio, ini, mensagem; };
  const std::string porta = std::to_string(porta_);
  const Caso casos[] = {
      {app_.Caminho(), InstanciaViva("FB_X", livre.Numero()), "O diretório \"" + app_.Caminho() + "\""},
      {outro.Caminho(), "[FB_Y]\r\nPATH=" + app_ / "fb_FB_A" + "\r\nURL=127.0.0.1\r\nPORT=" + livre.Texto() + "\r\n",
       "O PATH \"" + app_ / "fb_FB_A/" + "\" da instância \"Y\""},
      {outro.Caminho(), "[FB_Z]\r\nPATH=" + outro / "fb" + "\r\nURL=127.0.0.1\r\nPORT=0" + porta + "\r\n",
       "O servidor \"127.0.0.1/0" + porta + "\" da instância \"Z\""},
      {outro.Caminho(), "[FB_L]\r\nPATH=" + outro / "fb" + "\r\nURL=LocalHost\r\nPORT=" + porta + "\r\n",
       "O servidor \"LocalHost/" + porta + "\" da instância \"L\""},
  };
  for (const Caso& c : casos) {
    PEscreveArquivo(c.diretorio + "Sentrova.ini", c.ini);
    {
      TDmGerenciadorFireBird segundo(c.diretorio);
      try {
        segundo.PInicializa();
        ADD_FAILURE() << c.ini;
      } catch (const EErro& e) {
        EXPECT_EQ(std::string(e.what()), c.mensagem + " já é supervisionado por outro Sentrova em execução.");
      }
      EXPECT_FALSE(segundo.BancosInicializados());
    }
    if (c.diretorio == app_.Caminho()) app_.Escreve("Sentrova.ini", kParadaCurta + InstanciaViva("FB_A", porta_));
  }
  EXPECT_FALSE(outro.Existe("fbserver.txt"));
  EXPECT_FALSE(outro.Existe("parvex.txt"));
  EXPECT_FALSE(app_.Existe("parvex.txt"));
  EXPECT_EQ(Registro("fbserver.txt", 1).size(), 1u);
  EXPECT_EQ(primeiro.FServidoresRodando("A"), 1);
}

// An enable with an edited file keeps the locks of the instances still
// configured and releases those of the instances that left.
TEST_F(Supervisao, HabilitarDeNovoSoltaAsTravasDasInstanciasQueSairam) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  app_.Escreve("Sentrova.ini", Instancia("FB_C", porta2_));
  g.PInicializa();

  TDiretorioTemporario outro;
  auto fSecao = [&](const std::string& caminho, int porta) {
    return "[FB_X]\r\nPATH=" + caminho + "\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(porta) + "\r\n";
  };
  outro.Escreve("Sentrova.ini", fSecao(app_ / "fb_FB_C", porta_));
  EXPECT_THROW(TDmGerenciadorFireBird(outro.Caminho()).PInicializa(), EErro);
  outro.Escreve("Sentrova.ini", fSecao(outro / "fb", porta2_));
  EXPECT_THROW(TDmGerenciadorFireBird(outro.Caminho()).PInicializa(), EErro);
  outro.Escreve("Sentrova.ini", fSecao(app_ / "fb_FB_A", porta_));
  EXPECT_NO_THROW(TDmGerenciadorFireBird(outro.Caminho()).PInicializa());
}

// The locks go with their holder: after the first supervisor is gone, a new
// one on the same configuration enables.
TEST_F(Supervisao, TravasSaoLiberadasComQuemAsTinha) {
  app_.Escreve("Sentrova.ini", Instancia("FB_A", porta_));
  { TDmGerenciadorFireBird(app_.Caminho()).PInicializa(); }
  TDmGerenciadorFireBird g(app_.Caminho());
  EXPECT_NO_THROW(g.PInicializa());
}

// The end of a started server, announced on the creating thread's loop:
// the instance is checked at once, without a tick (the loop's clock only
// moves when the test moves it, so no tick ever comes), grace period or not,
// at most once a second per instance after the watchdog started it again,
// and only while enabled with AUTORECOVER on.
class SupervisaoFim : public Supervisao {
protected:
  // Runs what the loop has (announced ends) for a while.
  void Bombeia(std::chrono::milliseconds duracao) {
    auto fim = std::chrono::steady_clock::now() + duracao;
    while (std::chrono::steady_clock::now() < fim) {
      laco_.ProcessaPendentes();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs the loop until the server program was started `n` times in all.
  bool BombeiaAte(size_t n) {
    return FEsperaAte([&] {
      laco_.ProcessaPendentes();
      return app_.Existe("fbserver.txt") && FLinhas(app_.Le("fbserver.txt")).size() >= n;
    });
  }
  pid_t Ultimo() { return std::stoi(FLinhas(app_.Le("fbserver.txt")).back()); }
};

TEST_F(SupervisaoFim, FimDeUmServidorVerificaAInstanciaNaHora) {
  // B's server records its starts apart: only A's are counted.
  app_.Escreve("Sentrova.ini", kParadaCurta + InstanciaViva("FB_A", porta_) +
                                   InstanciaViva("FB_B", porta2_, "exec sleep 600", "fbserver-b.txt"));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  ASSERT_TRUE(BombeiaAte(1));
  Ticks(g, 60);
  std::vector<std::string> inicios = FLinhas(app_.Le("fbserver.txt"));
  size_t alertas = Alertas();
  pid_t a = std::stoi(inicios[0]);
  ASSERT_EQ(kill(a, SIGKILL), 0);
  ASSERT_TRUE(BombeiaAte(2)) << "the end of A's server started no check";
  // A's check as a pass makes it: ten refused attempts (the first in full,
  // two entries), the instance down, then the start.
  EXPECT_EQ(Alertas(), alertas + 3);
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
  EXPECT_EQ(g.FServidoresRodando("B"), 1);

  EXPECT_EQ(FLinhas(app_.Le("fbserver-b.txt")).size(), 1u) << "only A is checked";

  // A server that keeps dying is started again at most once a second.
  ASSERT_EQ(kill(Ultimo(), SIGKILL), 0);
  EXPECT_TRUE(FEsperaAte([&] { return g.FServidoresRodando("A") == 0; }));
  Bombeia(std::chrono::milliseconds(500));
  EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), 2u);
  agora_ += seconds(1);  // also the watchdog's next tick: a pass starts A
  ASSERT_TRUE(BombeiaAte(3));
  Bombeia(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(Ultimo(), SIGKILL), 0);
  Bombeia(std::chrono::milliseconds(300));
  EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), 3u);
  agora_ += std::chrono::milliseconds(999);  // no tick either: the pass re-armed the timer
  Bombeia(std::chrono::milliseconds(100));
  EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), 3u);
}

// Within the grace period and within its start allowance, a killed server
// is started again at once.
TEST_F(SupervisaoFim, FimNaCarenciaIniciaNaHora) {
  app_.Escreve("Sentrova.ini", kParadaCurta + InstanciaViva("FB_A", porta_));
  TDmGerenciadorFireBird g(app_.Caminho());
  g.PInicializa();
  ASSERT_TRUE(BombeiaAte(1));
  Ticks(g, 5);
  EXPECT_EQ(g.ContagemCarencia(), 55);
  ASSERT_EQ(kill(Ultimo(), SIGKILL), 0);
  ASSERT_TRUE(BombeiaAte(2)) << "the end within the grace period started no check";
  EXPECT_EQ(g.FServidoresRodando("A"), 1);
  EXPECT_EQ(g.FEstado("A")->Fase(), TEstadoInstancia::TFase::Iniciando);
}

TEST_F(SupervisaoFim, FimDesabilitadoOuSemAutoRecoverNaoIniciaNada) {
  struct Caso { std::string config; bool desabilita; };
  const Caso casos[] = {
      {"AUTORECOVER=0\r\n", false},  // the watchdog is off
      {"", true},                      // disabled
  };
  for (const Caso& c : casos) {
    std::filesystem::remove(app_ / "fbserver.txt");
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nSTOPTIMEOUT=1\r\n" + c.config + InstanciaViva("FB_A", porta_));
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    ASSERT_TRUE(BombeiaAte(1));
    Ticks(g, 61);
    size_t inicios = FLinhas(app_.Le("fbserver.txt")).size();
    if (c.desabilita) {
      g.PFinalizaBancos();  // ends the server after the bound
    } else {
      ASSERT_EQ(kill(Ultimo(), SIGKILL), 0);
    }
    EXPECT_TRUE(FEsperaAte([&] { return g.FServidoresRodando("A") == 0; }));
    Bombeia(std::chrono::milliseconds(500));
    EXPECT_EQ(FLinhas(app_.Le("fbserver.txt")).size(), inicios) << c.config;
    EXPECT_EQ(g.FServidoresRodando("A"), 0);
  }
}

// Status collection on the status page's threads meets enable, disable and
// ticks on the service thread only through Trava.
TEST(SupervisaoThreads, ColetaEmParaleloComHabilitarEDesabilitar) {
  TDiretorioTemporario app;
  PConfiguraLog("Teste", app.Caminho());
  {
    TPortaReservada reservada;
    int porta = reservada.Numero();
    std::string ini;
    for (const char* id : {"A", "B", "C"})
      ini += std::string("[FB_") + id + "]\r\nPATH=" + app.Caminho() + "nada" + id + "\r\nURL=127.0.0." +
             std::to_string(id[0] - 'A' + 1) + "\r\nPORT=" + std::to_string(porta) + "\r\n";
    app.Escreve("Sentrova.ini", ini);
    TDmGerenciadorFireBird g(app.Caminho());
    g.PInicializa();
    std::atomic<bool> fim{false};
    std::atomic<int> coletas{0};
    std::vector<std::thread> paginas;
    for (int t = 0; t < 4; ++t)
      paginas.emplace_back([&] {
        while (!fim) {
          {
            std::lock_guard<std::recursive_mutex> trava(g.Trava());
            for (TInformacoesBanco* r : g.FDadosCampos()) EXPECT_FALSE(r->Ativo) << r->ID;
            ++coletas;
          }
          // A page's request comes with some time between: four threads
          // taking the unfair lock back to back would starve the service
          // thread for minutes.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    // At least 20 rounds, and as many more as the page threads need to get
    // a collection through meanwhile.
    for (int i = 0; i < 20 || (coletas == 0 && i < 20000); ++i) {
      g.PFinalizaBancos();
      g.PInicializa();
      for (int k = 0; k < 61; ++k) g.tmrVerificaTimer();
    }
    fim = true;
    for (auto& t : paginas) t.join();
    EXPECT_GT(coletas.load(), 0);
  }
  PDestroiLog();
}
