/*
 * Drives the tray module against a real supervisor in a temporary directory, calling its menu
 * handlers directly or delivering signals that the message loop turns into menu choices. The
 * fixture writes Sentrova.ini, then creates and starts the supervisor and the tray, in that order,
 * since the tray works on the supervisor it is handed. Each test then compares what the tray shows
 * (icon image, menu items on offer) with the supervisor's state and with the entries read back
 * from the day's log file. Status requests are observed through a script that takes the place of
 * xdg-open on PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "platform/LacoMensagens.h"
#include "platform/Servico.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorInterface.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
// Instances that point at nothing: their servers cannot be started, and no
// Parvex lies in the directory, so stops fail too. Their PATH and port are
// this test's own (a running supervisor locks both machine-wide).
std::string FIni(const std::string& porta, const std::vector<std::string>& ids, const TDiretorioTemporario& dir,
                 const TPortaReservada& reservada) {
  // The port text goes in verbatim, so a test may pass something that is not a number.
  std::string ini = "[CONFIG]\r\nMANTAINANCEPORT=" + porta + "\r\n";
  // One loopback address per instance: the instances share the port.
  for (size_t i = 0; i < ids.size(); ++i)
    ini += "[FB_" + ids[i] + "]\r\nPATH=" + dir / ("nao-existe-" + ids[i]) + "\r\nURL=127.0.0." +
           std::to_string(i + 1) + "\r\nPORT=" + reservada.Texto() + "\r\n";
  return ini;
}

// The defaulted comparison lets a whole log sequence be checked as one vector, so a missing, extra
// or reordered entry fails the test.
struct TEntrada {
  std::string nivel, mensagem;
  bool operator==(const TEntrada&) const = default;
};
// Lives in the same namespace as TEntrada so that gtest finds it and prints readable entries when
// a comparison fails.
std::ostream& operator<<(std::ostream& os, const TEntrada& e) { return os << e.nivel << ": " << e.mensagem; }

// Log fields are padded with blanks on the right, so "DEBUG " would not equal "DEBUG". Only
// trailing blanks go; a text of nothing but blanks becomes empty.
std::string FApara(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The service thread as the service sets it up: a loop (with a clock that
// only the test moves, so no watchdog tick comes), the supervisor created
// and enabled, then the tray created and started.
class GerenciadorInterface : public ::testing::Test {
protected:
  TDiretorioTemporario dir;
  TPortaReservada reservada;
  TLacoMensagens::Instante agora{};
  // The lambda reads agora through this at each call, so agora is declared before the loop and
  // already has its value when the loop first asks for the time.
  TLacoMensagens laco{[this] { return agora; }};
  std::unique_ptr<TDmGerenciadorFireBird> supervisor;
  std::unique_ptr<TDmGerenciadorInterface> bandeja;

  GerenciadorInterface() {
    // Starts from no log, so that the entries FEntradas reads back come from this test's own
    // directory.
    PDestroiLog();
    PConfiguraLog("Bandeja", dir.Caminho());
    // One instance, A, and maintenance port 4751, which the status test expects to find in the
    // address.
    dir.Escreve("Sentrova.ini", FIni("4751", {"A"}, dir, reservada));
    supervisor = std::make_unique<TDmGerenciadorFireBird>(dir.Caminho());
    bandeja = std::make_unique<TDmGerenciadorInterface>();
    supervisor->PInicializa();
    bandeja->PInicializa(*supervisor);
  }
  ~GerenciadorInterface() override {
    // Reverse order of creation: the tray was given a reference to the supervisor and must go
    // before it, and the log goes last so that both can still write while they end.
    bandeja.reset();
    supervisor.reset();
    PDestroiLog();
  }

  // The tray's own log entries, level and message.
  std::vector<TEntrada> FEntradas() const {
    std::vector<TEntrada> entradas;
    // The file is read again from the start on each call, so the result holds everything since the
    // fixture was built, the two start-up entries included. Entries of other modules, such as the
    // supervisor, are left out.
    for (const TEntradaLog& e : FLeEntradasLog(FLeArquivo(FArquivoLogDeHoje(dir.Caminho(), "Bandeja"))))
      if (FApara(e.origem) == "TDmGerenciadorInterface") entradas.push_back({FApara(e.nivel), e.mensagem});
    return entradas;
  }

  // Opens the menu and reads which of Habilitar and Desabilitar it offers.
  std::pair<bool, bool> FAbreMenu() {
    // Each call logs "Menu Popup invocado", which tests comparing the full log have to count.
    bandeja->puBandejaPopup();
    EXPECT_TRUE(bandeja->miStatus().Habilitado());
    return {bandeja->miHabilitar().Habilitado(), bandeja->miDesabilitar().Habilitado()};
  }
};

// Both pairs are (Habilitar, Desabilitar), in the order FAbreMenu returns them.
const std::pair<bool, bool> OfereceDesabilitar{false, true};
const std::pair<bool, bool> OfereceHabilitar{true, false};

// A stand-in for xdg-open, first on PATH, that records its arguments.
class XdgOpenFalso {
public:
  explicit XdgOpenFalso(const TDiretorioTemporario& dir) : registro_(dir / "xdg-open.args") {
    std::filesystem::create_directory(dir / "bin");
    // Writes the argument count and then one argument per line, so a single address gives "1", a
    // newline, the address and a newline. The text goes to a .tmp file that mv renames, so whoever
    // waits for the file never sees it half written.
    dir.Escreve("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + registro_ + ".tmp' && mv '" +
                                    registro_ + ".tmp' '" + registro_ + "'\n");
    chmod((dir / "bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // A std::string cannot be built from null, so an unset PATH is kept as an empty text.
    pathAnterior_ = path ? path : "";
    // The old PATH stays behind the new directory because the script itself needs mv.
    setenv("PATH", (dir / "bin:" + pathAnterior_).c_str(), 1);
  }
  ~XdgOpenFalso() { setenv("PATH", pathAnterior_.c_str(), 1); }

  // Waits for the next run and returns its arguments, count first.
  std::string FProximaChamada() {
    // The browser command runs on its own, so its record may appear only after the click handler
    // has returned.
    EXPECT_TRUE(FEsperaAte([this] { return std::filesystem::exists(registro_); }));
    std::string args = FLeArquivo(registro_);
    // Without the removal, the next wait would be satisfied at once by this call's record.
    std::filesystem::remove(registro_);
    return args;
  }

private:
  std::string registro_;
  std::string pathAnterior_;
};
}  // namespace

TEST_F(GerenciadorInterface, ComponentesEInicio) {
  const TMenuPopup& menu = bandeja->puBandeja();
  struct Item {
    std::string nome, legenda;
    char tecla;
    int imagem;
  };
  // The access key is the letter after the ampersand; the separator has neither key (0) nor image
  // (-1).
  std::vector<Item> esperados{{"miStatus", "&Status", 'S', 8},
                              {"N1", "-", 0, -1},
                              {"miHabilitar", "&Habilitar", 'H', 0},
                              {"miDesabilitar", "&Desabilitar", 'D', 1}};
  // Must stop the test on a mismatch, because the loop indexes the menu by the expected count.
  ASSERT_EQ(menu.Itens().size(), esperados.size());
  for (size_t i = 0; i < esperados.size(); ++i) {
    EXPECT_EQ(menu.Itens()[i]->Nome(), esperados[i].nome);
    EXPECT_EQ(menu.Itens()[i]->Legenda(), esperados[i].legenda);
    EXPECT_EQ(menu.Itens()[i]->TeclaAcesso(), esperados[i].tecla);
    EXPECT_EQ(menu.Itens()[i]->IndiceImagem(), esperados[i].imagem);
  }
  EXPECT_TRUE(bandeja->N1().Separador());
  EXPECT_EQ(menu.Imagens(), &bandeja->imlIcones());
  EXPECT_EQ(bandeja->imlIcones().Quantidade(), 9);
  EXPECT_EQ(bandeja->imlIcones().Largura(), 16);
  EXPECT_EQ(bandeja->imlIcones().Altura(), 16);

  const TIconeBandeja& icone = bandeja->TrayIcon();
  EXPECT_TRUE(icone.Visivel());
  EXPECT_EQ(icone.IndiceImagem(), 0);
  EXPECT_EQ(icone.Dica(), "FireBird Sentrova");
  EXPECT_TRUE(icone.AbreComBotaoEsquerdo());
  EXPECT_TRUE(bandeja->SkinAtivo());
  EXPECT_EQ(FEntradas(), (std::vector<TEntrada>{{"DEBUG", "Inicializando interface"},
                                                {"DEBUG", "Interface inicializada"}}));
}

// Built without PInicializa: the image is already 0, so visibility and the skin are what starting
// changes.
TEST(GerenciadorInterfaceSemInicio, IconeInvisivelEPeleInativaAteOInicio) {
  TLacoMensagens laco;
  TDmGerenciadorInterface bandeja;
  EXPECT_FALSE(bandeja.TrayIcon().Visivel());
  EXPECT_EQ(bandeja.TrayIcon().IndiceImagem(), 0);
  EXPECT_FALSE(bandeja.SkinAtivo());
}

TEST_F(GerenciadorInterface, MenuEImagemAcompanhamDesabilitarEHabilitar) {
  EXPECT_EQ(FAbreMenu(), OfereceDesabilitar);
  EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 0);

  bandeja->miDesabilitarClick();
  EXPECT_FALSE(supervisor->BancosInicializados());
  // Image 1 stands for disabled and 0 for enabled.
  EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 1);
  EXPECT_EQ(FAbreMenu(), OfereceHabilitar);

  bandeja->miHabilitarClick();
  EXPECT_TRUE(supervisor->BancosInicializados());
  EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 0);
  EXPECT_EQ(FAbreMenu(), OfereceDesabilitar);

  // Seven entries: two from the start, one for each of the three menu openings and one for each of
  // the two clicks.
  EXPECT_EQ(FEntradas(), (std::vector<TEntrada>{{"DEBUG", "Inicializando interface"},
                                                {"DEBUG", "Interface inicializada"},
                                                {"DEBUG", "Menu Popup invocado"},
                                                {"DEBUG", "Requisitada desabilitação dos bancos"},
                                                {"DEBUG", "Menu Popup invocado"},
                                                {"DEBUG", "Requisitada habilitação dos bancos"},
                                                {"DEBUG", "Menu Popup invocado"}}));
}

// The file is rewritten while the databases are disabled; enabling reads it again, so A is gone
// and B and C are known.
TEST_F(GerenciadorInterface, HabilitarTrazOArquivoEditado) {
  bandeja->miDesabilitarClick();
  dir.Escreve("Sentrova.ini", FIni("4751", {"B", "C"}, dir, reservada));
  bandeja->miHabilitarClick();
  EXPECT_EQ(supervisor->FBuscaInformacoes("A"), nullptr);
  EXPECT_NE(supervisor->FBuscaInformacoes("B"), nullptr);
  EXPECT_NE(supervisor->FBuscaInformacoes("C"), nullptr);
}

TEST_F(GerenciadorInterface, HabilitarComArquivoIlegivelAlertaAvisaENadaMuda) {
  bandeja->miDesabilitarClick();
  std::filesystem::remove(dir / "Sentrova.ini");
  // A directory cannot be read as a file whatever rights the test runs with, unlike a file with
  // its permissions removed.
  std::filesystem::create_directory(dir / "Sentrova.ini");
  // The file error as the supervisor raises it, for the texts below.
  std::string erro;
  try {
    TDmGerenciadorFireBird(dir.Caminho()).PLeIni();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  // An empty text would be found in any message, and the check on the last entry would prove
  // nothing.
  ASSERT_FALSE(erro.empty()) << "a directory in place of Sentrova.ini should not be readable";

  testing::internal::CaptureStderr();
  bandeja->miHabilitarClick();
  std::string aviso = testing::internal::GetCapturedStderr();

  EXPECT_EQ(aviso, erro + "\n");
  std::vector<TEntrada> entradas = FEntradas();
  ASSERT_FALSE(entradas.empty());
  EXPECT_EQ(entradas.back().nivel, "ALERTA");
  EXPECT_NE(entradas.back().mensagem.find(erro), std::string::npos) << entradas.back().mensagem;
  // The request is logged before the attempt, so it sits just before the alert. The start-up
  // entries guarantee that this index exists.
  EXPECT_EQ(entradas[entradas.size() - 2], (TEntrada{"DEBUG", "Requisitada habilitação dos bancos"}));
  EXPECT_FALSE(supervisor->BancosInicializados());
  EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 1);
  EXPECT_EQ(FAbreMenu(), OfereceHabilitar);
}

TEST_F(GerenciadorInterface, StatusAbreAPortaDeManutencaoAtual) {
  XdgOpenFalso xdg(dir);
  bandeja->miStatusClick();
  EXPECT_EQ(xdg.FProximaChamada(), "1\nhttp://127.0.0.1:4751/\n");

  dir.Escreve("Sentrova.ini", FIni("4800", {"A"}, dir, reservada));
  // Disabling and enabling makes the supervisor take up the edited port before the second click.
  bandeja->miDesabilitarClick();
  bandeja->miHabilitarClick();
  bandeja->miStatusClick();
  EXPECT_EQ(xdg.FProximaChamada(), "1\nhttp://127.0.0.1:4800/\n");
  EXPECT_EQ(FEntradas().back(), (TEntrada{"DEBUG", "Requisitada consulta de status do banco"}));
}

TEST_F(GerenciadorInterface, StatusPassaAPortaComoUmSoArgumento) {
  // The port is configuration text: blanks and quotes in it must not turn
  // into further arguments of the browser.
  XdgOpenFalso xdg(dir);
  dir.Escreve("Sentrova.ini", FIni("47 \"51 x", {"A"}, dir, reservada));
  bandeja->miDesabilitarClick();
  bandeja->miHabilitarClick();
  bandeja->miStatusClick();
  // The leading 1 proves a single argument. The quote arrives as %22 and the blanks stay, so 47
  // "51 x becomes 47 %2251 x.
  EXPECT_EQ(xdg.FProximaChamada(), "1\nhttp://127.0.0.1:47 %2251 x/\n");
}

TEST_F(GerenciadorInterface, StatusSemNavegadorNaoRelataNada) {
  const char* path = std::getenv("PATH");
  std::string anterior = path ? path : "";
  setenv("PATH", dir.Caminho().c_str(), 1);  // no xdg-open there
  testing::internal::CaptureStderr();
  bandeja->miStatusClick();
  std::string aviso = testing::internal::GetCapturedStderr();
  setenv("PATH", anterior.c_str(), 1);
  // The failed launch shows neither on stderr nor in the log, where the request remains the last
  // entry.
  EXPECT_EQ(aviso, "");
  EXPECT_EQ(FEntradas().back(), (TEntrada{"DEBUG", "Requisitada consulta de status do banco"}));
}

TEST_F(GerenciadorInterface, SinaisEscolhemHabilitarEDesabilitarSoQuandoOferecidos) {
  struct Passo {
    int sinal;
    int imagem;
    bool inicializados;
    std::vector<TEntrada> novas;
  };
  const TEntrada popup{"DEBUG", "Menu Popup invocado"};
  const TEntrada desabilita{"DEBUG", "Requisitada desabilitação dos bancos"};
  const TEntrada habilita{"DEBUG", "Requisitada habilitação dos bancos"};
  // Each step starts from the state the previous one left, so their order matters. Every signal
  // opens the menu first, which is why popup appears even when the choice is greyed.
  std::vector<Passo> passos{
      {1, 0, true, {popup}},               // Habilitar is greyed right after start
      {2, 1, false, {popup, desabilita}},  // SIGUSR2 chooses Desabilitar
      {2, 1, false, {popup}},              // now greyed: not carried out
      {1, 0, true, {popup, habilita}},     // SIGUSR1 chooses Habilitar
  };
  size_t vistas = FEntradas().size();
  for (const Passo& p : passos) {
    PEntregaSinal(p.sinal);
    EXPECT_EQ(FEntradas().size(), vistas) << "nothing may run before the loop takes the message";
    EXPECT_EQ(laco.ProcessaPendentes(), 1);
    std::vector<TEntrada> entradas = FEntradas();
    // Skips the entries already seen and compares only those this signal added.
    EXPECT_EQ(std::vector<TEntrada>(entradas.begin() + static_cast<long>(vistas), entradas.end()), p.novas)
        << "signal " << p.sinal;
    EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), p.imagem) << "signal " << p.sinal;
    EXPECT_EQ(supervisor->BancosInicializados(), p.inicializados) << "signal " << p.sinal;
    vistas = entradas.size();
  }
}

TEST_F(GerenciadorInterface, SinalDepoisDaBandejaDestruidaNaoFazNada) {
  // Queued while the tray still exists, but not yet taken by the loop when it is destroyed.
  PEntregaSinal(2);
  bandeja.reset();
  PEntregaSinal(2);
  // The two deliveries leave one message in all, and running it must not reach the destroyed tray:
  // the supervisor stays enabled.
  EXPECT_EQ(laco.ProcessaPendentes(), 1);
  EXPECT_TRUE(supervisor->BancosInicializados());
}
