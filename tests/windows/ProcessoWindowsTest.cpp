// Starting programs with CreateProcess: the command line passed whole, the
// system appending .exe, the hidden window, no inherited handles, the working
// directory, and the wait option's exit-code rule.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processo.h"
#include "tests/support/DiretorioTemporario.h"

namespace {
// The child program without its extension, as the supervisor names Parvex.
std::string FFilho() {
  std::string bin = SENTROVA_BIN_DIR;
  // The build's directory may be written with forward slashes; the path is turned into the Windows
  // form before it goes into a command line.
  for (char& c : bin)
    if (c == '/') c = '\\';
  return bin + "\\FilhoWindows";
}

// Writes the handle's value as hexadecimal digits without a prefix, so that it can travel to the
// child as an argument. 32 characters are ample for the 16 digits of a 64-bit value.
std::string FHex(HANDLE h) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return texto;
}

// Splits at each line feed and drops whatever follows the last one: "a\n\nb" gives "a" and an
// empty line. A report cut short in the middle of a line therefore comes out one line shorter.
std::vector<std::string> FLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  for (size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
    linhas.push_back(texto.substr(inicio, fim - inicio));
  return linhas;
}
}  // namespace

TEST(ProcessoWindows, LinhaInteiraJanelaOcultaSemHandlesHerdadosNoDiretorio) {
  TDiretorioTemporario dir;
  TDiretorioTemporario trabalho;
  // An inheritable handle of this process must not reach the child.
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE evento = CreateEventA(&herdavel, TRUE, FALSE, nullptr);
  ASSERT_NE(evento, nullptr);
  std::string relatorio = dir / "relatorio.txt";
  // The arguments are the report's path, the exit code to end with, the handle to test, and then
  // three texts to be reported back: one quoted for its blanks, one plain and one ending in a
  // backslash.
  std::string linha = "\"" + FFilho() + "\" \"" + relatorio + "\" 0 " + FHex(evento) +
                      " \"com brancos\" simples C:\\dir\\";
  // With the wait option the call returns after the child has ended, so the report can be read at
  // once. The event is closed only afterwards: closed earlier, its value would be invalid in any
  // case and the check for inheritance would prove nothing.
  EXPECT_TRUE(FIniciaProcesso(linha, trabalho.Caminho(), true));
  CloseHandle(evento);

  std::vector<std::string> linhas = FLinhas(FLeArquivo(relatorio));
  // One line each for the directory, the window and the handle, then the three texts. The
  // assertion stops the test before the indexing below could go past the end.
  ASSERT_EQ(linhas.size(), 6u) << FLeArquivo(relatorio);
  std::string esperado = trabalho.Caminho();
  // The temporary directory's path ends in a separator, which the child's report of its current
  // directory does not have.
  esperado.pop_back();
  for (char& c : esperado)
    if (c == '/') c = '\\';
  EXPECT_EQ(linhas[0], esperado);
  EXPECT_EQ(linhas[1], "oculta");
  EXPECT_EQ(linhas[2], "nao-herdado");
  EXPECT_EQ(linhas[3], "com brancos");
  EXPECT_EQ(linhas[4], "simples");
  EXPECT_EQ(linhas[5], "C:\\dir\\");
}

TEST(ProcessoWindows, EsperaVerdadeiroSoComCodigoZero) {
  TDiretorioTemporario dir;
  struct Caso {
    const char* codigo;
    bool esperado;
  };
  // Only zero counts as success. As a Windows exit code -1 is 0xFFFFFFFF, so a test for "greater
  // than zero" on a signed value would let it through.
  for (const Caso& c : {Caso{"0", true}, Caso{"3", false}, Caso{"-1", false}}) {
    std::string linha = "\"" + FFilho() + "\" \"" + (dir / "r.txt") + "\" " + c.codigo;
    EXPECT_EQ(FIniciaProcesso(linha, std::string(), true), c.esperado) << c.codigo;
  }
}

