/*
 * Builds Services Manager answers byte by byte and checks how they are parsed into
 * TInformacoesServidor, then checks what TConexaoServicos sends and what it refuses, with no
 * server needed. The two append helpers write one item each, and FRespostaBancos combines them
 * into a complete group for request 50, which the tests use whole, joined to version items, or
 * damaged at a chosen index. Parsing failures must surface as EErroAnalise, refused credentials as
 * EErroFirebird and refused timeouts as EErroConversao. No test leaves state for another, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "platform/Biblioteca.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length goes ahead of the text in two bytes, low byte first: 300 bytes give 0x2c, 0x01. Only
// sixteen bits are written, so the text must stay under 65536 bytes for the length to match it.
void PAcrescentaTexto(Bytes& b, uint8_t item, const std::string& texto) {
  b.push_back(item);
  b.push_back(static_cast<uint8_t>(texto.size() & 0xff));
  b.push_back(static_cast<uint8_t>(texto.size() >> 8));
  b.insert(b.end(), texto.begin(), texto.end());
}

// Numbers carry no length; four bytes follow the item, lowest first, so 70000 (0x11170) becomes
// 0x70, 0x11, 0x01, 0x00.
void PAcrescentaInteiro(Bytes& b, uint8_t item, uint32_t valor) {
  b.push_back(item);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(valor >> (8 * i)));
}

// The answer to request 50 as Firebird 3.0.11 sends it, in a zero-filled
// buffer as the connection hands it over.
Bytes FRespostaBancos(uint32_t conexoes, const std::vector<std::string>& bancos) {
  // Offsets are fixed up to the first name, and the tests that damage an answer rely on them: 50
  // at 0, item 5 at 1 with its value at 2 to 5, item 6 at 6 with its value at 7 to 10. With no
  // databases, 127 falls at 11 and the closing 1 at 12.
  Bytes b{50};
  PAcrescentaInteiro(b, 5, conexoes);
  PAcrescentaInteiro(b, 6, static_cast<uint32_t>(bancos.size()));
  for (const std::string& banco : bancos) PAcrescentaTexto(b, 106, banco);
  b.push_back(127);
  b.push_back(1);
  b.resize(b.size() + 64, 0);
  return b;
}

}  // namespace

TEST(RespostaServico, LeAsConexoesEOsBancosNaOrdemDaResposta) {
  std::string longo(300, 'x');  // a name longer than 255 bytes needs both length bytes
  // 70000 does not fit in sixteen bits: a parser that read only two bytes of the number would
  // report 4464.
  Bytes b = FRespostaBancos(70000, {"/dados/a.fdb", "/dados/b.fdb", longo});
  TInformacoesServidor info;
  PAnalisaRespostaBancos(b.data(), b.size(), info);
  EXPECT_EQ(info.NumConexoes, 70000);
  EXPECT_EQ(info.NumBancos, 3);
  EXPECT_EQ(info.Bancos, (std::vector<std::string>{"/dados/a.fdb", "/dados/b.fdb", longo}));
}

TEST(RespostaServico, LeVersaoEmQualquerOrdem) {
  // The bytes Firebird 3.0.11 sends for 54, 55, 56, then the same items reordered.
  const std::string versao = "LI-V3.0.11.33637 Firebird 3.0";
  const std::string impl = "Firebird/Linux/AMD/Intel/x64";
  Bytes real;
  PAcrescentaInteiro(real, 54, 2);
  PAcrescentaTexto(real, 55, versao);
  PAcrescentaTexto(real, 56, impl);
  real.push_back(1);
  Bytes invertida;
  PAcrescentaTexto(invertida, 56, impl);
  PAcrescentaTexto(invertida, 55, versao);
  PAcrescentaInteiro(invertida, 54, 2);
  for (const Bytes& b : {real, invertida}) {
    // A fresh result for each order, so values left by the first parse cannot hide a miss in the
    // second.
    TInformacoesServidor info;
    PAnalisaRespostaVersao(b.data(), b.size(), info);
    EXPECT_EQ(info.VersaoServico, 2);
    EXPECT_EQ(info.VersaoServidor, versao);
    EXPECT_EQ(info.Implementacao, impl);
  }
}

TEST(RespostaServico, ByteInesperadoOndeUmItemEEsperadoLevantaErroAnalise) {
  struct Caso {
    const char* nome;
    Bytes resposta;
    bool versao;  // parsed as the answer to 54, 55, 56
  };
  // Both counts and the name are whole, so the missing 127 is the only thing wrong.
  Bytes semFimDeGrupo{50, 5, 1, 0, 0, 0, 6, 1, 0, 0, 0};
  PAcrescentaTexto(semFimDeGrupo, 106, "/a.fdb");  // the buffer ends before 127
  // The name claims 10 bytes while 2 remain; a parser that believed the length would read past the
  // buffer.
  Bytes nomeCortado{50, 106, 10, 0, 'a', 'b'};
  Bytes itemDesconhecido = FRespostaBancos(1, {"/a.fdb"});
  itemDesconhecido[6] = 7;  // where 6 (number of databases) is
  Bytes lixoAposGrupo = FRespostaBancos(0, {});
  lixoAposGrupo[12] = 99;  // where isc_info_end follows 127
  // Item 54 is valid and comes first, so the error has to come from the second item.
  Bytes versaoErrada;
  PAcrescentaInteiro(versaoErrada, 54, 2);
  PAcrescentaTexto(versaoErrada, 57, "x");
  Bytes versaoCortada{55, 20, 0, 'L', 'I'};
  const Caso casos[] = {
      {"outro pedido no lugar de 50", Bytes{54, 2, 0, 0, 0, 1}, false},
      {"resposta truncada", Bytes{2, 1}, false},
      {"item desconhecido", itemDesconhecido, false},
      {"sem 127 antes do fim", semFimDeGrupo, false},
      {"nome maior que a resposta", nomeCortado, false},
      {"byte estranho apos 127", lixoAposGrupo, false},
      {"item desconhecido na versao", versaoErrada, true},
      {"texto maior que a resposta", versaoCortada, true},
      {"resposta vazia", Bytes{}, false},
  };
  for (const Caso& c : casos) {
    TInformacoesServidor info;
    // The two parsers expect different items, so each case says which one gets its bytes.
    auto analisa = [&] {
      if (c.versao)
        PAnalisaRespostaVersao(c.resposta.data(), c.resposta.size(), info);
      else
        PAnalisaRespostaBancos(c.resposta.data(), c.resposta.size(), info);
    };
    EXPECT_THROW(analisa(), EErroAnalise) << c.nome;
  }
}

TEST(RespostaServico, ErroAnaliseDizOItemEAPosicao) {
  // Positions count from 0 at the leading 50: item 5 is at 1, its value fills 2 to 5, and the
  // unknown 9 stands at 6.
  Bytes b{50, 5, 1, 0, 0, 0, 9};
  TInformacoesServidor info;
  try {
    PAnalisaRespostaBancos(b.data(), b.size(), info);
    FAIL() << "no error";
  } catch (const EErroAnalise& e) {
    EXPECT_STREQ(e.ClassName(), "EErroAnalise");
    EXPECT_NE(e.Mensagem().find("item 9"), std::string::npos) << e.Mensagem();
    EXPECT_NE(e.Mensagem().find("posição 6"), std::string::npos) << e.Mensagem();
  }
}

TEST(ConexaoServicos, CriadaDesconectadaEDesconectaSemEfeito) {
  TConexaoServicos conexao;
  EXPECT_FALSE(conexao.Conectado());
  EXPECT_NO_THROW(conexao.Desconecta());
  EXPECT_FALSE(conexao.Conectado());
}

// A credential over 255 bytes cannot go in the attach's parameters: refused
// by PValidaCredencial, and by Conecta before any traffic, as a failure of
// this side.
TEST(ConexaoServicos, CredencialMaiorQue255BytesEFalhaLocalSemTentarAAnexacao) {
  struct Caso {
    std::string usuario, senha, mensagem;
  };
  // Only one credential is too long in each case, so each message proves its own check. 256 is the
  // smallest length refused.
  const Caso casos[] = {
      {"SYSDBA", std::string(256, 's'), "Senha longa demais para o Services Manager (256 bytes; no máximo 255)"},
      {std::string(300, 'u'), "x", "Nome de usuário longo demais para o Services Manager (300 bytes; no máximo 255)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.mensagem);
    // Shared by both routes to the refusal, so the direct check and Conecta must agree on message
    // and flags.
    auto confere = [&c](const EErroFirebird& e) {
      EXPECT_EQ(e.Mensagem(), c.mensagem);
      EXPECT_TRUE(e.FalhaLocal());
      EXPECT_FALSE(e.SemResposta());
      EXPECT_TRUE(e.Codigos().empty()) << "the client library was called";
    };
    try {
      TConexaoServicos::PValidaCredencial(c.usuario, c.senha);
      // Records the failure and goes on, where FAIL would leave the test before Conecta and the
      // next case are tried.
      ADD_FAILURE() << "accepted";
    } catch (const EErroFirebird& e) {
      confere(e);
    }
    TConexaoServicos conexao;
    conexao.SetServidor("localhost/1");
    conexao.SetUsuario(c.usuario);
    conexao.SetSenha(c.senha);
    try {
      conexao.Conecta();
      ADD_FAILURE() << "no error";
    } catch (const EErroFirebird& e) {
      confere(e);
    }
    EXPECT_FALSE(conexao.Conectado());
  }
  // The limit is inclusive and counts bytes, so 255 of each passes. Accented text and empty
  // credentials are accepted too.
  for (const auto& [usuario, senha] : std::vector<std::pair<std::string, std::string>>{
           {std::string(255, 'u'), std::string(255, 's')}, {"SYSDBA", "s\xc3\xaanha\xe2\x82\xac\xc3\xbc"}, {"", ""}})
    EXPECT_NO_THROW(TConexaoServicos::PValidaCredencial(usuario, senha)) << usuario.size() << " " << senha.size();
}

// Expected bytes are joined from three pieces in the order sent: credentials, the UTF-8 mark if
// the client uses it, then the timeout. A credential is its tag, one length byte and its text; an
// empty one is left out with its tag, so with neither set only 2, 2 comes first.
TEST(ConexaoServicos, ParametrosDaAnexacaoLevamOPrazoDeConexao) {
  // Where the credentials are UTF-8, the mark that says so comes before the
  // connect timeout.
  const Bytes utf8 = FCredenciaisClienteFirebirdEmUtf8() ? Bytes{118, 0} : Bytes{};
  auto junta = [](Bytes a, const Bytes& b, const Bytes& c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  struct Caso {
    const char* nome;
    std::string usuario, senha;
    std::chrono::seconds prazo;  // zero: the default
    Bytes credencial, prazoConexao;
  };
  // The timeout is 57, the length 4 and the seconds, lowest byte first: 300 is 0x012c, hence 0x2c,
  // 0x01, 0, 0. The four bytes of 0x01020304 all differ, so any swap would show.
  const Caso casos[] = {
      {"padrao", "SYSDBA", "pw", std::chrono::seconds(0),
       {2, 2, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, 2, 'p', 'w'}, {57, 4, 3, 0, 0, 0}},
      {"prazo de dois bytes", "SYSDBA", "pw", std::chrono::seconds(300),
       {2, 2, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, 2, 'p', 'w'}, {57, 4, 0x2c, 0x01, 0, 0}},
      {"prazo de quatro bytes", "", "", std::chrono::seconds(0x01020304), {2, 2}, {57, 4, 4, 3, 2, 1}},
      {"sem senha", "u", "", std::chrono::seconds(1), {2, 2, 28, 1, 'u'}, {57, 4, 1, 0, 0, 0}},
      {"senha com acentos, como está", "u", "\xc3\xaa\xe2\x82\xac", std::chrono::seconds(1),
       {2, 2, 28, 1, 'u', 29, 5, 0xc3, 0xaa, 0xe2, 0x82, 0xac}, {57, 4, 1, 0, 0, 0}},
  };
  for (const Caso& c : casos) {
    TConexaoServicos conexao;
    // Checked before any setter runs, because the case with a zero timeout relies on this default.
    EXPECT_EQ(conexao.Prazo(), std::chrono::seconds(3));
    conexao.SetUsuario(c.usuario);
    conexao.SetSenha(c.senha);
    if (c.prazo.count() != 0) conexao.SetPrazo(c.prazo);
    EXPECT_EQ(conexao.FMontaParametros(), junta(c.credencial, utf8, c.prazoConexao)) << c.nome;
    // The refused-login allowance changes how long the call may take, not
    // what it sends.
    conexao.SetFolgaRecusa(true);
    EXPECT_EQ(conexao.FMontaParametros(), junta(c.credencial, utf8, c.prazoConexao)) << c.nome;
  }
}

// Only decimal digits are accepted, leading zeros included, for values from 1 to 2147483647, the
// largest signed 32-bit integer. One more is refused, not wrapped into a negative timeout. Spaces
// are not trimmed.
TEST(ConexaoServicos, PrazoComoAConfiguracaoOEscreve) {
  const std::pair<const char*, int> validos[] = {{"3", 3}, {"1", 1}, {"60", 60}, {"007", 7}, {"2147483647", 2147483647}};
  for (const auto& [texto, segundos] : validos) EXPECT_EQ(FConvertePrazo(texto), std::chrono::seconds(segundos)) << texto;
  for (const char* texto : {"", "abc", "0", "00", "-1", "+3", "3 ", " 3", "1.5", "3s", "2147483648", "99999999999"}) {
    try {
      FConvertePrazo(texto);
      ADD_FAILURE() << "'" << texto << "' accepted";
    } catch (const EErroConversao& e) {
      EXPECT_EQ(e.Mensagem(),
                "'" + std::string(texto) + "' não é um prazo válido (um número inteiro positivo de segundos)");
    }
  }
}

TEST(RespostaServico, UmaConsultaLeVersaoEBancosJuntos) {
  const std::string versao = "LI-V3.0.11.33637 Firebird 3.0";
  Bytes b;
  PAcrescentaInteiro(b, 54, 2);
  PAcrescentaTexto(b, 55, versao);
  PAcrescentaTexto(b, 56, "Firebird/Linux/AMD/Intel/x64");
  // The version items run straight into 50's group, with no closing 1 between them.
  Bytes bancos = FRespostaBancos(4, {"/dados/a.fdb", "/dados/b.fdb"});
  b.insert(b.end(), bancos.begin(), bancos.end());  // 50's group, then 1 and the zero fill
  TInformacoesServidor info;
  PAnalisaRespostaInformacoes(b.data(), b.size(), info);
  EXPECT_EQ(info.VersaoServidor, versao);
  EXPECT_EQ(info.VersaoServico, 2);
  EXPECT_EQ(info.NumConexoes, 4);
  EXPECT_EQ(info.NumBancos, 2);
  EXPECT_EQ(info.Bancos, (std::vector<std::string>{"/dados/a.fdb", "/dados/b.fdb"}));

  // Without 50's group, or with a byte that is no item, the answer is refused.
  Bytes semBancos;
  PAcrescentaTexto(semBancos, 55, versao);
  semBancos.push_back(1);
  Bytes estranho = b;
  // Replaces the leading 54, so parsing must fail on the first byte although the rest is valid.
  estranho[0] = 99;
  for (const Bytes& errada : {semBancos, estranho}) {
    TInformacoesServidor outra;
    EXPECT_THROW(PAnalisaRespostaInformacoes(errada.data(), errada.size(), outra), EErroAnalise);
  }
}
