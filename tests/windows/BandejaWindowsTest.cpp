// The tray's Win32 parts: the nine images come from the program's icon
// resources; the icon keeps its state whether or not a shell takes it, and
// the shell's "TaskbarCreated" brings it back; the warning box and the popup
// menu, real windows on the test display, leave the service thread's loop
// turning and close when the loop ends.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Errors.h"
#include "common/Log.h"
#include "platform/Bandeja.h"
#include "platform/LacoMensagens.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorInterface.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {
const char* const ClasseDialogo = "#32770";
const char* const ClasseMenu = "#32768";

bool FEspera(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
  auto fim = Relogio::now() + limite;
  while (!condicao()) {
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The visible windows of class `classe` that belong to thread `thread`.
std::vector<HWND> FJanelas(DWORD thread, const std::string& classe) {
  struct TBusca {
    std::string classe;
    std::vector<HWND> achadas;
  } busca{classe, {}};
  EnumThreadWindows(
      thread,
      [](HWND janela, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<TBusca*>(l);
        char nome[64] = {};
        GetClassNameA(janela, nome, sizeof nome);
        if (b->classe == nome && IsWindowVisible(janela)) b->achadas.push_back(janela);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.achadas;
}

std::string FTextoJanela(HWND janela) {
  char texto[512] = {};
  GetWindowTextA(janela, texto, sizeof texto);
  return texto;
}

// The service thread as the service runs it: a loop with a timer that is due
// every 100 ms, and whatever `prepara` creates on it (owned by the thread,
// destroyed there after the loop). Ending this object ends the loop (which
// closes the box or the menu left open by a failed check) and joins.
class TThreadServico {
public:
  using Preparo = std::function<std::function<void()>(TLacoMensagens&)>;

  // `prepara` runs on the thread before the loop; it returns a cleanup that
  // runs there after the loop.
  explicit TThreadServico(Preparo prepara)
      : thread_([this, prepara] {
          TLacoMensagens laco;
          TTemporizador tmr(100ms, [this] { ++ticks_; });
          tmr.SetAtivo(true);
          std::function<void()> limpa = prepara(laco);
          id_ = GetCurrentThreadId();
          laco_ = &laco;
          laco.Executa();
          fimEm_ = Relogio::now();
          terminou_ = true;
          if (limpa) limpa();
          laco_ = nullptr;
        }) {
    FEspera([this] { return laco_.load() != nullptr; }, 30s);
  }
  ~TThreadServico() {
    if (TLacoMensagens* laco = laco_.load()) laco->Termina();
    thread_.join();
  }

  DWORD Id() const { return id_; }
  TLacoMensagens& Laco() const { return *laco_.load(); }
  int Ticks() const { return ticks_; }
  bool Terminou() const { return terminou_; }
  Relogio::time_point FimEm() const { return fimEm_; }

private:
  std::atomic<int> ticks_{0};
  std::atomic<DWORD> id_{0};
  std::atomic<TLacoMensagens*> laco_{nullptr};
  std::atomic<bool> terminou_{false};
  Relogio::time_point fimEm_{};
  std::thread thread_;
};

// While a modal part is open on the service thread: the timer goes on
// firing and posted work runs; then the stop as the service control handler
// sends it ends the loop within 2 s, with the modal window gone.
void PVerificaLacoGiraEParadaFecha(TThreadServico& servico, HWND modal) {
  int antes = servico.Ticks();
  EXPECT_TRUE(FEspera([&] { return servico.Ticks() >= antes + 3; }, 10s))
      << "the timer stopped while the modal window was open (" << servico.Ticks() - antes << " ticks)";
  std::atomic<bool> postado{false};
  servico.Laco().Posta([&] { postado = true; });
  EXPECT_TRUE(FEspera([&] { return postado.load(); }, 10s)) << "posted work did not run";
  EXPECT_TRUE(IsWindow(modal)) << "the modal window closed by itself";
  EXPECT_FALSE(servico.Terminou());

  auto parada = Relogio::now();
  servico.Laco().Termina();
  ASSERT_TRUE(FEspera([&] { return servico.Terminou(); }, 30s)) << "the stop never completed";
  EXPECT_LT(servico.FimEm() - parada, 2s);
  EXPECT_FALSE(IsWindow(modal));
}

// The log's entries of the tray interface.
std::vector<TEntradaLog> FEntradasDaBandeja(const TDiretorioTemporario& dir) {
  std::vector<TEntradaLog> daBandeja;
  for (const TEntradaLog& e : FLeEntradasLog(FLeArquivo(FArquivoLogDeHoje(dir.Caminho(), "Bandeja"))))
    if (e.origem.rfind("TDmGerenciadorInterface ", 0) == 0) daBandeja.push_back(e);
  return daBandeja;
}

// Runs `f` on a thread of its own that has a loop already told to end;
// true when it returned within 5 s (otherwise its dialogs are closed).
bool FRetornaComLacoTerminado(const std::function<void()>& f) {
  std::atomic<bool> voltou{false};
  std::atomic<DWORD> id{0};
  std::thread t([&] {
    TLacoMensagens laco;
    laco.Termina();
    id = GetCurrentThreadId();
    f();
    voltou = true;
  });
  bool aTempo = FEspera([&] { return voltou.load(); }, 5s);
  if (!aTempo) {
    for (HWND h : FJanelas(id, ClasseDialogo)) PostMessageA(h, WM_COMMAND, IDOK, 0);
    for (HWND h : FJanelas(id, ClasseMenu)) PostMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);
  }
  t.join();
  return aTempo;
}

// The notification-area icon as the shell knows it: NIM_MODIFY succeeds only
// for an icon that the shell holds (the tray's icon is id 1 of its window).
bool FIconeNoShell(HWND janela) {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = janela;
  d.uID = 1;
  d.uFlags = 0;
  return Shell_NotifyIconA(NIM_MODIFY, &d) != FALSE;
}

void PRemoveDoShell(HWND janela) {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = janela;
  d.uID = 1;
  Shell_NotifyIconA(NIM_DELETE, &d);
}

// The hidden top-level window of the icon, created by this thread.
HWND FJanelaDoIcone() {
  HWND achada = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND janela, LPARAM l) -> BOOL {
        char nome[64] = {};
        GetClassNameA(janela, nome, sizeof nome);
        if (std::string(nome) == "SentrovaBandeja") *reinterpret_cast<HWND*>(l) = janela;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&achada));
  return achada;
}
}  // namespace

