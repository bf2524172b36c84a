// The Win32 layer's small facilities: the executable's location, thread id
// and clock, appending to files, reading whole files, the system's code page,
// the console and the client library's loading.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/FuncKelo.h"
#include "platform/Aplicacao.h"
#include "platform/Biblioteca.h"
#include "platform/Console.h"
#include "platform/LeituraArquivo.h"
#include "platform/Sistema.h"
#include "platform/TextoSistema.h"
#include "tests/support/DiretorioTemporario.h"

namespace fs = std::filesystem;

TEST(AplicacaoWindows, CaminhoDoExecutavelComBarraInvertida) {
  std::string caminho = FCaminhoExecutavel();
  EXPECT_EQ(FSeparadorDiretorio(), '\\');
  // Guards the next check: with a path shorter than 15 characters, size() - 15 would wrap round
  // and substr would throw instead of failing the test.
  ASSERT_GT(caminho.size(), std::string("\\unit_tests.exe").size());
  EXPECT_EQ(caminho.substr(caminho.size() - 15), "\\unit_tests.exe") << caminho;
  // Dropping 14 characters removes "unit_tests.exe" and leaves the backslash before it, so the
  // application's path ends in a separator and a file name can be appended directly.
  EXPECT_EQ(FCaminhoAplicacao(), caminho.substr(0, caminho.size() - 14));
  EXPECT_EQ(FNomeAplicacao(), "unit_tests");
  EXPECT_EQ(FDiretorioDoCaminho("C:\\S\\Sentrova.exe"), "C:\\S\\");
  EXPECT_EQ(FNomeSemExtensao("C:\\S\\Sentrova.exe"), "Sentrova");
}

TEST(SistemaWindows, IdDaThreadEHoraLocalSaoOsDoSistema) {
  uint32_t principal = FIdThread();
  EXPECT_EQ(principal, GetCurrentThreadId());
  uint32_t outra = 0;
  // The join comes before the read of the id, so there is no race on it. The main thread is still
  // alive, so the system cannot have given its id to the other one.
  std::thread([&] { outra = FIdThread(); }).join();
  EXPECT_NE(outra, principal);

  // The two clock reads happen at different moments, so only the year and month are compared, and
  // the millisecond is checked for its range 0 to 999.
  SYSTEMTIME antes;
  GetLocalTime(&antes);
  TDataHoraLocal t = FDataHoraLocal();
  EXPECT_EQ(t.ano, antes.wYear);
  EXPECT_EQ(t.mes, antes.wMonth);
  EXPECT_GE(t.milissegundo, 0);
  EXPECT_LT(t.milissegundo, 1000);
}

TEST(SistemaWindows, AcrescentaCriaEDepoisAcrescentaNoFim) {
  TDiretorioTemporario dir;
  std::string arquivo = dir / "log.txt";
  EXPECT_EQ(FAcrescentaArquivo(arquivo, "a\r\n"), 0);
  // The length is given because a plain literal would end at the zero byte: b, NUL, c, CR and LF
  // make 5. With the 3 bytes of the first call the file must hold 8.
  EXPECT_EQ(FAcrescentaArquivo(arquivo, std::string("b\0c\r\n", 5)), 0);
  EXPECT_EQ(dir.Le("log.txt"), std::string("a\r\nb\0c\r\n", 8));
}

