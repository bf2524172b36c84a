/*
 * Checks the log from the text it leaves on disk: line layout, the key files that switch it on or
 * off, write failures and recovery, recorded stacks, and writes from several threads. Most tests
 * build a TLog in a temporary directory, write through it, then split the file with FLinhas and
 * look at fixed columns. Creation and destruction write lines of their own, so expected counts
 * include a first line, and a last one where the log was destroyed before reading. The
 * process-wide log follows PConfiguraLog, FLog, PDestroiLog, and a test that creates it must
 * destroy it for the next.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Errors.h"
#include "common/Log.h"
#include "common/Objeto.h"
#include "platform/Pilha.h"
#include "platform/Sistema.h"
#include "platform/TextoSistema.h"
#include "tests/support/DiretorioTemporario.h"

namespace fs = std::filesystem;

namespace {
// The name has 22 characters, so the log pads it with 10 blanks to fill the 32-column origin
// field.
class TRemetente : public TObjeto {
public:
  const char* ClassName() const override { return "TDmGerenciadorFireBird"; }
};

// At 40 characters the name exceeds the 32-column origin field. It is written whole, which pushes
// the message 8 columns to the right.
class TRemetenteLongo : public TObjeto {
public:
  const char* ClassName() const override { return "TRemetenteComNomeDeQuarentaCaracteresXYZ"; }
};

const TRemetente Remetente;

// Splits only at CR LF, so a lone line feed inside a message does not end a line. Text left after
// the last break fails the test but the lines found are still returned; an empty text gives no
// lines.
std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  for (size_t fim; (fim = texto.find("\r\n", inicio)) != std::string::npos; inicio = fim + 2)
    linhas.push_back(texto.substr(inicio, fim - inicio));
  EXPECT_EQ(inicio, texto.size()) << "text after the last line break";
  return linhas;
}

// Gives the calling thread's id as the log writes it, so it has to be called from the thread that
// wrote the line being compared.
std::string FIdThreadHex() {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%08X", FIdThread());
  return texto;
}

// Log files in a directory: any file whose name starts with "Log" and ends
// with ".txt".
std::vector<std::string> FArquivosDeLog(const std::string& diretorio) {
  std::vector<std::string> nomes;
  for (const auto& entrada : fs::directory_iterator(diretorio)) {
    std::string nome = entrada.path().filename().string();
    // The length test comes before the subtraction, which would wrap around for a name shorter
    // than four characters.
    if (nome.rfind("Log", 0) == 0 && nome.size() > 4 && nome.substr(nome.size() - 4) == ".txt")
      nomes.push_back(nome);
  }
  return nomes;
}

// The fields of one line; false when its layout is wrong.
struct TLinha {
  // The thread and level fields have fixed widths of 8 and 6, and the origin keeps its padding
  // blanks. inicioMensagem counts bytes from 0.
  std::string thread, nivel, origem, mensagem;
  size_t inicioMensagem = 0;
};

// Fills the fields only once the whole layout has matched; on false the caller's object is left as
// it was.
bool FAnalisaLinha(const std::string& linha, TLinha& l) {
  // One mark per byte: d is a decimal digit, h an uppercase hexadecimal digit, n any byte, and the
  // rest stands for itself. The date and time with their blanks take 20 bytes, the thread id
  // starts at 20, the level at 29 and the origin at 39. With a 32-byte origin and the two bytes
  // that close it, the message starts at 39 + 32 + 2 = 73, the column used throughout the tests.
  const std::string molde = "dddd-dd-dd dd:dd:dd hhhhhhhh nnnnnn : [";
  if (linha.size() < molde.size()) return false;
  for (size_t i = 0; i < molde.size(); ++i) {
    char c = linha[i];
    bool ok = molde[i] == 'd'   ? (c >= '0' && c <= '9')
              : molde[i] == 'h' ? ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
              : molde[i] == 'n' ? true
                                : c == molde[i];
    if (!ok) return false;
  }
  // The search starts after the opening bracket and takes the first match, so the same two
  // characters inside a message do not move the split.
  size_t fim = linha.find("] ", molde.size());
  if (fim == std::string::npos) return false;
  l.thread = linha.substr(20, 8);
  l.nivel = linha.substr(29, 6);
  l.origem = linha.substr(molde.size(), fim - molde.size());
  l.inicioMensagem = fim + 2;
  l.mensagem = linha.substr(fim + 2);
  return true;
}

int LinhaDoThrow = 0;

// The assignment and the throw must stay on adjacent lines, because __LINE__ + 1 has to name the
// throw. The stack test also expects the throw two lines below the signature, so a line added in
// between breaks it. Without noinline the routine could lose its own frame in the stack.
[[noreturn]] __attribute__((noinline)) void PLancaErroDoTeste() {
  LinhaDoThrow = __LINE__ + 1;
  throw EErro("lançado aqui");
}

// Thrown only in a second thread. Its name must be absent from the first thread's stack, and
// noinline keeps that name recognizable if it did get there.
[[noreturn]] __attribute__((noinline)) void PLancaOutroErro() { throw EErro("lançado em outra thread"); }

// Kept out of line so that it would show under its own name if the stack were taken when logging
// instead of when throwing; the stack test checks that it is absent.
__attribute__((noinline)) void PRegistraErro(TLog& log, const std::exception& e) {
  log.PErroExcecao(&Remetente, e);
}

// The error entry that starts at line `inicio`: its first line and the stack
// lines under it (the empty line that ends it not included).
struct TEntrada {
  std::string primeira;
  std::vector<std::string> pilha;
  bool linhaVaziaNoFim = false;
};

// Collects the lines that begin with 74 blanks, one more than the 73 columns before a message, and
// strips that indent. An entry without a stack gives an empty list. A start past the end raises
// through at(), which fails the test instead of reading out of range.
TEntrada FEntrada(const std::vector<std::string>& linhas, size_t inicio) {
  TEntrada entrada;
  entrada.primeira = linhas.at(inicio);
  size_t i = inicio + 1;
  for (; i < linhas.size() && linhas[i].rfind(std::string(74, ' '), 0) == 0; ++i)
    entrada.pilha.push_back(linhas[i].substr(74));
  // The bound is checked first because the entry may be the last thing in the file. Without a
  // stack, this looks at the line right after the first one.
  entrada.linhaVaziaNoFim = i < linhas.size() && linhas[i].empty();
  return entrada;
}

bool FContem(const std::vector<std::string>& linhas, const std::string& trecho) {
  for (const auto& l : linhas)
    if (l.find(trecho) != std::string::npos) return true;
  return false;
}
}  // namespace

TEST(Log, LinhasTemOLayoutFixo) {
  TDiretorioTemporario dir;
  const TRemetenteLongo longo;
  ASSERT_EQ(std::string(longo.ClassName()).size(), 40u);
  std::string nomeArquivo;
  {
    TLog log("Teste", dir.Caminho());
    nomeArquivo = log.NomeArquivo();
    log.PDebug(&Remetente, "depuração");
    log.PInfo(&Remetente, "informação");
    log.PAlerta(&Remetente, "alerta");
    log.PErro(&Remetente, "erro");
    log.PInfo(nullptr, "sem remetente");
    log.PInfo(&longo, "remetente longo");
    log.PInfo(&Remetente, "duas\nlinhas");
  }
  // The log above is already destroyed here, so the file holds its closing line as well.
  TDataHoraLocal hoje = FDataHoraLocal();
  char data[16];
  std::snprintf(data, sizeof data, "%04d%02d%02d", hoje.ano, hoje.mes, hoje.dia);
  EXPECT_EQ(nomeArquivo, dir / ("LogTeste" + std::string(data) + ".txt"));

  std::string texto = FLeArquivo(nomeArquivo);
  // A line break inside a message is written unchanged.
  ASSERT_NE(texto.find("] duas\nlinhas\r\n"), std::string::npos) << texto;
  // The 11 bytes are 4 + 1 + 6. Putting a blank for the line feed lets the table below hold the
  // message as plain text; the assertion above makes sure the text is there to be found.
  texto.replace(texto.find("duas\nlinhas"), 11, "duas linhas");
  std::vector<std::string> linhas = FLinhas(texto);
  struct Esperado { const char* nivel; const char* origem; const char* mensagem; };
  // Both padded names are 32 long: 4 + 28 here and 22 + 10 below. The table keeps bare pointers
  // into these strings, so they have to outlive it.
  const std::string tlog = "TLog" + std::string(28, ' ');
  const std::string remetente = "TDmGerenciadorFireBird" + std::string(10, ' ');
  const std::vector<Esperado> esperados = {
      {"INFO  ", tlog.c_str(), "**** Log iniciado ****"},
      {"DEBUG ", remetente.c_str(), "depuração"},
      {"INFO  ", remetente.c_str(), "informação"},
      {"ALERTA", remetente.c_str(), "alerta"},
      {"ERRO  ", remetente.c_str(), "erro"},
      {"INFO  ", "********************************", "sem remetente"},
      {"INFO  ", "TRemetenteComNomeDeQuarentaCaracteresXYZ", "remetente longo"},
      {"INFO  ", remetente.c_str(), "duas linhas"},
      {"INFO  ", tlog.c_str(), "**** Log finalizado ****"},
  };
  ASSERT_EQ(linhas.size(), esperados.size()) << texto;
  for (size_t i = 0; i < linhas.size(); ++i) {
    TLinha l;
    ASSERT_TRUE(FAnalisaLinha(linhas[i], l)) << linhas[i];
    EXPECT_EQ(l.thread, FIdThreadHex());
    EXPECT_EQ(l.nivel, esperados[i].nivel);
    EXPECT_EQ(l.origem, esperados[i].origem);
    EXPECT_EQ(l.mensagem, FTextoSistema(esperados[i].mensagem));
    // Entry 6 is the one with the 40-character origin: 39 + 40 + 2 = 81 instead of 73.
    EXPECT_EQ(l.inicioMensagem, i == 6 ? 81u : 73u) << linhas[i];
  }
}

TEST(Log, NivelForaDaFaixaEEscritoComoErro) {
  struct Caso { int tipo; const char* texto; };
  for (const Caso& c : {Caso{tlDebug, "DEBUG "}, Caso{tlInfo, "INFO  "}, Caso{tlAlerta, "ALERTA"},
                        Caso{tlErro, "ERRO  "}, Caso{4, "ERRO  "}, Caso{-1, "ERRO  "},
                        Caso{1000, "ERRO  "}}) {
    // The line is formatted without any log object or file. Ten characters from column 29 cover
    // the 6-wide level and the 4 characters up to the opening bracket.
    std::string linha = TLog::FFormataLinha(nullptr, c.tipo, "m");
    EXPECT_EQ(linha.substr(29, 10), std::string(c.texto) + " : [") << c.tipo;
  }
}

TEST(Log, ArquivosDeChaveLigamEDesligamOLog) {
  struct Caso {
    const char* logIni;   // nullptr: no such file
    const char* caixora;  // nullptr: no such file
    bool ativo;
  };
  // Without a file, section or key the log stays on. A key that is present must be exactly an
  // uppercase S: s, Sim and an empty value turn it off, while section and key names ignore case.
  // When both files speak, both have to say S.
  const Caso casos[] = {
      {nullptr, nullptr, true},
      {"[LOG]\r\nAtivo=S\r\n", nullptr, true},
      {"[LOG]\r\nAtivo=s\r\n", nullptr, false},
      {"[LOG]\r\nAtivo=N\r\n", nullptr, false},
      {"[LOG]\r\nAtivo=\r\n", nullptr, false},
      {"[LOG]\r\nAtivo=Sim\r\n", nullptr, false},
      {"[log]\r\nativo = S\r\n", nullptr, true},
      {"[OUTRA]\r\nAtivo=N\r\n", nullptr, true},
      {"[LOG]\r\nAtivo=S\r\n", "[LOG]\r\nAtivo=N\r\n", false},
      {"[LOG]\r\nAtivo=S\r\n", "[LOG]\r\nAtivo=S\r\n", true},
      {nullptr, "[LOG]\r\nAtivo=\r\n", false},
      {nullptr, "[Log]\r\nATIVO=S\r\n", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("Log.ini: ") + (c.logIni ? c.logIni : "(none)") +
                 " Caixora.ini: " + (c.caixora ? c.caixora : "(none)"));
    TDiretorioTemporario dir;
    if (c.logIni) dir.Escreve("Log.ini", c.logIni);
    if (c.caixora) dir.Escreve("Caixora.ini", c.caixora);
    {
      TLog log("Chave", dir.Caminho());
      EXPECT_EQ(log.LogAtivo(), c.ativo);
      // The key files act on the log alone; the trace stays on even when they turn the log off.
      EXPECT_TRUE(log.TraceAtivo());
      log.PErro(&Remetente, "uma linha");
    }
    std::vector<std::string> arquivos = FArquivosDeLog(dir.Caminho());
    if (c.ativo) {
      ASSERT_EQ(arquivos.size(), 1u);
      // The opening line, the error and the closing line.
      EXPECT_EQ(FLinhas(dir.Le(arquivos[0])).size(), 3u);
    } else {
      // The text after the macro is evaluated only when the check fails, so at(0) is not reached
      // with an empty list.
      EXPECT_TRUE(arquivos.empty()) << "an inactive log created " << arquivos.at(0);
    }
  }
}

TEST(Log, CaixoraNaoELidoQuandoLogIniDesliga) {
  // A Caixora.ini that cannot be read would make creation fail if it were read.
  TDiretorioTemporario dir;
  dir.Escreve("Log.ini", "[LOG]\r\nAtivo=N\r\n");
  fs::create_directory(dir / "Caixora.ini");
  TLog log("Chave", dir.Caminho());
  EXPECT_FALSE(log.LogAtivo());
}

TEST(Log, DesligarEscreveUmaUltimaLinhaEDepoisNada) {
  TDiretorioTemporario dir;
  TLog log("Desliga", dir.Caminho());
  log.SetTraceAtivo(false);
  log.SetLogAtivo(false);
  log.PErro(&Remetente, "não escrita");
  // Read while the log still lives, so each line must already be in the file when its call
  // returns. The three lines are the opening one and one for each switch turned off; the error is
  // dropped.
  std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[1].substr(73), "Trace desabilitado.");
  EXPECT_EQ(linhas[2].substr(73), "Log desabilitado.");
}

TEST(Log, ArquivoApagadoECriadoDeNovoPelaProximaLinha) {
  TDiretorioTemporario dir;
  TLog log("Apagado", dir.Caminho());
  ASSERT_TRUE(fs::remove(log.NomeArquivo()));
  log.PInfo(&Remetente, "depois de apagar");
  std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
  // Only the new entry is there: recreating the file does not repeat the opening line.
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].substr(73), "depois de apagar");
}

TEST(Log, FalhaDeEscritaLevantaErroComOCodigoEAProximaEscritaTentaDeNovo) {
  struct Caso {
    const char* nome;
    int codigo;
    // Plain function pointers, which the lambdas below can become because they capture nothing.
    // The first brings the fault about after the log exists, the second clears it.
    void (*causa)(const std::string& arquivo, const std::string& sub);
    void (*remove)(const std::string& arquivo, const std::string& sub);
  };
  const Caso casos[] = {
      {"nome do arquivo é um diretório", EISDIR,
       [](const std::string& arquivo, const std::string&) {
         // Creating the log has already made the file, so it has to go before a directory can take
         // its name.
         fs::remove(arquivo);
         fs::create_directory(arquivo);
       },
       [](const std::string& arquivo, const std::string&) { fs::remove(arquivo); }},
      {"diretório sumiu", ENOENT,
       [](const std::string&, const std::string& sub) { fs::remove_all(sub); },
       [](const std::string&, const std::string& sub) { fs::create_directory(sub); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDiretorioTemporario dir;
    std::string sub = dir / "sub/";
    fs::create_directory(sub);
    TLog log("Falha", sub);
    c.causa(log.NomeArquivo(), sub);
    try {
      log.PInfoOuLevanta(&Remetente, "perdida");
      ADD_FAILURE() << "no error raised";
    } catch (const EErroEntradaSaida& e) {
      EXPECT_EQ(e.Codigo(), c.codigo);
      EXPECT_NE(std::string(e.what()).find(log.NomeArquivo()), std::string::npos) << e.what();
    }
    c.remove(log.NomeArquivo(), sub);
    // The same log object is used again: a failure does not shut it off, and the line that failed
    // is not kept for later.
    log.PAlerta(&Remetente, "escrita");
    std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.back().substr(73), "escrita");
    EXPECT_FALSE(FContem(linhas, "perdida"));
  }
}

TEST(Log, ChaveIlegivelLevantaErroENaoDeixaLog) {
  struct Caso {
    const char* nome;
    void (*prepara)(const TDiretorioTemporario& dir);
  };
  const Caso casos[] = {
      {"Log.ini ilegível", [](const TDiretorioTemporario& dir) { fs::create_directory(dir / "Log.ini"); }},
      {"Caixora.ini ilegível",
       [](const TDiretorioTemporario& dir) { fs::create_directory(dir / "Caixora.ini"); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDiretorioTemporario dir;
    c.prepara(dir);
    // Unreadable keys raise, unlike a log file that cannot be created, which PConfiguraLog only
    // warns about. The checks that follow make sure the failed call left neither a process log nor
    // the stack recording behind.
    EXPECT_THROW(TLog("Criacao", dir.Caminho()), EErro);
    EXPECT_THROW(PConfiguraLog("Criacao", dir.Caminho()), EErro);
    EXPECT_THROW(FLog(), EErro);
    EXPECT_FALSE(FRegistroPilhaLigado());
  }
}

TEST(Log, LogQueNaoPodeSerCriadoAvisaEECriadoAssimQuePuder) {
  // Made by the next line that can be written, or by FTentaCriar.
  for (bool porLinha : {true, false}) {
    SCOPED_TRACE(porLinha ? "por uma linha" : "por FTentaCriar");
    TDiretorioTemporario dir;
    std::string arquivo;
    {
      // Created only to learn the file name the log will choose; it is destroyed before its file
      // is replaced by a directory.
      TLog provisorio("Criacao", dir.Caminho());
      arquivo = provisorio.NomeArquivo();
    }
    fs::remove(arquivo);
    fs::create_directory(arquivo);  // the first line cannot be written
    // Capturing starts before PConfiguraLog so that one text holds both the warning it gives and
    // whatever the lost entry might add. The entry is expected to add nothing, since the fault was
    // already reported.
    testing::internal::CaptureStderr();
    PConfiguraLog("Criacao", dir.Caminho());
    FLog().PInfo(&Remetente, "perdida");
    std::string aviso = testing::internal::GetCapturedStderr();
    EXPECT_NE(aviso.find("Não foi possível criar o log: "), std::string::npos) << aviso;
    EXPECT_NE(aviso.find(arquivo), std::string::npos) << aviso;
    EXPECT_EQ(aviso.find("escrever no log"), std::string::npos) << "reported once: " << aviso;
    EXPECT_FALSE(FLog().Criado());
    EXPECT_TRUE(FRegistroPilhaLigado());
    // A result other than 0 means the file still cannot be made; 0 means the log exists.
    EXPECT_NE(FLog().FTentaCriar(), 0);

    fs::remove(arquivo);
    if (porLinha)
      FLog().PInfo(&Remetente, "primeira escrita");
    else
      EXPECT_EQ(FLog().FTentaCriar(), 0);
    EXPECT_TRUE(FLog().Criado());
    // Asking again after creation does no harm: the exact list of messages below would show a
    // repeated opening line.
    EXPECT_EQ(FLog().FTentaCriar(), 0);
    PDestroiLog();
    std::vector<std::string> linhas = FLinhas(FLeArquivo(arquivo));
    std::vector<std::string> mensagens;
    for (const std::string& l : linhas) mensagens.push_back(l.substr(73));
    // Late creation writes the opening line and then an alert about the lost entries, ahead of the
    // entry that triggered it. The lost entry itself is not recovered.
    std::vector<std::string> esperadas{"**** Log iniciado ****",
                                       "O log não pôde ser criado no início: as entradas até aqui se perderam."};
    if (porLinha) esperadas.push_back("primeira escrita");
    esperadas.push_back("**** Log finalizado ****");
    EXPECT_EQ(mensagens, esperadas);
    ASSERT_GE(linhas.size(), 2u);
    EXPECT_EQ(linhas[1].substr(29, 6), "ALERTA");
  }
}

TEST(Log, LogDoProcessoECriadoUmaVez) {
  TDiretorioTemporario dir;
  // The inner catch checks the text and throws on, so that the outer macro can check the type as
  // well.
  EXPECT_THROW(
      {
        try {
          FLog();
        } catch (const EErro& e) {
          EXPECT_STREQ(e.what(), "Log não inicializado");
          throw;
        }
      },
      EErro);
  PConfiguraLog("Um", dir.Caminho());
  // A second call while the log exists changes nothing: the name keeps the first argument and the
  // directory ends up with a single file.
  PConfiguraLog("Dois", dir.Caminho());
  std::string nome = FLog().NomeArquivo();
  EXPECT_NE(nome.find("/LogUm"), std::string::npos) << nome;
  EXPECT_TRUE(FRegistroPilhaLigado());
  PDestroiLog();
  EXPECT_THROW(FLog(), EErro);
  EXPECT_FALSE(FRegistroPilhaLigado());
  EXPECT_EQ(FArquivosDeLog(dir.Caminho()).size(), 1u);
  std::vector<std::string> linhas = FLinhas(FLeArquivo(nome));
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[1].substr(73), "**** Log finalizado ****");
}

TEST(Log, ErroNumaThreadQueNuncaLancouEUmaSoLinha) {
  TDiretorioTemporario dir;
  TLog log("Excecao", dir.Caminho());
  // The stack record belongs to a thread, and this one is new and throws nothing. In the test's
  // own thread, a record from an earlier throw could add stack lines to these entries.
  std::thread([&] {
    log.PErroExcecao(&Remetente, EErro("nunca lançado"));
    log.PAlertaExcecao(&Remetente, std::runtime_error("também não"));
  }).join();
  std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[1].substr(29), "ERRO   : [" + std::string("TDmGerenciadorFireBird") +
                                      std::string(10, ' ') + FTextoSistema("] Exceção EErro: nunca lançado"));
  EXPECT_EQ(linhas[2].substr(29, 6), "ALERTA");
  EXPECT_EQ(linhas[2].substr(73), FTextoSistema("Exceção std::runtime_error: também não"));
}

TEST(Log, ErroTrazAPilhaGravadaNoThrowDestaThread) {
  TDiretorioTemporario dir;
  TLog log("Pilha", dir.Caminho());
  try {
    PLancaErroDoTeste();
  } catch (const EErro& e) {
    // Another thread's throw leaves this thread's record alone.
    std::thread([] {
      // Caught inside the thread, because an exception that leaves a thread's function ends the
      // process.
      try {
        PLancaOutroErro();
      } catch (const EErro&) {
      }
    }).join();
    PRegistraErro(log, e);
  }
  std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
  ASSERT_GE(linhas.size(), 2u);
  TEntrada entrada = FEntrada(linhas, 1);
  EXPECT_EQ(entrada.primeira.substr(73), "Exceção EErro: lançado aqui");
  ASSERT_FALSE(entrada.pilha.empty());
  EXPECT_TRUE(entrada.linhaVaziaNoFim);
  // The opening line, the error's first line, its stack lines and the empty line that ends the
  // entry. There is no closing line yet because the log is still alive.
  EXPECT_EQ(linhas.size(), 1 + 1 + entrada.pilha.size() + 1);

  // Innermost first: the routine that threw, with the line of its throw; then
  // this test, where the error was caught. The routine that logged it is not
  // on the recorded stack, nor the other thread's.
  EXPECT_NE(entrada.pilha[0].find("LogTest.(anonymous namespace)::PLancaErroDoTeste() (" +
                                  std::to_string(LinhaDoThrow) + ", \"LogTest.cpp\", +2) +0x"),
            std::string::npos)
      << entrada.pilha[0];
  EXPECT_TRUE(FContem(entrada.pilha, "LogTest.Log_ErroTrazAPilhaGravadaNoThrowDestaThread_Test::TestBody() ("));
  EXPECT_FALSE(FContem(entrada.pilha, "PRegistraErro"));
  EXPECT_FALSE(FContem(entrada.pilha, "PLancaOutroErro"));
  for (const std::string& quadro : entrada.pilha)
    EXPECT_NE(quadro.find("){unit_tests  } ["), std::string::npos) << quadro;

  // An error that was never raised shows this thread's last record too.
  log.PAlertaExcecao(&Remetente, EErro("não lançado"));
  std::vector<std::string> depois = FLinhas(FLeArquivo(log.NomeArquivo()));
  // The old line count is the index of the first new line, since the log only appends.
  TEntrada segunda = FEntrada(depois, linhas.size());
  EXPECT_EQ(segunda.primeira.substr(73), "Exceção EErro: não lançado");
  EXPECT_EQ(segunda.pilha, entrada.pilha);
}

TEST(Log, SemTraceOErroNaoTrazPilha) {
  TDiretorioTemporario dir;
  TLog log("SemTrace", dir.Caminho());
  log.SetTraceAtivo(false);
  try {
    PLancaErroDoTeste();
  } catch (const EErro& e) {
    log.PErroExcecao(&Remetente, e);
  }
  std::vector<std::string> linhas = FLinhas(FLeArquivo(log.NomeArquivo()));
  // The opening line, the notice that the trace was turned off and the error on one line, with
  // neither a stack nor an empty line after it.
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[2].substr(73), FTextoSistema("Exceção EErro: lançado aqui"));
}

TEST(Log, LinhasDeVariasThreadsNuncaSeMisturam) {
  TDiretorioTemporario dir;
  constexpr int kThreads = 8;
  constexpr int kLinhas = 200;
  // Makes each line well over 200 bytes, so that a write done in pieces would have more chance to
  // be split by another thread.
  const std::string enchimento(150, '.');
  {
    TLog log("Threads", dir.Caminho());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinhas; ++i)
          log.PInfo(&Remetente, std::to_string(t) + " " + std::to_string(i) + " " + enchimento);
      });
    for (auto& th : threads) th.join();
  }
  std::vector<std::string> arquivos = FArquivosDeLog(dir.Caminho());
  ASSERT_EQ(arquivos.size(), 1u);
  std::vector<std::string> linhas = FLinhas(dir.Le(arquivos[0]));
  // 8 * 200 entries plus the opening and closing lines make 1602.
  ASSERT_EQ(linhas.size(), static_cast<size_t>(kThreads * kLinhas + 2));
  // The next number expected from each thread. Threads may interleave freely, but the lines of one
  // thread must come in the order it wrote them, with none lost or repeated.
  std::vector<int> proxima(kThreads, 0);
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    TLinha l;
    ASSERT_TRUE(FAnalisaLinha(linhas[i], l)) << linhas[i];
    size_t espaco = l.mensagem.find(' ');
    ASSERT_NE(espaco, std::string::npos) << linhas[i];
    int t = std::stoi(l.mensagem.substr(0, espaco));
    ASSERT_TRUE(t >= 0 && t < kThreads) << linhas[i];
    EXPECT_EQ(l.mensagem, std::to_string(t) + " " + std::to_string(proxima[t]++) + " " + enchimento);
  }
}

TEST(Log, InformacaoDeDepuracaoIlegivelEscreveOErroEAEntradaSemPilha) {
  // A copy of a small program whose debug information was overwritten.
  TDiretorioTemporario dir;
  const std::string original = std::string(SENTROVA_BIN_DIR) + "/LogPilhaFilho";
  const std::string copia = dir / "LogPilhaFilho";
  // The section is dumped first just to learn its size, so that the filler put in its place is
  // exactly as long and the rest of the program keeps its layout.
  ASSERT_EQ(std::system(("objcopy --dump-section .debug_info=" + dir / "info.bin" + " " + original +
                         " 2>/dev/null").c_str()),
            0);
  dir.Escreve("lixo.bin", std::string(fs::file_size(dir / "info.bin"), '\xAB'));
  ASSERT_EQ(std::system(("objcopy --update-section .debug_info=" + dir / "lixo.bin" + " " +
                         original + " " + copia).c_str()),
            0);

  struct Caso {
    std::string programa;
    bool danificado;
  };
  // The untouched program runs first as a control: it shows that the stack does appear when the
  // debug information can be read.
  for (const Caso& c : {Caso{original, false}, Caso{copia, true}}) {
    SCOPED_TRACE(c.programa);
    TDiretorioTemporario saida;
    ASSERT_EQ(std::system((c.programa + " " + saida.Caminho()).c_str()), 0);
    std::vector<std::string> arquivos = FArquivosDeLog(saida.Caminho());
    ASSERT_EQ(arquivos.size(), 1u);
    std::vector<std::string> linhas = FLinhas(saida.Le(arquivos[0]));
    if (c.danificado) {
      // The opening line, the log's own error about the stack, the exception without a stack and
      // the closing line. A failed analysis costs the stack, not the entry.
      ASSERT_EQ(linhas.size(), 4u);
      EXPECT_EQ(linhas[1].substr(29, 44), "ERRO   : [TLog                            ] ");
      EXPECT_EQ(linhas[1].substr(73, 60).rfind("Erro ao analisar a pilha: ", 0), 0u) << linhas[1];
      EXPECT_EQ(linhas[2].substr(73), "Exceção EErro: lançado no filho");
    } else {
      TEntrada entrada = FEntrada(linhas, 1);
      EXPECT_EQ(entrada.primeira.substr(73), "Exceção EErro: lançado no filho");
      ASSERT_FALSE(entrada.pilha.empty());
      EXPECT_NE(entrada.pilha[0].find("LogPilhaFilho.(anonymous namespace)::PLanca() ("),
                std::string::npos)
          << entrada.pilha[0];
    }
  }
}

// A message and the exception's entry that follows it stay together while
// other threads write pairs and single lines of their own.
TEST(LogThreads, AlertaComExcecaoNuncaSeSeparaDaMensagem) {
  TDiretorioTemporario dir;
  constexpr int kThreads = 6;
  constexpr int kPares = 150;
  {
    TLog log("Pares", dir.Caminho());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPares; ++i) {
          const std::string id = std::to_string(t) + "." + std::to_string(i);
          // Threads 2 and 5 write single lines and the other four write pairs, so there is always
          // something that could slip between a message and its exception.
          if (t % 3 == 2)
            log.PInfo(&Remetente, "avulsa " + id);
          else
            log.PAlertaComExcecao(&Remetente, "falha " + id, EErro("erro " + id));
        }
      });
    for (auto& th : threads) th.join();
  }
  std::vector<std::string> linhas = FLinhas(FLeArquivo(dir.Caminho() + FArquivosDeLog(dir.Caminho()).at(0)));
  // Single lines are 6 / 3 * 150 = 300 and pairs (6 - 2) * 150 = 600. Each pair takes two lines,
  // so the file holds 300 + 1200 + 2 = 1502.
  const int avulsas = kThreads / 3 * kPares, comExcecao = (kThreads - kThreads / 3) * kPares;
  ASSERT_EQ(linhas.size(), static_cast<size_t>(avulsas + 2 * comExcecao + 2));
  int pares = 0;
  for (size_t i = 1; i + 1 < linhas.size(); ++i) {
    TLinha l;
    ASSERT_TRUE(FAnalisaLinha(linhas[i], l)) << linhas[i];
    // Skips single lines and also the exception lines, which were already checked together with
    // the message before them.
    if (l.mensagem.rfind("falha ", 0) != 0) continue;
    EXPECT_EQ(l.nivel, "ALERTA");
    // The closing line comes last, so a message must have at least two lines after it: its
    // exception and that one.
    ASSERT_LT(i + 2, linhas.size());
    TLinha excecao;
    ASSERT_TRUE(FAnalisaLinha(linhas[i + 1], excecao)) << linhas[i + 1];
    EXPECT_EQ(excecao.nivel, "ALERTA");
    // Dropping the 6 characters of the prefix leaves the thread and entry number, so the exception
    // has to be the one written with this very message.
    EXPECT_EQ(excecao.mensagem, FTextoSistema("Exceção EErro: erro " + l.mensagem.substr(6))) << "at line " << i;
    ++pares;
  }
  // Guards against a loop that skipped everything and so checked nothing.
  EXPECT_EQ(pares, comExcecao);
}
