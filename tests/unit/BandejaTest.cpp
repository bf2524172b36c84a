#include <gtest/gtest.h>

#include <memory>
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
  TLacoMensagens laco;
  TListaImagens imagens{16, 16};
  TMenuPopup menu{&imagens};
  std::vector<std::string> eventos;
  TItemMenu& ativo = menu.FAdicionaItem("miAtivo", "&Ativo", 0, [this] { eventos.push_back("Ativo"); });
  TItemMenu& cinza = menu.FAdicionaItem("miCinza", "&Cinza", 1, [this] { eventos.push_back("Cinza"); });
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