TEST(SistemaWindows, FalhaDeAcrescimoDaOCodigoDoSistema) {
  TDiretorioTemporario dir;
  fs::create_directory(dir / "pasta");
  // A directory cannot be opened as a file to write to, which Windows reports as access denied. In
  // the next case the parent directory is missing: the append creates the file but not the
  // directories above it.
  EXPECT_EQ(FAcrescentaArquivo(dir / "pasta", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(FAcrescentaArquivo(dir / "falta/log.txt", "x"), ERROR_PATH_NOT_FOUND);
}

TEST(LeituraArquivoWindows, LidoAusenteOuErro) {
  TDiretorioTemporario dir;
  // Seven bytes: "x=1", CR, LF, a zero byte and 0xE7, which is not valid UTF-8 on its own. They
  // must come back unchanged, with no line-end translation, no stop at the zero and no conversion.
  dir.Escreve("a.ini", std::string("x=1\r\n\0\xE7", 7));
  TLeituraArquivo lido = FLeArquivoInteiro(dir / "a.ini");
  EXPECT_EQ(lido.Estado, TLeituraArquivo::leLido);
  EXPECT_EQ(lido.Conteudo, std::string("x=1\r\n\0\xE7", 7));

  // Windows has separate codes for a missing file and a missing directory on the way to it; both
  // must count as absent, not as an error.
  for (const std::string& ausente : {dir / "b.ini", dir / "falta\\b.ini"})
    EXPECT_EQ(FLeArquivoInteiro(ausente).Estado, TLeituraArquivo::leAusente) << ausente;

  // The name exists but cannot be read as a file, so this is an error and not an absence: the
  // reason is filled in and the contents stay empty.
  fs::create_directory(dir / "pasta.ini");
  TLeituraArquivo pasta = FLeArquivoInteiro(dir / "pasta.ini");
  EXPECT_EQ(pasta.Estado, TLeituraArquivo::leErro);
  EXPECT_FALSE(pasta.Erro.empty());
  EXPECT_TRUE(pasta.Conteudo.empty());
}

TEST(TextoWindows, TextosDoProgramaEmWindows1252) {
  struct Caso {
    std::string utf8, esperado;
  };
  for (const Caso& c : {Caso{"Inicializando serviço.", "Inicializando servi\xE7o."},
                        Caso{"ação º õ €", "a\xE7\xE3o \xBA \xF5 \x80"},
                        Caso{"sem acento", "sem acento"},
                        Caso{"日本", "??"},
                        // Already in the code page: not valid UTF-8, kept.
                        Caso{"servi\xE7o", "servi\xE7o"}})
    EXPECT_EQ(FTextoSistema(c.utf8), c.esperado) << c.utf8;
}

TEST(ConsoleWindows, LinhaEmWindows1252TerminadaPorCrLf) {
  TDiretorioTemporario dir;
  std::string arquivo = dir / "saida.txt";
  HANDLE h = CreateFileA(arquivo.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE anterior = GetStdHandle(STD_OUTPUT_HANDLE);
  // This changes the Win32 handle only, not the C run-time's stdout, so the text reaches the file
  // only if the routine asks for the handle when it writes.
  SetStdHandle(STD_OUTPUT_HANDLE, h);
  PEscreveLinhaConsole("Conexão recusada");
  PEscreveLinhaConsole("");
  // Put back before the file is closed, so that the process is not left with a closed handle as
  // its standard output.
  SetStdHandle(STD_OUTPUT_HANDLE, anterior);
  CloseHandle(h);
  EXPECT_EQ(dir.Le("saida.txt"), "Conex\xE3o recusada\r\n\r\n");
}

TEST(BibliotecaWindows, CarregaAoLadoDoProgramaEDizOQueFalta) {
  EXPECT_EQ(FNomeBibliotecaClienteFirebird(), "gds32.dll");
  std::string erro;
  auto biblioteca = TBiblioteca::FCarrega("gds32.dll", erro);
  ASSERT_NE(biblioteca, nullptr) << erro;
  EXPECT_NE(biblioteca->FRotina("isc_service_attach", erro), nullptr) << erro;
  // An unknown routine gives null and its name in the error text; the library itself stays usable.
  EXPECT_EQ(biblioteca->FRotina("isc_nao_existe", erro), nullptr);
  EXPECT_NE(erro.find("isc_nao_existe"), std::string::npos) << erro;

  // Pinned: still loaded after its only holder is gone.
  biblioteca.reset();
  // GetModuleHandleA finds modules already loaded and never loads one, so a result here shows that
  // the library stayed in the process.
  EXPECT_NE(GetModuleHandleA("gds32.dll"), nullptr);

  EXPECT_EQ(TBiblioteca::FCarrega("nao-existe-sentrova.dll", erro), nullptr);
  EXPECT_NE(erro.find("nao-existe-sentrova.dll"), std::string::npos) << erro;
}

// The program's message table has each event id of the event log, with the
// entry's text as its only insert, so that Event Viewer shows the text.
TEST(SistemaWindows, TabelaDeMensagensDaOTextoDeCadaEvento) {
  std::vector<DWORD> ids = {0};
  for (DWORD id = 1000; id <= 1009; ++id) ids.push_back(id);
  for (DWORD id : ids) {
    SCOPED_TRACE(id);
    std::string insercao = "Evento started da instância \"A\"";
    // FORMAT_MESSAGE_ARGUMENT_ARRAY makes the call read an array of pointer-sized values; the cast
    // to va_list* below only satisfies the parameter's type.
    DWORD_PTR insercoes[] = {reinterpret_cast<DWORD_PTR>(insercao.c_str())};
    char texto[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, GetModuleHandleA(nullptr),
                                   id, 0, texto, sizeof texto, reinterpret_cast<va_list*>(insercoes));
    ASSERT_GT(n, 0u) << GetLastError();
    // The count n leaves out the terminating zero. The expected text is the insert plus CR LF, so
    // a message with any words of its own would fail.
    EXPECT_EQ(std::string(texto, n), insercao + "\r\n");
  }
}

// A listener of this process is found on its port, with this process's id
// (Wine's table names no owner: 0, which the supervisor tells as a process
// it could not identify); a free port has none.
TEST(SistemaWindows, OuvinteDaPortaEEsteProcesso) {
  WSADATA dados;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &dados), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one and the test cannot clash with a port
  // in use. getsockname then tells which one it was, in network byte order.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  int tamanho = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &tamanho);
  const int porta = ntohs(a.sin_port);
  std::optional<TOuvintePorta> ouvinte = FOuvintePortaTcp(porta);
  ASSERT_TRUE(ouvinte);
  // Wine's ntdll exports this routine and the one of Windows does not, which tells the two apart
  // at run time.
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(ouvinte->Pid, wine ? 0L : static_cast<long>(GetCurrentProcessId()));
  closesocket(s);
  EXPECT_FALSE(FOuvintePortaTcp(porta));
  WSACleanup();
}