TEST(BandejaWindows, ImagensVemDosRecursosDoPrograma) {
  TListaImagens imagens(16, 16);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(imagens.FAdiciona("IMLICONES" + std::to_string(i)), i);
  EXPECT_EQ(imagens.Quantidade(), 9);
  EXPECT_EQ(imagens.Recurso(8), "IMLICONES8");
  EXPECT_THROW(imagens.FAdiciona("NAOEXISTE"), EErro);
  EXPECT_EQ(imagens.Quantidade(), 9);
}

TEST(BandejaWindows, IconeGuardaEstadoEDesapareceAoSerDestruido) {
  TListaImagens imagens(16, 16);
  imagens.FAdiciona("IMLICONES0");
  imagens.FAdiciona("IMLICONES1");
  TMenuPopup menu(&imagens);
  menu.FAdicionaItem("miStatus", "&Status", 0);
  HWND janela = nullptr;
  {
    TIconeBandeja icone(imagens, menu);
    icone.SetDica("FireBird Sentrova");
    icone.SetAbreComBotaoEsquerdo(true);
    EXPECT_FALSE(icone.Visivel());
    icone.SetVisivel(true);
    icone.SetIndiceImagem(1);
    EXPECT_TRUE(icone.Visivel());
    EXPECT_EQ(icone.IndiceImagem(), 1);
    EXPECT_EQ(icone.Dica(), "FireBird Sentrova");
    EXPECT_TRUE(icone.AbreComBotaoEsquerdo());
    janela = FJanelaDoIcone();
    ASSERT_NE(janela, nullptr);
    EXPECT_TRUE(FIconeNoShell(janela));
  }
  EXPECT_FALSE(FIconeNoShell(janela));
}

// The shell (re)starts after the icon was added, as at boot for a service
// that starts automatically: it knows no icon until the icon's window answers
// its "TaskbarCreated" broadcast. Only a visible icon comes back.
TEST(BandejaWindows, IconeVoltaAoShellQuandoABarraERecriada) {
  struct Caso {
    const char* nome;
    bool visivel;
  };
  for (const Caso& c : {Caso{"visivel", true}, Caso{"oculto", false}}) {
    SCOPED_TRACE(c.nome);
    TLacoMensagens laco;
    TListaImagens imagens(16, 16);
    imagens.FAdiciona("IMLICONES0");
    imagens.FAdiciona("IMLICONES1");
    TMenuPopup menu(&imagens);
    TIconeBandeja icone(imagens, menu);
    icone.SetDica("FireBird Sentrova");
    icone.SetVisivel(true);
    HWND janela = FJanelaDoIcone();
    ASSERT_NE(janela, nullptr);
    // The window must be a top-level one: broadcasts reach no other.
    EXPECT_EQ(GetAncestor(janela, GA_PARENT), GetDesktopWindow());
    ASSERT_TRUE(FIconeNoShell(janela));

    // The shell restarts: its icons are gone; meanwhile the icon changes.
    PRemoveDoShell(janela);
    ASSERT_FALSE(FIconeNoShell(janela));
    icone.SetIndiceImagem(1);
    icone.SetDica("outra dica");
    if (!c.visivel) icone.SetVisivel(false);

    // The new shell announces itself to every top-level window (those of
    // this thread are handled before the call returns).
    UINT barraCriada = RegisterWindowMessageA("TaskbarCreated");
    ASSERT_NE(barraCriada, 0u);
    ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, barraCriada, 0, 0));
    laco.ProcessaPendentes();
    EXPECT_EQ(FIconeNoShell(janela), c.visivel);
    EXPECT_EQ(icone.IndiceImagem(), 1);
    EXPECT_EQ(icone.Dica(), "outra dica");
  }
}