TEST(ProcessoWindows, SemEsperaVoltaFalsoEOProgramaRoda) {
  TDiretorioTemporario dir;
  std::string relatorio = dir / "r.txt";
  // Without the wait there is no exit code to judge, so false here does not mean that the start
  // failed; the report is what shows that the program ran.
  EXPECT_FALSE(FIniciaProcesso("\"" + FFilho() + "\" \"" + relatorio + "\" 0", std::string(), false));
  // The child runs on its own; wait for its report with a deadline.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Looks for the text and not just for the file, which can exist before the child has written to
  // it.
  while (FLeArquivo(relatorio).find("oculta") == std::string::npos && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(FLeArquivo(relatorio).find("oculta"), std::string::npos);
}

TEST(ProcessoWindows, ProgramaQueNaoExisteOuLinhaVaziaDaFalso) {
  TDiretorioTemporario dir;
  EXPECT_FALSE(FIniciaProcesso("\"" + dir.Caminho() + "nao-existe\" -a", std::string(), true));
  // A line of blanks names no program and must be refused. In the case after it the program
  // exists, but the working directory does not, and that alone makes the start fail.
  EXPECT_FALSE(FIniciaProcesso("  ", std::string(), true));
  EXPECT_FALSE(FIniciaProcesso("\"" + FFilho() + "\" x 0", dir / "diretorio-que-falta", true));
}

TEST(ProcessoWindows, LocalizaNoPathComOuSemExtensao) {
  std::string bin = SENTROVA_BIN_DIR;
  // An environment variable on Windows holds at most 32767 characters, so this has room for any
  // PATH and its terminating zero.
  char anterior[32768] = {};
  GetEnvironmentVariableA("PATH", anterior, sizeof anterior);
  // The search has to get past a directory that does not exist and an empty entry before it
  // reaches the right one. _putenv_s changes the C run-time's copy and the process's environment
  // together, so it does not matter which of them the search reads.
  _putenv_s("PATH", ("C:\\nao-existe;;" + bin).c_str());
  std::string achado = FLocalizaNoPath("FilhoWindows");
  std::string comExtensao = FLocalizaNoPath("FilhoWindows.exe");
  std::string ausente = FLocalizaNoPath("NaoExisteSentrova");
  std::string comSeparador = FLocalizaNoPath("bin\\FilhoWindows.exe");
  // Restored before the checks, so the rest of the test program runs with its own PATH whatever
  // their outcome.
  _putenv_s("PATH", anterior);
  EXPECT_EQ(achado, bin + "\\FilhoWindows.exe");
  EXPECT_EQ(comExtensao, bin + "\\FilhoWindows.exe");
  EXPECT_EQ(ausente, "");
  // A name with a separator in it finds nothing, although its last part alone would be found.
  EXPECT_EQ(comSeparador, "");
}

// ---- TProcesso ------------------------------------------------------------

namespace {
std::string FEco() {
  std::string bin = SENTROVA_BIN_DIR;
  for (char& c : bin)
    if (c == '/') c = '\\';
  return bin + "\\EcoWindows";
}
}  // namespace

// Each argument quoted by FCitaArgumento reaches the child whole, as its C
// run-time splits the command line; the input reaches its standard input,
// which then ends.
TEST(ProcessoWindows, ArgumentosCitadosChegamInteirosEEntradaPeloPipe) {
  TDiretorioTemporario dir;
  // Blanks, quotes and backslashes in the places where quoting goes wrong. For the C run-time a
  // backslash before a quote escapes it, so the text "fim \", quoted for its blank, needs its last
  // backslash doubled; otherwise the closing quote would become part of the argument and swallow
  // the next one.
  const std::vector<std::string> argumentos = {"us er", "a\"b", "o'brien", "do\\main", "fim \\", "fim\\",
                                               "\\\" ' \\\\", "C:\\Program Files\\S\\", "simples"};
  std::string linha = "\"" + FEco() + "\" \"" + (dir / "r.txt") + "\" 0";
  for (const std::string& a : argumentos) linha += " " + FCitaArgumento(a);
  std::string erro;
  auto p = TProcesso::FInicia({linha, std::string(), std::string("se nha\"\\\n"), {}}, erro);
  ASSERT_TRUE(p) << erro;
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(30)));
  EXPECT_EQ(p->CodigoSaida(), 0);
  std::vector<std::string> esperado;
  for (const std::string& a : argumentos) esperado.push_back("[" + a + "]");
  // The child puts the input between < and >. The input ends in a line feed, so the closing mark
  // falls on a line of its own and the expected list gets two entries.
  esperado.push_back("<se nha\"\\");
  esperado.push_back(">");
  EXPECT_EQ(FLinhas(FLeArquivo(dir / "r.txt")), esperado);
}

