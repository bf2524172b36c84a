/*
 * Tests the tray icon, its popup menu and its image list without a desktop. A signal passed to
 * PEntregaSinal only posts to the message loop; the menu opens and the item bound to the signal
 * runs when the loop is worked, by ProcessaPendentes or Executa. One fixture records openings and
 * choices with a greyed item among them; the other has two enabled items and a hook inside each
 * choice, for the tests of how waiting signals are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bandeja.h"
#include "platform/LacoMensagens.h"
#include "platform/Servico.h"

namespace {
// A loop on the test thread (the icon binds to it) with a menu of one
// enabled and one greyed item, recording what ran.
struct Bandeja {
  // The order of the members matters: the icon is built last, from the images and the menu, and is
  // destroyed first, while the loop still exists.
  TLacoMensagens laco;
  TListaImagens imagens{16, 16};
  TMenuPopup menu{&imagens};
  std::vector<std::string> eventos;
  TItemMenu& ativo = menu.FAdicionaItem("miAtivo", "&Ativo", 0, [this] { eventos.push_back("Ativo"); });
  TItemMenu& cinza = menu.FAdicionaItem("miCinza", "&Cinza", 1, [this] { eventos.push_back("Cinza"); });
  // Held by pointer so that a test can destroy the icon while the loop lives on.
  std::unique_ptr<TIconeBandeja> icone = std::make_unique<TIconeBandeja>(imagens, menu);

  Bandeja() {
    imagens.FAdiciona("A");
    imagens.FAdiciona("B");
    menu.SetAoAbrir([this] { eventos.push_back("Abre"); });
    cinza.SetHabilitado(false);
    icone->PAssociaSinal(1, ativo);
    icone->PAssociaSinal(2, cinza);
  }
};
}  // namespace

TEST(Bandeja, TeclaDeAcessoELinhaSeparadora) {
  struct Caso {
    const char* legenda;
    char tecla;
    bool separador;
  };
  // The letter after '&' is the key, in upper case. A doubled '&' is a plain character, so "&&Tudo
  // &x" gives 'X' and not 'T'; an '&' at the end marks nothing.
  for (const Caso& c : std::vector<Caso>{{"&Status", 'S', false},
                                         {"Ha&bilitar", 'B', false},
                                         {"&&Tudo &x", 'X', false},
                                         {"Sem tecla", 0, false},
                                         {"Fim&", 0, false},
                                         {"-", 0, true}}) {
    TItemMenu item("mi", c.legenda, -1, {});
    EXPECT_EQ(item.TeclaAcesso(), c.tecla) << c.legenda;
    EXPECT_EQ(item.Separador(), c.separador) << c.legenda;
  }
}

TEST(Bandeja, EscolherItemCinzaOuSeparadorNaoExecutaNada) {
  TMenuPopup menu(nullptr);
  int cliques = 0;
  TItemMenu& item = menu.FAdicionaItem("mi", "&Item", -1, [&] { ++cliques; });
  // The separator gets an action of its own, so that the count would show it if choosing the line
  // ran it.
  TItemMenu& separador = menu.FAdicionaItem("N1", "-", -1, [&] { ++cliques; });
  menu.PEscolhe(item);
  EXPECT_EQ(cliques, 1);
  item.SetHabilitado(false);
  menu.PEscolhe(item);
  menu.PEscolhe(separador);
  EXPECT_EQ(cliques, 1);
  EXPECT_EQ(menu.FItem("N1"), &separador);
  EXPECT_EQ(menu.FItem("miNada"), nullptr);
}

TEST(Bandeja, ListaDeImagensGuardaTamanhoEOrdem) {
  TListaImagens imagens(16, 16);
  EXPECT_EQ(imagens.FAdiciona("R0"), 0);
  EXPECT_EQ(imagens.FAdiciona("R1"), 1);
  EXPECT_EQ(imagens.Quantidade(), 2);
  EXPECT_EQ(imagens.Recurso(1), "R1");
  EXPECT_EQ(imagens.Largura(), 16);
  EXPECT_EQ(imagens.Altura(), 16);
  // Valid indexes run from 0 to Quantidade() - 1; with two images, 2 is the first one past the
  // end.
  EXPECT_ANY_THROW(imagens.Recurso(2));
  EXPECT_ANY_THROW(imagens.Recurso(-1));
}

TEST(BandejaThreads, SinalDeOutraThreadAbreOMenuEEscolheOItemNaThreadDoLaco) {
  Bandeja b;
  b.icone->SetVisivel(true);
  // Delivered from another thread, as the signal-waiting thread does: it
  // only posts, nothing runs until the loop takes the message.
  std::thread([] { PEntregaSinal(1); }).join();
  EXPECT_TRUE(b.eventos.empty());
  // Opening the menu and running the item are the work of a single message.
  EXPECT_EQ(b.laco.ProcessaPendentes(), 1);
  EXPECT_EQ(b.eventos, (std::vector<std::string>{"Abre", "Ativo"}));
}

TEST(Bandeja, SinalDeItemCinzaSoAbreOMenu) {
  Bandeja b;
  b.icone->SetVisivel(true);
  PEntregaSinal(2);
  b.laco.ProcessaPendentes();
  EXPECT_EQ(b.eventos, (std::vector<std::string>{"Abre"}));
}

TEST(Bandeja, OMenuAbertoDecideSeOItemEstaHabilitado) {
  Bandeja b;
  b.icone->SetVisivel(true);
  // Replaces the fixture's handler, hence the "Abre" recorded again here. The item is still grey
  // when the signal arrives and is enabled only as the menu opens; that it runs shows the state is
  // tested after the handler.
  b.menu.SetAoAbrir([&] {
    b.eventos.push_back("Abre");
    b.cinza.SetHabilitado(true);
  });
  PEntregaSinal(2);
  b.laco.ProcessaPendentes();
  EXPECT_EQ(b.eventos, (std::vector<std::string>{"Abre", "Cinza"}));
}

TEST(Bandeja, IconeInvisivelNaoRecebeSinais) {
  Bandeja b;
  EXPECT_FALSE(b.icone->Visivel());
  PEntregaSinal(1);
  b.laco.ProcessaPendentes();
  EXPECT_TRUE(b.eventos.empty());
}

TEST(Bandeja, IconeDestruidoNaoRecebeSinaisNemOsJaPostados) {
  Bandeja b;
  b.icone->SetVisivel(true);
  PEntregaSinal(1);  // posted before the icon goes
  b.icone.reset();
  PEntregaSinal(1);  // the receiver was dropped
  b.laco.ProcessaPendentes();
  EXPECT_TRUE(b.eventos.empty());
}

TEST(Bandeja, EstadoDoIcone) {
  Bandeja b;
  EXPECT_EQ(b.icone->IndiceImagem(), 0);
  b.icone->SetIndiceImagem(1);
  b.icone->SetDica("Dica");
  b.icone->SetAbreComBotaoEsquerdo(true);
  EXPECT_EQ(b.icone->IndiceImagem(), 1);
  EXPECT_EQ(b.icone->Dica(), "Dica");
  EXPECT_TRUE(b.icone->AbreComBotaoEsquerdo());
}

namespace {
// A loop with a menu of two enabled items, each choice recorded; signal 1
// chooses "Um", signal 2 "Dois".
struct BandejaDeDois {
  TLacoMensagens laco;
  TListaImagens imagens{16, 16};
  TMenuPopup menu{&imagens};
  // Guards escolhas when the loop runs on a thread of its own and the test reads the list
  // meanwhile.
  std::mutex trava;
  std::vector<std::string> escolhas;
  std::function<void(const std::string&)> durante;  // runs inside each choice
  TItemMenu& um = menu.FAdicionaItem("miUm", "&Um", -1, [this] { PEscolheu("Um"); });
  TItemMenu& dois = menu.FAdicionaItem("miDois", "&Dois", -1, [this] { PEscolheu("Dois"); });
  TIconeBandeja icone{imagens, menu};

  BandejaDeDois() {
    icone.PAssociaSinal(1, um);
    icone.PAssociaSinal(2, dois);
    icone.SetVisivel(true);
  }
  void PEscolheu(const std::string& nome) {
    {
      std::lock_guard<std::mutex> t(trava);
      escolhas.push_back(nome);
    }
    // Called with the lock released: a hook that called Escolhas would otherwise lock the mutex
    // twice, and a slow one would hold up readers.
    if (durante) durante(nome);
  }
  std::vector<std::string> Escolhas() {
    std::lock_guard<std::mutex> t(trava);
    return escolhas;
  }
};

const std::vector<std::string> Nenhuma;
}  // namespace

TEST(Bandeja, SinaisQueEsperamSeJuntamNoUltimoPedidoDeCadaItem) {
  struct Caso {
    std::vector<int> sinais;
    std::vector<std::string> escolhas;
  };
  // Each item runs once, placed by its last request. In {2, 1, 2} the second 2 moves "Dois" behind
  // "Um"; in {1, 2, 1, 2, 1} the last 2 is fourth and the last 1 fifth, which gives "Dois", "Um".
  const std::vector<Caso> casos{
      {{1}, {"Um"}},
      {{1, 1, 1}, {"Um"}},
      {{1, 2}, {"Um", "Dois"}},
      {{2, 1, 2}, {"Um", "Dois"}},
      {{1, 2, 1, 2, 1}, {"Dois", "Um"}},
  };
  for (const Caso& c : casos) {
    BandejaDeDois b;
    for (int s : c.sinais) PEntregaSinal(s);
    EXPECT_EQ(b.escolhas, Nenhuma) << "nothing runs before the loop takes the message";
    // One message per choice carried out, however many signals came.
    EXPECT_EQ(b.laco.ProcessaPendentes(), static_cast<int>(c.escolhas.size()));
    EXPECT_EQ(b.escolhas, c.escolhas) << ::testing::PrintToString(c.sinais);
  }
}

TEST(Bandeja, SinaisDuranteUmaEscolhaEsperamPorElaEJuntam) {
  BandejaDeDois b;
  b.durante = [&](const std::string& nome) {
    // Only the first "Um" sends signals; without this the second would send ten more, and so on
    // without end. The choice is recorded before the hook runs, so the size is 1 the first time.
    // The last signal 1 goes out at i = 8 and the last 2 at i = 9, hence "Um" before "Dois".
    if (nome != "Um" || b.escolhas.size() > 1) return;
    for (int i = 0; i < 10; ++i) PEntregaSinal(i % 2 == 0 ? 1 : 2);
  };
  PEntregaSinal(1);
  b.laco.ProcessaPendentes();
  // The first, then the two that waited, in the order last asked for.
  EXPECT_EQ(b.escolhas, (std::vector<std::string>{"Um", "Um", "Dois"}));
}

TEST(Bandeja, LacoTerminadoDescartaAsEscolhasQueEsperam) {
  BandejaDeDois b;
  // "Dois" was asked for first and runs first. While it runs, "Um" is already waiting and is asked
  // for once more, and then the loop is ended.
  b.durante = [&](const std::string&) {
    PEntregaSinal(1);
    b.laco.Termina();
  };
  PEntregaSinal(2);
  PEntregaSinal(1);
  b.laco.ProcessaPendentes();
  // The choice under way ends; neither the one that waited nor the one asked
  // for during it is carried out.
  EXPECT_EQ(b.escolhas, (std::vector<std::string>{"Dois"}));
  // A signal that comes after the loop has ended is not carried out either.
  PEntregaSinal(2);
  b.laco.ProcessaPendentes();
  EXPECT_EQ(b.escolhas, (std::vector<std::string>{"Dois"}));
}

TEST(BandejaThreads, RajadaDeOutraThreadDeixaNoMaximoUmaEscolhaDeCadaEsperando) {
  BandejaDeDois b;
  std::atomic<bool> enviando{true};
  std::atomic<int> depoisDaRajada{0};
  b.durante = [&](const std::string&) {
    if (!enviando) ++depoisDaRajada;
    // A slow command: signals pile up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::thread laco([&] { b.laco.Executa(); });
  constexpr int Rajada = 1000;
  // The last round has i = 999, which is odd, so signal 1 and with it "Um" comes last.
  for (int i = 0; i < Rajada; ++i) PEntregaSinal(i % 2 == 0 ? 2 : 1);
  enviando = false;
  // Until no choice ran between two marks posted one after the other: then
  // no choice message is left in the loop.
  auto fMarca = [&] {
    // The promise is local and captured by reference; waiting for its value keeps it alive until
    // the loop has run the mark. The value is the number of choices made by then.
    std::promise<size_t> vistas;
    b.laco.Posta([&] { vistas.set_value(b.Escolhas().size()); });
    return vistas.get_future().get();
  };
  for (size_t antes = fMarca(), agora; (agora = fMarca()) != antes;) antes = agora;
  b.laco.Termina();
  laco.join();
  std::vector<std::string> escolhas = b.Escolhas();
  ASSERT_FALSE(escolhas.empty());
  // At most one choice that was under way but had not yet tested the flag, plus one waiting for
  // each of the two items.
  EXPECT_LE(depoisDaRajada.load(), 3);
  EXPECT_EQ(escolhas.back(), "Um") << "the last signal's item runs last";
}
