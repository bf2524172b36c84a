// The gate of the maintenance port: reading a Basic Authorization header
// and comparing credentials.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/Log.h"
#include "service/AcessoManutencao.h"
#include "service/ServidorHTTP.h"
#include "tests/support/DiretorioTemporario.h"

TEST(AcessoManutencao, LeCabecalhoBasic) {
  struct Caso {
    std::string cabecalho;
    std::optional<std::pair<std::string, std::string>> esperado;
  };
  // The scheme name matches in any case, and extra blanks around the encoded text are skipped. The
  // refused rows without a note have a character outside the base64 alphabet, another scheme, no
  // blank after the scheme, or nothing to decode.
  const Caso casos[] = {
      {"Basic b3BlcmFkb3I6c2VjcmV0bw==", std::pair<std::string, std::string>{"operador", "secreto"}},
      {"basic b3BlcmFkb3I6c2VjcmV0bw==", std::pair<std::string, std::string>{"operador", "secreto"}},
      {"BASIC   b3BlcmFkb3I6c2VjcmV0bw==  ", std::pair<std::string, std::string>{"operador", "secreto"}},
      // "a:b:c": the user ends at the first ':'.
      {"Basic YTpiOmM=", std::pair<std::string, std::string>{"a", "b:c"}},
      // ":" alone: both empty.
      {"Basic Og==", std::pair<std::string, std::string>{"", ""}},
      {"Basic b3BlcmFkb3I=", std::nullopt},           // no ':'
      {"Basic b3BlcmFkb3I6c2VjcmV0bw", std::nullopt},  // padding missing
      {"Basic b3Blc!FkB3I6c2VjcmV0bw==", std::nullopt},
      {"Bearer b3BlcmFkb3I6c2VjcmV0bw==", std::nullopt},
      {"Basicb3BlcmFkb3I6c2VjcmV0bw==", std::nullopt},
      {"Basic", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cabecalho);
    const std::optional<TCredencialManutencao> lida = FCredencialBasic(c.cabecalho);
    // Past this check both sides are present or both are absent, so the code below never reads an
    // empty optional.
    ASSERT_EQ(lida.has_value(), c.esperado.has_value());
    if (!lida) continue;
    EXPECT_EQ(lida->Usuario, c.esperado->first);
    EXPECT_EQ(lida->Senha, c.esperado->second);
  }
}

TEST(AcessoManutencao, ComparacaoSoAceitaOTextoIgual) {
  EXPECT_TRUE(FIguaisTempoConstante("secreto", "secreto"));
  EXPECT_TRUE(FIguaisTempoConstante("", ""));
  // Prefixes and longer texts catch a comparison that stops at the shorter length;
  // "secretosecreto" catches one that starts over at the end of the expected text.
  for (const char* outro : {"", "s", "secret", "secretos", "Secreto", "secretosecreto"})
    EXPECT_FALSE(FIguaisTempoConstante(outro, "secreto")) << outro;
  EXPECT_FALSE(FIguaisTempoConstante("x", ""));
}

TEST(AcessoManutencao, PedeCredenciaisSoQuandoConfiguradas) {
  TDiretorioTemporario dir;
  PDestroiLog();
  PConfiguraLog("AcessoManutencaoTest", dir.Caminho());
  // An empty pair of credentials turns the gate off; it does not mean that an empty user and
  // password are asked for.
  const TAcessoManutencao desligado({});
  const TAcessoManutencao ligado({"operador", "secreto"});
  auto fPedido = [](const std::string& autorizacao) { return TRequisicaoHTTP{"10.0.0.1", {}, "/", autorizacao}; };
  EXPECT_FALSE(desligado.Ativo());
  // An empty challenge means the request may pass; any other result is the text of the challenge
  // to send back.
  EXPECT_EQ(desligado.FDesafio(fPedido("")), "");
  EXPECT_EQ(desligado.FDesafio(fPedido("Basic Og==")), "");
  EXPECT_TRUE(ligado.Ativo());
  EXPECT_EQ(ligado.FDesafio(fPedido("Basic b3BlcmFkb3I6c2VjcmV0bw==")), "");
  // A missing header, a wrong pair and a text that cannot be read as a pair get the same
  // challenge, so the answer does not tell them apart.
  for (const char* recusado : {"", "Basic Og==", "Basic b3BlcmFkb3I6c2VjcmV0", "Basic b3BlcmFkb3I="})
    EXPECT_EQ(ligado.FDesafio(fPedido(recusado)), "Basic realm=\"Sentrova\"") << recusado;
  // Ends the log before dir, which holds its file, goes out of scope.
  PDestroiLog();
}