// A failing Habilitar shows its warning box on the service thread while the
// timer is due; the timer keeps firing, and a stop closes the box and ends
// the loop at once.
TEST(BandejaWindowsThreads, AvisoDeHabilitarQueFalhaNaoParaOLacoEFechaNaParada) {
  TDiretorioTemporario dir;
  PDestroiLog();
  PConfiguraLog("Bandeja", dir.Caminho());
  // A directory in place of the configuration file: enabling cannot read it.
  std::filesystem::create_directory(dir / "Sentrova.ini");
  {
    TThreadServico servico([&](TLacoMensagens& laco) -> std::function<void()> {
      auto supervisor = std::make_shared<TDmGerenciadorFireBird>(dir.Caminho());
      auto bandeja = std::make_shared<TDmGerenciadorInterface>();
      bandeja->PInicializa(*supervisor);
      bandeja->miDesabilitarClick();
      laco.Posta([bandeja] { bandeja->miHabilitarClick(); });
      return [supervisor, bandeja]() mutable {
        EXPECT_FALSE(supervisor->BancosInicializados());
        EXPECT_EQ(bandeja->TrayIcon().IndiceImagem(), 1);
        bandeja.reset();
        supervisor.reset();
      };
    });
    std::vector<HWND> caixas;
    ASSERT_TRUE(FEspera([&] { return !(caixas = FJanelas(servico.Id(), ClasseDialogo)).empty(); }, 30s))
        << "no warning box was shown";
    ASSERT_EQ(caixas.size(), 1u);
    EXPECT_EQ(FTextoJanela(caixas[0]), "Aviso");
    PVerificaLacoGiraEParadaFecha(servico, caixas[0]);
  }
  std::vector<TEntradaLog> entradas = FEntradasDaBandeja(dir);
  ASSERT_FALSE(entradas.empty());
  EXPECT_EQ(entradas.back().nivel, "ALERTA");
  EXPECT_NE(entradas.back().mensagem.find("Sentrova.ini"), std::string::npos) << entradas.back().mensagem;
  PDestroiLog();
}

// The popup menu open on the service thread (nobody chooses): the timer
// keeps firing, and a stop closes the menu, choosing nothing.
TEST(BandejaWindowsThreads, MenuAbertoNaoParaOLacoEFechaNaParada) {
  std::atomic<int> aberturas{0}, escolhas{0};
  TListaImagens imagens(16, 16);
  imagens.FAdiciona("IMLICONES0");
  TMenuPopup menu(&imagens);
  menu.SetAoAbrir([&] { ++aberturas; });
  menu.FAdicionaItem("miHabilitar", "&Habilitar", 0, [&] { ++escolhas; });
  {
    TThreadServico servico([&](TLacoMensagens& laco) -> std::function<void()> {
      laco.Posta([&] { menu.PAbre(); });
      return {};
    });
    std::vector<HWND> menus;
    ASSERT_TRUE(FEspera([&] { return !(menus = FJanelas(servico.Id(), ClasseMenu)).empty(); }, 30s))
        << "the menu did not open";
    PVerificaLacoGiraEParadaFecha(servico, menus[0]);
  }
  EXPECT_EQ(aberturas, 1);
  EXPECT_EQ(escolhas, 0);
}

// Once the thread's loop was told to end, neither the box nor the menu opens.
TEST(BandejaWindowsThreads, ComOLacoTerminadoNemAvisoNemMenuAbrem) {
  EXPECT_TRUE(FRetornaComLacoTerminado([] { PMostraAviso("ninguém lerá"); }));
  TMenuPopup menu(nullptr);
  int aberturas = 0;
  menu.SetAoAbrir([&] { ++aberturas; });
  menu.FAdicionaItem("miStatus", "&Status");
  EXPECT_TRUE(FRetornaComLacoTerminado([&] { menu.PAbre(); }));
  EXPECT_EQ(aberturas, 0);
}