// A given environment is the child's whole environment; without one the
// child gets the caller's, which FAmbienteProcesso lists.
TEST(ProcessoWindows, AmbienteDadoEOAmbienteInteiroDoFilho) {
  TDiretorioTemporario dir;
  // Set in this process so that its absence from the child's list shows that the given environment
  // replaces the caller's and is not added to it.
  ASSERT_TRUE(SetEnvironmentVariableA("SENTROVA_TESTE_PROPRIO", "1"));
  const std::vector<std::string> proprio = FAmbienteProcesso();
  EXPECT_NE(std::find(proprio.begin(), proprio.end(), "SENTROVA_TESTE_PROPRIO=1"), proprio.end());
  std::string bin = SENTROVA_BIN_DIR;
  for (char& c : bin)
    if (c == '/') c = '\\';
  TInicioProcesso inicio{"\"" + bin + "\\AmbienteWindows\" \"" + (dir / "a.txt") + "\"", std::string(), std::nullopt, {}};
  // Out of order, in mixed case, with a blank in one value and with an empty value, which must
  // still arrive as "C=".
  inicio.Ambiente = std::vector<std::string>{"b=2", "A=um dois", "C="};
  std::string erro;
  auto p = TProcesso::FInicia(inicio, erro);
  // The child received its environment when it was started, so the variable can go now, before an
  // assertion could leave the test with it still set.
  SetEnvironmentVariableA("SENTROVA_TESTE_PROPRIO", nullptr);
  ASSERT_TRUE(p) << erro;
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(30)));
  EXPECT_EQ(p->CodigoSaida(), 0);
  EXPECT_EQ(p->Sinal(), std::nullopt);
  const std::vector<std::string> linhas = FLinhas(FLeArquivo(dir / "a.txt"));
  // Each variable is searched for instead of comparing the whole list, so neither the order nor
  // additional entries matter.
  for (const char* esperada : {"A=um dois", "b=2", "C="})
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), esperada), linhas.end()) << esperada;
  EXPECT_EQ(std::find(linhas.begin(), linhas.end(), "SENTROVA_TESTE_PROPRIO=1"), linhas.end());
}

