#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "tests/support/DiretorioTemporario.h"

namespace {

const char* const kAusente = "<padrao>";

struct CasoLeitura {
  const char* nome;
  std::string texto;
  const char* secao;
  const char* chave;
  const char* esperado;  // kAusente: the default comes back
};

void PrintTo(const CasoLeitura& c, std::ostream* os) { *os << c.nome; }

class IniLeitura : public testing::TestWithParam<CasoLeitura> {};

TEST_P(IniLeitura, LeOValorEsperado) {
  const CasoLeitura& c = GetParam();
  TIniMemoria ini(c.texto);
  EXPECT_EQ(ini.LeString(c.secao, c.chave, kAusente), c.esperado);
}

const CasoLeitura kCasosLeitura[] = {
    // Lines are stripped of blanks and control characters; blank and ';' lines are skipped.
    {"LinhaComBrancosEControles", " \t[A]\x01\r\n\x7f  K=v \t\x02\r\n", "A", "K", "v"},
    {"ComentarioIgnorado", "[A]\n;K=comentario\n  ; K=outro\nK=v\n", "A", "K", "v"},
    {"ComentarioSoNoInicio", "[A]\nK=v;nao e comentario\n", "A", "K", "v;nao e comentario"},
    {"SoComentarioDaOPadrao", "[A]\n;K=v\n", "A", "K", kAusente},
    {"FinaisDeLinhaCR", "[A]\rK=1\r[B]\rK=2\r", "B", "K", "2"},
    {"FinaisDeLinhaCRLF", "[A]\r\nK=1\r\n\r\n[B]\r\nK=2", "B", "K", "2"},
    {"UltimaLinhaSemFinal", "[A]\nK=fim", "A", "K", "fim"},
    // "[name]" opens a section; the name is stripped of blanks.
    {"NomeDeSecaoAparado", "[  Nome Composto \t]\nK=v\n", "Nome Composto", "K", "v"},
    {"SecaoSemFechoNaoAbre", "[A]\nK=1\n[B\nK=2\n", "A", "K", "2"},
    {"SecaoComTextoAposFechoNaoAbre", "[A]\n[B] ; x\nK=2\n", "A", "K", "2"},
    {"SecaoVazia", "[]\nK=v\n", "", "K", "v"},
    {"ColchetesDentroDoNome", "[a]b]\nK=v\n", "a]b", "K", "v"},
    // Entries: key before the first '=', value after it, both stripped; quotes stay.
    {"ValorComIgual", "[A]\nK = a=b = c \n", "A", "K", "a=b = c"},
    {"ChaveAparada", "[A]\n \t Chave Longa \t = v\n", "A", "Chave Longa", "v"},
    {"AspasFazemParteDoValor", "[A]\nK=\" v \"\n", "A", "K", "\" v \""},
    {"AspasSimples", "[A]\nK='x'\n", "A", "K", "'x'"},
    {"LinhaSemIgualIgnorada", "[A]\nK\nK2=v\n", "A", "K", kAusente},
    {"EntradaAntesDaPrimeiraSecaoIgnorada", "K=v\n[A]\n", "A", "K", kAusente},
    {"BytesAltosIntactos", "[A]\nK=\xe7\xe3o\xa0\n", "A", "K", "\xe7\xe3o\xa0"},
    // Names and keys compare without regard to case.
    {"SecaoSemCaixa", "[Config]\nK=v\n", "CONFIG", "K", "v"},
    {"ChaveSemCaixa", "[A]\nAutoRecover=0\n", "A", "AUTORECOVER", "0"},
    // Repeated sections: lookups read the last occurrence only; repeated keys give the last value.
    {"SecaoRepetidaLeAUltima", "[A]\nK=1\n[B]\n[a]\nK=2\n", "A", "K", "2"},
    {"SecaoRepetidaNaoJuntaChaves", "[A]\nX=1\n[A]\nK=2\n", "A", "X", kAusente},
    {"ChaveRepetidaDaOUltimoValor", "[A]\nK=1\nk=2\nK=3\n", "A", "K", "3"},
    // A missing key or section gives the default; a present empty key gives "".
    {"ChaveAusente", "[A]\nK=v\n", "A", "X", kAusente},
    {"SecaoAusente", "[A]\nK=v\n", "B", "K", kAusente},
    {"ChaveVaziaNaoDaOPadrao", "[A]\nK=\n", "A", "K", ""},
    {"ChaveSoComBrancosDaVazio", "[A]\nK=   \n", "A", "K", ""},
    {"TextoVazio", "", "A", "K", kAusente},
    // A UTF-8 byte-order mark at the start is no part of the first line; anywhere else it stays.
    {"MarcaDeOrdemNoInicioIgnorada", "\xEF\xBB\xBF[LOG]\r\nAtivo=N\r\n", "LOG", "Ativo", "N"},
    {"MarcaDeOrdemAntesDeChave", "[A]\n\xEF\xBB\xBFK=v\n", "A", "\xEF\xBB\xBFK", "v"},
    {"SoAMarcaDeOrdem", "\xEF\xBB\xBF", "A", "K", kAusente},
};

INSTANTIATE_TEST_SUITE_P(Regras, IniLeitura, testing::ValuesIn(kCasosLeitura),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(IniFile, MarcaDeOrdemNoInicioNaoEscondeAPrimeiraSecao) {
  TDiretorioTemporario dir;
  dir.Escreve("Sentrova.ini", "\xEF\xBB\xBF[FB_A]\r\nPORT=3051\r\n[CONFIG]\r\nMANTAINANCEPORT=1\r\n");
  TIniMemoria ini = TIniMemoria::FCarrega(dir / "Sentrova.ini");
  EXPECT_EQ(ini.Secoes(), (std::vector<std::string>{"FB_A", "CONFIG"}));
  EXPECT_EQ(ini.LeString("FB_A", "PORT", ""), "3051");
}

TEST(IniFile, SecoesListadasNaOrdemUmaVezPorOcorrencia) {
  TIniMemoria ini("x=1\n[B]\n[ a ]\nk=v\n[b]\n;[C]\n[c\n[]\n");
  EXPECT_EQ(ini.Secoes(), (std::vector<std::string>{"B", "a", "b", ""}));
}

// The keys of each occurrence as written, a repeated key once per line;
// lines without '=' and comments are no keys.
TEST(IniFile, ChavesDeCadaOcorrenciaNaOrdem) {
  TIniMemoria ini("k0=1\n[A]\n Port = 1\nsem igual\n;X=1\nport=2\n=v\n[a]\nK=\n[B]\n");
  using V = std::vector<std::string>;
  EXPECT_EQ(ini.Chaves(0), (V{"Port", "port", ""}));
  EXPECT_EQ(ini.Chaves(1), (V{"K"}));
  EXPECT_EQ(ini.Chaves(2), V{});
  EXPECT_EQ(ini.Chaves(3), V{});
}

TEST(IniFile, ArquivoAusenteLeComoSemSecoes) {
  TDiretorioTemporario dir;
  for (const std::string& caminho : {dir / "nao-existe.ini", dir / "sem-dir/x.ini"}) {
    TIniMemoria ini = TIniMemoria::FCarrega(caminho);
    EXPECT_TRUE(ini.Secoes().empty()) << caminho;
    EXPECT_EQ(ini.LeString("A", "K", "d"), "d");
  }
}

TEST(IniFile, CarregaArquivoInteiro) {
  TDiretorioTemporario dir;
  std::string texto = "[A]\r\nK=1\r\n";
  for (int i = 0; i < 5000; ++i) texto += "[S" + std::to_string(i) + "]\r\nK=" + std::to_string(i) + "\r\n";
  dir.Escreve("grande.ini", texto);
  TIniMemoria ini = TIniMemoria::FCarrega(dir / "grande.ini");
  EXPECT_EQ(ini.Secoes().size(), 5001u);
  EXPECT_EQ(ini.LeString("S4999", "K", ""), "4999");
}

// Unreadable files, made in ways that hold even for root: a directory of that
// name, a link that loops, and a file that opens but fails to read.
TEST(IniFile, ArquivoIlegivelLevantaEErroArquivo) {
  TDiretorioTemporario dir;
  std::filesystem::create_directory(dir / "diretorio.ini");
  std::filesystem::create_symlink(dir / "laco.ini", dir / "laco.ini");
  for (const std::string& caminho :
       {dir / "diretorio.ini", dir / "laco.ini", std::string("/proc/self/mem")}) {
    try {
      TIniMemoria::FCarrega(caminho);
      ADD_FAILURE() << "no error for " << caminho;
    } catch (const EErroArquivo& e) {
      EXPECT_NE(e.Mensagem().find(caminho), std::string::npos) << e.Mensagem();
      EXPECT_STREQ(e.ClassName(), "EErroArquivo");
    }
  }
}

}  // namespace
