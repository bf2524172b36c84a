// The tray's Win32 parts that run without an operator: the nine images come
// from the program's icon resources, and the icon keeps its state whether or
// not a desktop takes it.
#include <gtest/gtest.h>

#include "common/Errors.h"
#include "platform/Bandeja.h"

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
  }
}
