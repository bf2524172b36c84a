#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Processo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/ProcessoFilho.h"
#include "tests/support/ProcessoOrfao.h"
#include "tests/support/ProgramaSubstituto.h"

namespace {

using std::chrono::steady_clock;

// Waits, up to a deadline, for a condition that a child brings about.
template <typename Condicao>
bool FAguarda(Condicao condicao) {
  auto limite = steady_clock::now() + std::chrono::seconds(10);
  while (!condicao()) {
    if (steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PTornaExecutavel(const std::string& caminho) {
  std::filesystem::permissions(caminho, std::filesystem::perms::owner_all);
}

// A script that records its working directory and each argument (argv[0]
// first) between brackets, one per line.
std::string FEscreveGravador(const TDiretorioTemporario& dir, const std::string& nome) {
  dir.Escreve(nome, "#!/bin/sh\n"
                    "pwd > '" + dir / "cwd" + "'\n"
                    "printf '[%s]\\n' \"$0\" \"$@\" > '" + dir / "argv" + "'\n");
  PTornaExecutavel(dir / nome);
  return dir / nome;
}

}  // namespace

TEST(Processo, IdentidadeComoOSistemaInforma) {
  TProcessoOrfao orfao("exec sleep 600");
  const TIdentidadeProcesso& identidade = orfao.Identidade();
  EXPECT_EQ(identidade.Pid, orfao.Pid());
  EXPECT_EQ(identidade.Comando, std::string("sleep\0" "600\0", 10));
  // The boot's id and the start time in clock ticks.
  EXPECT_EQ(identidade.Inicio.find(':'), 36u) << identidade.Inicio;
  EXPECT_EQ(FIdentidadeProcesso(orfao.Pid()), identidade);

  std::string erro;
  std::unique_ptr<TProcesso> filho = TProcesso::FInicia({"sleep 601", "", std::nullopt, {}}, erro);
  ASSERT_TRUE(filho) << erro;
  std::optional<TIdentidadeProcesso> doFilho;
  ASSERT_TRUE(FAguarda([&] { return (doFilho = filho->Identidade()).has_value(); }));
  EXPECT_EQ(doFilho->Comando, std::string("sleep\0" "601\0", 10));
  EXPECT_EQ(FIdentidadeProcesso(filho->Pid()), doFilho);
  filho->Mata();
  ASSERT_TRUE(filho->AguardaFim(std::chrono::seconds(10)));
  EXPECT_FALSE(filho->Identidade());
  EXPECT_FALSE(FIdentidadeProcesso(0));
  EXPECT_FALSE(FIdentidadeProcesso(-1));
}

// Only the process that still runs with the recorded start and command line
// is adopted; any other identity is refused and the process left alone.
TEST(Processo, AdotaSoOMesmoProcesso) {
  TProcessoOrfao orfao("exec sleep 600");
  TIdentidadeProcesso outroInicio = orfao.Identidade(), outroComando = outroInicio, semProcesso = outroInicio;
  outroInicio.Inicio += "1";
  outroComando.Comando = std::string("sleep\0" "60\0", 9);
  semProcesso.Pid = 0;
  for (const TIdentidadeProcesso& errada : {outroInicio, outroComando, semProcesso}) {
    bool avisado = false;
    std::string erro;
    EXPECT_FALSE(TProcesso::FAdota(errada, [&] { avisado = true; }, erro));
    EXPECT_NE(erro, "");
    EXPECT_FALSE(avisado);
  }
  EXPECT_TRUE(orfao.Vivo());

  std::mutex trava;
  int avisos = 0;
  std::string erro;
  std::unique_ptr<TProcesso> adotado = TProcesso::FAdota(orfao.Identidade(), [&] {
    std::lock_guard<std::mutex> t(trava);
    ++avisos;
  }, erro);
  ASSERT_TRUE(adotado) << erro;
  EXPECT_EQ(adotado->Pid(), orfao.Pid());
  EXPECT_TRUE(adotado->Rodando());
  EXPECT_FALSE(adotado->AguardaFim(std::chrono::milliseconds(50)));
  EXPECT_EQ(adotado->Identidade(), orfao.Identidade());
  // Its end, by another's hand, is seen and announced once.
  kill(static_cast<pid_t>(orfao.Pid()), SIGKILL);
  EXPECT_TRUE(adotado->AguardaFim(std::chrono::seconds(10)));
  EXPECT_FALSE(adotado->Rodando());
  EXPECT_FALSE(adotado->CodigoSaida());
  EXPECT_FALSE(adotado->Identidade());
  EXPECT_TRUE(FAguarda([&] {
    std::lock_guard<std::mutex> t(trava);
    return avisos == 1;
  }));
  adotado->Mata();  // ended: nothing is sent
}

// An adopted process is ended as a started one is: Termina asks (SIGTERM),
// Mata ends one that ignores the request.
TEST(Processo, AdotadoTerminaEMata) {
  TProcessoOrfao educado("exec sleep 600");
  TDiretorioTemporario dir;
  // It says when its SIGTERM is ignored.
  TProcessoOrfao teimoso("exec sh -c 'trap \"\" TERM; touch " + dir / "pronto" + "; while :; do sleep 1; done'");
  ASSERT_TRUE(FAguarda([&] { return dir.Existe("pronto"); }));
  std::string erro;
  std::unique_ptr<TProcesso> a = TProcesso::FAdota(educado.Identidade(), {}, erro);
  std::unique_ptr<TProcesso> b = TProcesso::FAdota(teimoso.Identidade(), {}, erro);
  ASSERT_TRUE(a && b) << erro;
  a->Termina();
  b->Termina();
  EXPECT_TRUE(a->AguardaFim(std::chrono::seconds(10)));
  EXPECT_FALSE(b->AguardaFim(std::chrono::milliseconds(300)));
  EXPECT_TRUE(teimoso.Vivo());
  b->Mata();
  EXPECT_TRUE(b->AguardaFim(std::chrono::seconds(10)));
  EXPECT_FALSE(teimoso.Vivo());
}

TEST(Processo, DivideLinhaComandoComoOWindows) {
  using V = std::vector<std::string>;
  struct Caso { const char* linha; V partes; };
  const Caso casos[] = {
      {"", V{}},
      {"   \t ", V{}},
      {"a b  c", V{"a", "b", "c"}},
      {"a\tb \t c", V{"a", "b", "c"}},
      {"\"/x y/bin/fbserver\" -a -p 3050", V{"/x y/bin/fbserver", "-a", "-p", "3050"}},
      {"\"a b\"c d", V{"a bc", "d"}},
      {"a\"b c\"d", V{"ab cd"}},
      {"\"\" x \"\"", V{"x"}},
      {"a \"\" b", V{"a", "b"}},
      {"\"\"x", V{"x"}},
      {"\"a\tb\"", V{"a\tb"}},
      {"\"aberta sem fim", V{"aberta sem fim"}},
      {"C:\\S\\Parvex localhost/3050 u s", V{"C:\\S\\Parvex", "localhost/3050", "u", "s"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(FDivideLinhaComando(c.linha), c.partes) << c.linha;
}

TEST(Processo, FilhoVeDiretorioEArgumentosExatos) {
  TDiretorioTemporario dir, trabalho;
  std::string programa = FEscreveGravador(dir, "grava dor");
  std::string linha = "\"" + programa + "\" -a \"dois  brancos\" \"\" fim\tx";
  ASSERT_TRUE(FIniciaProcesso(linha, trabalho.Caminho(), true));
  EXPECT_EQ(dir.Le("cwd"), trabalho.Caminho().substr(0, trabalho.Caminho().size() - 1) + "\n");
  EXPECT_EQ(dir.Le("argv"), "[" + programa + "]\n[-a]\n[dois  brancos]\n[fim]\n[x]\n");
}

TEST(Processo, DiretorioVazioEODoChamador) {
  TDiretorioTemporario dir;
  std::string programa = FEscreveGravador(dir, "grava");
  ASSERT_TRUE(FIniciaProcesso(programa, "", true));
  EXPECT_EQ(dir.Le("cwd"), std::filesystem::current_path().string() + "\n");
}

TEST(Processo, NomeRelativoEDoDiretorioDoChamadorNaoDoFilho) {
  TDiretorioTemporario chamador, filho;
  std::filesystem::create_directory(chamador / "bin");
  FEscreveGravador(chamador, "bin/prog");
  std::filesystem::path anterior = std::filesystem::current_path();
  std::filesystem::current_path(chamador.Caminho());
  bool ok = FIniciaProcesso("bin/prog um", filho.Caminho(), true);
  std::filesystem::current_path(anterior);
  ASSERT_TRUE(ok);
  // A script's $0 is the file the system ran.
  EXPECT_EQ(chamador.Le("argv"), "[" + chamador / "bin/prog" + "]\n[um]\n");
  EXPECT_EQ(chamador.Le("cwd"), filho.Caminho().substr(0, filho.Caminho().size() - 1) + "\n");
}

TEST(Processo, NomeSemSeparadorEProcuradoNoPath) {
  TProgramaSubstituto substituto("ajudante", 0);
  ASSERT_TRUE(FIniciaProcesso("ajudante reboot agora", "", true));
  EXPECT_EQ(substituto.Chamadas(), std::vector<std::string>{"reboot agora"});
  substituto.SetCodigoSaida(1);
  EXPECT_FALSE(FIniciaProcesso("ajudante", "", true));
  EXPECT_EQ(substituto.Chamadas().size(), 2u);
}

TEST(Processo, FilhoHerdaSoEntradaESaidasPadraoNoDispositivoNulo) {
  TDiretorioTemporario dir;
  // Descriptors left open on purpose, without close-on-exec, as a listener
  // or a log file could be.
  int arquivo = open("/dev/zero", O_RDONLY);
  int soquete = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(arquivo, 3);
  ASSERT_GE(soquete, 3);
  // The listing runs in a subshell, so the redirection of its output does not
  // touch the descriptors of the shell being listed.
  std::string linha = "/bin/sh -c \"p=$$; (readlink /proc/$p/fd/0 /proc/$p/fd/1 /proc/$p/fd/2; "
                      "ls /proc/$p/fd) > '" + dir / "lista" + "'\"";
  bool ok = FIniciaProcesso(linha, "", true);
  close(arquivo);
  close(soquete);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dir.Le("lista"), "/dev/null\n/dev/null\n/dev/null\n0\n1\n2\n");
}

TEST(Processo, FilhoComecaComSinaisNoPadraoENenhumBloqueado) {
  TDiretorioTemporario dir;
  // The service blocks its stop signals for its own waiting and ignores
  // SIGPIPE; a server it starts must not inherit either.
  sigset_t termino, anterior;
  sigemptyset(&termino);
  sigaddset(&termino, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &termino, &anterior), 0);
  auto tratadorAnterior = std::signal(SIGPIPE, SIG_IGN);
  std::string linha = "/bin/sh -c \"p=$$; (grep -E '^Sig(Blk|Ign)' /proc/$p/status) > '" +
                      dir / "sinais" + "'\"";
  bool ok = FIniciaProcesso(linha, "", true);
  std::signal(SIGPIPE, tratadorAnterior);
  pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  ASSERT_TRUE(ok);
  unsigned long long bloqueados = 1, ignorados = 1;
  ASSERT_EQ(std::sscanf(dir.Le("sinais").c_str(), "SigBlk: %llx SigIgn: %llx", &bloqueados, &ignorados), 2);
  EXPECT_EQ(bloqueados, 0u);
  // Signals 1 to 31; the C library keeps its two internal ones (32 and 33)
  // ignored across the start, and the new program sets them up again.
  EXPECT_EQ(ignorados & 0x7fffffffu, 0u) << std::hex << ignorados;
}

TEST(Processo, EsperaDevolveVerdadeiroSoComCodigoZero) {
  struct Caso { const char* linha; bool espera; bool resultado; };
  const Caso casos[] = {
      {"/bin/sh -c \"exit 0\"", true, true},
      {"/bin/sh -c \"exit 3\"", true, false},
      {"/bin/sh -c \"kill -9 $$\"", true, false},
      {"/bin/sh -c \"exit 0\"", false, false},
  };
  for (const Caso& c : casos) EXPECT_EQ(FIniciaProcesso(c.linha, "", c.espera), c.resultado) << c.linha;
}

TEST(Processo, ProgramaQueNaoIniciaDaFalso) {
  TDiretorioTemporario dir;
  dir.Escreve("nao-executavel", "#!/bin/sh\nexit 0\n");
  const std::string linhas[] = {
      "", "  \"\" ", dir / "nao-existe", dir / "nao-executavel", "programa-que-nao-existe-no-path",
      "./nao-existe"};
  for (bool espera : {true, false})
    for (const std::string& linha : linhas) EXPECT_FALSE(FIniciaProcesso(linha, "", espera)) << linha;
  EXPECT_FALSE(FIniciaProcesso("/bin/sh -c \"exit 0\"", dir / "sem-diretorio", true));
}

TEST(Processo, FilhoNaoEsperadoNaoFicaZumbi) {
  TDiretorioTemporario dir;
  std::string linha = "/bin/sh -c \"echo $$ > '" + dir / "pid.tmp" + "' && mv '" + dir / "pid.tmp" +
                      "' '" + dir / "pid" + "'\"";
  ASSERT_FALSE(FIniciaProcesso(linha, "", false));
  ASSERT_TRUE(FAguarda([&] { return dir.Existe("pid"); }));
  std::string proc = "/proc/" + std::to_string(std::stoi(dir.Le("pid")));
  // A zombie keeps its /proc entry until it is reaped.
  EXPECT_TRUE(FAguarda([&] { return !std::filesystem::exists(proc); }))
      << FLeArquivo(proc + "/status");
}

TEST(Processo, FilhosNaoEsperadosNaoRoubamOCodigoDosEsperados) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(FIniciaProcesso("/bin/sh -c \"exit 7\"", "", false));
    ASSERT_TRUE(FIniciaProcesso("/bin/sh -c \"exit 0\"", "", true));
    ASSERT_FALSE(FIniciaProcesso("/bin/sh -c \"exit 5\"", "", true));
  }
}

TEST(Processo, LocalizaNoPath) {
  TDiretorioTemporario a, b;
  std::filesystem::create_directory(a / "prog");  // a directory is no program
  a.Escreve("texto", "nada");                      // nor is a file without execute permission
  b.Escreve("prog", "#!/bin/sh\n");
  b.Escreve("texto", "#!/bin/sh\n");
  PTornaExecutavel(b / "prog");
  PTornaExecutavel(b / "texto");
  std::string anterior = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ("::" + a.Caminho() + ":" + b.Caminho().substr(0, b.Caminho().size() - 1)).c_str(), 1);
  std::string prog = FLocalizaNoPath("prog");
  std::string texto = FLocalizaNoPath("texto");
  std::string ausente = FLocalizaNoPath("ausente");
  std::string comBarra = FLocalizaNoPath(b / "prog");
  setenv("PATH", anterior.c_str(), 1);
  EXPECT_EQ(prog, b / "prog");
  EXPECT_EQ(texto, b / "texto");
  EXPECT_EQ(ausente, "");
  EXPECT_EQ(comBarra, "");
}

// ---- TProcesso: a started process that the caller keeps -----------------

namespace {
std::unique_ptr<TProcesso> FInicia(const std::string& linha, std::optional<std::string> entrada = std::nullopt,
                                   std::function<void()> aoTerminar = {}, const std::string& diretorio = "") {
  std::string erro;
  std::unique_ptr<TProcesso> p = TProcesso::FInicia({linha, diretorio, std::move(entrada), std::move(aoTerminar)}, erro);
  EXPECT_TRUE(p) << linha << ": " << erro;
  return p;
}
}  // namespace

// The text given as input arrives whole on the child's standard input,
// which then ends; the child holds no other descriptor (the pipe's write end
// included), so it never waits for more.
TEST(Processo, EntradaChegaPorPipeQueSeFecha) {
  TDiretorioTemporario dir;
  std::string linha = "/bin/sh -c \"p=$$; (ls /proc/$p/fd) > '" + dir / "fds" + "'; cat > '" + dir / "lido" + "'\"";
  auto p = FInicia(linha, std::string("se gredo\"\\\n"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(p->CodigoSaida(), 0);
  EXPECT_EQ(dir.Le("lido"), "se gredo\"\\\n");
  EXPECT_EQ(dir.Le("fds"), "0\n1\n2\n");
}

TEST(Processo, RodandoAguardaComLimiteEMata) {
  auto p = FInicia("sleep 600");
  ASSERT_TRUE(p);
  EXPECT_GT(p->Pid(), 0);
  EXPECT_TRUE(p->Rodando());
  auto inicio = steady_clock::now();
  EXPECT_FALSE(p->AguardaFim(std::chrono::milliseconds(200)));
  EXPECT_GE(steady_clock::now() - inicio, std::chrono::milliseconds(200));
  EXPECT_EQ(p->CodigoSaida(), std::nullopt);
  p->Mata();
  EXPECT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_FALSE(p->Rodando());
  EXPECT_EQ(p->CodigoSaida(), std::nullopt);  // ended by a signal
  // Reaped: no zombie keeps the pid.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(p->Pid())));
  p->Mata();  // ended and reaped: nothing is signalled
  p->Termina();
}

TEST(Processo, SinalQueEncerrouEFimPorSiSemSinal) {
  auto p = FInicia("sleep 600");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Sinal(), std::nullopt);  // still running
  p->Mata();
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(p->Sinal(), SIGKILL);
  auto q = FInicia("/bin/sh -c \"exit 7\"");
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(q->CodigoSaida(), 7);
  EXPECT_EQ(q->Sinal(), std::nullopt);
}

// The whole group of the child goes, what it left in the background too;
// Mata alone leaves that behind.
TEST(Processo, MataGrupoEncerraOQueOFilhoIniciou) {
  TDiretorioTemporario dir;
  auto fFundo = [&](const std::string& nome) {
    return FInicia("/bin/sh -c \"sleep 600 & echo $! > " + dir / nome + "; wait\"");
  };
  auto fVivo = [](long pid) {
    std::string estado = FLeArquivo("/proc/" + std::to_string(pid) + "/stat");
    return !estado.empty() && estado.find(") Z") == std::string::npos;
  };
  for (bool grupo : {false, true}) {
    const std::string nome = grupo ? "grupo" : "so";
    auto p = fFundo(nome);
    ASSERT_TRUE(p);
    ASSERT_TRUE(FAguarda([&] { return std::atol(dir.Le(nome).c_str()) > 0; }));
    const long fundo = std::atol(dir.Le(nome).c_str());
    grupo ? p->MataGrupo() : p->Mata();
    ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
    if (grupo) {
      EXPECT_TRUE(FAguarda([&] { return !fVivo(fundo); }));
    } else {
      EXPECT_TRUE(fVivo(fundo));
      kill(static_cast<pid_t>(fundo), SIGKILL);
    }
  }
}

// A given environment is the child's whole environment.
TEST(Processo, AmbienteDadoEOAmbienteInteiroDoFilho) {
  TDiretorioTemporario dir;
  const std::string saida = dir / "env.txt";
  TInicioProcesso inicio{"/bin/sh -c \"/usr/bin/env > " + saida + "\"", "", std::nullopt, {}};
  inicio.Ambiente = std::vector<std::string>{"A=1", "B=um dois", "C="};
  std::string erro;
  auto p = TProcesso::FInicia(inicio, erro);
  ASSERT_TRUE(p) << erro;
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  const std::string ambiente = FLeArquivo(saida);
  EXPECT_NE(ambiente.find("A=1\n"), std::string::npos) << ambiente;
  EXPECT_NE(ambiente.find("B=um dois\n"), std::string::npos) << ambiente;
  EXPECT_NE(ambiente.find("C=\n"), std::string::npos) << ambiente;
  EXPECT_EQ(ambiente.find("PATH="), std::string::npos) << ambiente;
  // Without one, the caller's.
  const std::vector<std::string> proprio = FAmbienteProcesso();
  EXPECT_TRUE(std::any_of(proprio.begin(), proprio.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }));
}

TEST(Processo, TerminaPedeOFimComSigterm) {
  TDiretorioTemporario dir;
  auto p = FInicia("/bin/sh -c \"trap 'echo term > \\\"" + dir / "sinal" + "\\\"; exit 4' TERM; while :; do sleep 0.05; done\"");
  ASSERT_TRUE(p);
  // Sent only once the shell has set its trap (SIGTERM caught).
  ASSERT_TRUE(FAguarda([&] {
    std::string status = FLeArquivo("/proc/" + std::to_string(p->Pid()) + "/status");
    size_t i = status.find("SigCgt:");
    return i != std::string::npos && (std::stoull(status.substr(i + 7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
  }));
  p->Termina();
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(p->CodigoSaida(), 4);
  EXPECT_EQ(dir.Le("sinal"), "term\n");
}

// The end is announced once, after the process has been reaped, also when
// the caller has let go of its TProcesso.
TEST(Processo, AvisoDoFimDepoisDeColhido) {
  TDiretorioTemporario dir;
  std::mutex trava;
  std::vector<bool> avisos;  // whether /proc/<pid> was gone at the call
  long pid = 0;
  {
    auto p = FInicia("/bin/sh -c \"read x\"", std::string("fim\n"), [&] {
      std::lock_guard<std::mutex> t(trava);
      avisos.push_back(!std::filesystem::exists("/proc/" + std::to_string(pid)));
    });
    ASSERT_TRUE(p);
    std::lock_guard<std::mutex> t(trava);
    pid = p->Pid();
  }
  ASSERT_TRUE(FAguarda([&] {
    std::lock_guard<std::mutex> t(trava);
    return !avisos.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> t(trava);
  EXPECT_EQ(avisos, std::vector<bool>{true});
}

// A start that fails says why, naming the program.
TEST(Processo, InicioQueFalhaDizPorQue) {
  TDiretorioTemporario dir;
  dir.Escreve("nao-executavel", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directory(dir / "diretorio");
  struct Caso { std::string linha, diretorio, erro; };
  const Caso casos[] = {
      {"\"" + dir / "nao existe" + "\" -a", "", dir / "nao existe" + ": " + std::strerror(ENOENT)},
      {dir / "nao-executavel", "", dir / "nao-executavel" + ": " + std::strerror(EACCES)},
      {dir / "diretorio", "", dir / "diretorio" + ": " + std::strerror(EISDIR)},
      {"programa-que-nao-existe-no-path", "", "programa-que-nao-existe-no-path: " + std::string(std::strerror(ENOENT))},
      {"/bin/true", dir / "sem-diretorio", "/bin/true: " + std::string(std::strerror(ENOENT))},
      {"  ", "", "linha de comando vazia"},
  };
  for (const Caso& c : casos) {
    std::string erro;
    EXPECT_EQ(TProcesso::FInicia({c.linha, c.diretorio, std::nullopt, {}}, erro), nullptr) << c.linha;
    EXPECT_EQ(erro, c.erro) << c.linha;
  }
}

// With CapturaSaida, what the child writes to its standard output and error
// is read (the first 4 KiB kept) and there once it has ended; the child's
// descriptors are still only 0, 1 and 2. How it ended reads for a person:
// its exit code, or the signal by number and name.
TEST(Processo, SaidaCapturadaEDescricaoDoFim) {
  TDiretorioTemporario dir;
  struct Caso {
    std::string linha;
    std::string saida;
    std::string fim;
  };
  const std::string grande(5000, 'g');
  const Caso casos[] = {
      {"/bin/sh -c \"echo um; echo dois >&2; ls /proc/$$/fd; exit 3\"", "um\ndois\n0\n1\n2\n", "saiu com o código 3"},
      {"/bin/sh -c \"printf %s " + grande + "\"", grande.substr(0, 4096), "saiu com o código 0"},
      {"/bin/sh -c \"echo antes; kill -KILL $$\"", "antes\n", "terminou pelo sinal 9 (SIGKILL)"},
      {"/bin/sh -c \"kill -SEGV $$\"", "", "terminou pelo sinal 11 (SIGSEGV)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linha);
    TInicioProcesso inicio{c.linha, dir.Caminho(), std::nullopt, {}};
    inicio.CapturaSaida = true;
    std::string erro;
    std::unique_ptr<TProcesso> p = TProcesso::FInicia(inicio, erro);
    ASSERT_TRUE(p) << erro;
    ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
    EXPECT_EQ(p->SaidaCapturada(), c.saida);
    EXPECT_EQ(p->FDescricaoFim(), c.fim);
  }
  // Without it, nothing is read; while it runs, nothing is told.
  std::string erro;
  std::unique_ptr<TProcesso> p = TProcesso::FInicia({"sleep 600", "", std::nullopt, {}}, erro);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FDescricaoFim(), "");
  EXPECT_EQ(p->SaidaCapturada(), "");
  p->Mata();
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(p->SaidaCapturada(), "");
}

// A child that leaves a process of its own holding the output pipe still
// ends on time, with what it wrote itself.
TEST(Processo, SaidaPresaPorNetoNaoSeguraOFim) {
  TInicioProcesso inicio{"/bin/sh -c \"echo filho; sleep 5 & exit 0\"", "", std::nullopt, {}};
  inicio.CapturaSaida = true;
  std::string erro;
  std::unique_ptr<TProcesso> p = TProcesso::FInicia(inicio, erro);
  ASSERT_TRUE(p) << erro;
  ASSERT_TRUE(p->AguardaFim(std::chrono::seconds(10)));
  EXPECT_EQ(p->SaidaCapturada(), "filho\n");
  EXPECT_EQ(p->FDescricaoFim(), "saiu com o código 0");
}