TEST(ProcessoWindows, MataAguardaComLimiteEAvisaOFim) {
  TDiretorioTemporario dir;
  // A manual-reset event, initially not set: once the notice has set it, it stays set, so a later
  // wait sees it however early the notice came.
  HANDLE aviso = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::string erro;
  auto p = TProcesso::FInicia(
      {"\"" + FEco() + "\" \"" + (dir / "r.txt") + "\" 600000", std::string(), std::nullopt, [aviso] { SetEvent(aviso); }},
      erro);
  ASSERT_TRUE(p) << erro;
  EXPECT_GT(p->Pid(), 0);
  EXPECT_TRUE(p->Rodando());
  // A wait that runs out returns false and leaves the process running, with no exit code and no
  // notice yet.
  EXPECT_FALSE(p->AguardaFim(std::chrono::milliseconds(200)));
  EXPECT_EQ(p->CodigoSaida(), std::nullopt);
  EXPECT_EQ(WaitForSingleObject(aviso, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  p->Mata();
  EXPECT_TRUE(p->AguardaFim(std::chrono::seconds(30)));
  EXPECT_FALSE(p->Rodando());
  // A process ended by Mata has exit code 1, so it cannot be taken for one that finished well.
  EXPECT_EQ(p->CodigoSaida(), 1);
  // The notice gets a time limit of its own, because it may come after AguardaFim has returned.
  // The handle is closed only after this wait, since the callback uses it.
  EXPECT_EQ(WaitForSingleObject(aviso, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  p->Mata();  // already ended: nothing happens
  CloseHandle(aviso);
}

TEST(ProcessoWindows, InicioQueFalhaDizPorQue) {
  TDiretorioTemporario dir;
  std::string erro;
  EXPECT_EQ(TProcesso::FInicia({"\"" + dir.Caminho() + "nao-existe\" -a", std::string(), std::nullopt, {}}, erro),
            nullptr);
  // rfind with position 0 tests only the beginning of the text: the error must open with the
  // program's path and a colon. The next check requires a reason after them.
  EXPECT_EQ(erro.rfind(dir.Caminho() + "nao-existe: ", 0), 0u) << erro;
  EXPECT_GT(erro.size(), (dir.Caminho() + "nao-existe: ").size());
}

// A running process is known by its creation time and program; only the one
// that still has that identity is adopted, watched for its end and ended.
TEST(ProcessoWindows, AdotaSoOMesmoProcessoEAvisaOFim) {
  TDiretorioTemporario dir;
  std::string erro;
  auto iniciado = TProcesso::FInicia(
      {"\"" + FEco() + "\" \"" + (dir / "r.txt") + "\" 600000", std::string(), std::nullopt, {}}, erro);
  ASSERT_TRUE(iniciado) << erro;
  std::optional<TIdentidadeProcesso> identidade = FIdentidadeProcesso(iniciado->Pid());
  ASSERT_TRUE(identidade);
  EXPECT_EQ(identidade->Pid, iniciado->Pid());
  EXPECT_EQ(iniciado->Identidade(), identidade);
  EXPECT_NE(identidade->Comando.find("EcoWindows"), std::string::npos) << identidade->Comando;
  EXPECT_NE(identidade->Inicio, "");

  // Each copy is wrong in exactly one field, so every field is shown to be enough to refuse the
  // adoption. A process id alone would not do, because Windows reuses ids.
  TIdentidadeProcesso outroInicio = *identidade, outroPrograma = *identidade, semProcesso = *identidade;
  outroInicio.Inicio += "1";
  outroPrograma.Comando += "x";
  semProcesso.Pid = 0;
  for (const TIdentidadeProcesso& errada : {outroInicio, outroPrograma, semProcesso}) {
    EXPECT_EQ(TProcesso::FAdota(errada, {}, erro), nullptr);
    EXPECT_NE(erro, "");
  }
  // The refused adoptions must not have touched the process they were given.
  EXPECT_TRUE(iniciado->Rodando());

  HANDLE aviso = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // From here two objects stand for the same process, the one that started it and the one that
  // adopted it.
  auto adotado = TProcesso::FAdota(*identidade, [aviso] { SetEvent(aviso); }, erro);
  ASSERT_TRUE(adotado) << erro;
  EXPECT_TRUE(adotado->Rodando());
  EXPECT_EQ(adotado->Identidade(), identidade);
  EXPECT_EQ(WaitForSingleObject(aviso, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  adotado->Mata();
  EXPECT_TRUE(adotado->AguardaFim(std::chrono::seconds(30)));
  // The process was ended through the adopted object; the one that started it must notice the end
  // as well.
  EXPECT_TRUE(iniciado->AguardaFim(std::chrono::seconds(30)));
  EXPECT_EQ(WaitForSingleObject(aviso, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Once the process has ended, neither the object nor a search by its id gives an identity,
  // though both objects still exist.
  EXPECT_FALSE(adotado->Identidade());
  EXPECT_FALSE(FIdentidadeProcesso(identidade->Pid));
  CloseHandle(aviso);
}

// With CapturaSaida, what the child writes to its standard output is read
// and there once it has ended; its exit code reads for a person.
TEST(ProcessoWindows, SaidaCapturadaEDescricaoDoFim) {
  // No blank before the "&", because echo would print it as part of the line. "exit 3" sets the
  // code that the description has to show.
  TInicioProcesso inicio{"cmd /c \"echo um& exit 3\"", "", std::nullopt, {}};
  inicio.CapturaSaida = true;
  std::string erro;
  std::unique_ptr<TProcesso> p = TProcesso::FInicia(inicio, erro);
  ASSERT_TRUE(p) << erro;
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(30)));
  // The captured text keeps the CR LF that echo writes; nothing is trimmed or translated.
  EXPECT_EQ(p->SaidaCapturada(), "um\r\n");
  EXPECT_EQ(p->FDescricaoFim(), "saiu com o código 3");
}
