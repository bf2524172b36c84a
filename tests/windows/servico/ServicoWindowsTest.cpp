// Sentrova.exe as a Windows service, end to end through the service control
// manager: install with its settings and description, start, the status page
// over a real TCP connection, stop (the stop commands and the log's last
// line after the SCM reports the service stopped), uninstall; and a start
// that fails without the client library. The Firebird client is the Wine
// client pair (the Linux client library); no server listens on the
// instance's port, so it shows "N".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextoSistema.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/windows/servico/ControleServico.h"

namespace fs = std::filesystem;

namespace {
class ServicoWindows : public ::testing::Test {
protected:
  void SetUp() override {
    WSADATA dados;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &dados), 0);
    // A directory with a blank: the registered path must name one file.
    diretorio_ = dir_ / "app com brancos/";
    fs::create_directory(diretorio_);
    for (const char* arquivo : {"Sentrova.exe", "Parvex.exe"}) fs::copy_file(FBin(arquivo), diretorio_ + arquivo);
    programa_ = FBarras(diretorio_ + "Sentrova.exe");
    porta_ = FPortaLivre();
    // A port nothing listens on.
    portaFirebird_ = std::to_string(FPortaLivre());
    PEscreveArquivo(diretorio_ + "Sentrova.ini",
                    "[CONFIG]\r\nMANTAINANCEPORT=" + std::to_string(porta_) +
                        "\r\n[FB_A]\r\nPATH=C:\\fb-a\\\r\nURL=127.0.0.1\r\nPORT=" + portaFirebird_ + "\r\n");
    ASSERT_EQ(FExecuta("\"" + programa_ + "\" /INSTALL /SILENT"), 0);
  }
  void TearDown() override {
    PParaEDesinstala(programa_);
    WSACleanup();
  }
  std::string Log() const { return FLeArquivo(FArquivoLogDeHoje(diretorio_, "Sentrova")); }

  TDiretorioTemporario dir_;
  std::string diretorio_;
  std::string programa_;
  int porta_ = 0;
  std::string portaFirebird_;
};
}  // namespace

TEST_F(ServicoWindows, InstalaIniciaServePaginaParaEDesinstala) {
  fs::copy_file(std::string(SENTROVA_FIREBIRD_WINE) + "/gds32.dll", diretorio_ + "gds32.dll");
  THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_ALL_ACCESS));
  ASSERT_NE(servico.h, nullptr);

  // The settings of the registration.
  std::vector<BYTE> memoria(8192);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(memoria.data());
  DWORD n = 0;
  ASSERT_TRUE(QueryServiceConfigA(servico.h, config, static_cast<DWORD>(memoria.size()), &n));
  EXPECT_EQ(config->dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
  EXPECT_EQ(config->dwStartType, DWORD(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(std::string(config->lpDisplayName), "FireBird Sentrova");
  EXPECT_STRCASEEQ(config->lpBinaryPathName, ("\"" + programa_ + "\"").c_str());
  char descricao[512] = {};
  DWORD tamanho = sizeof descricao;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\SvVardonService",
                         "Description", RRF_RT_REG_SZ, nullptr, descricao, &tamanho),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(descricao).rfind("FireBird Sentrova ", 0), 0u) << descricao;
  // A source of the Application event log, whose messages are the program's.
  const char* fonte = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\SvVardonService";
  char arquivoMensagens[MAX_PATH * 2] = {};
  tamanho = sizeof arquivoMensagens;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, fonte, "EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                         arquivoMensagens, &tamanho),
            ERROR_SUCCESS);
  EXPECT_STRCASEEQ(arquivoMensagens, programa_.c_str());
  DWORD tipos = 0;
  tamanho = sizeof tipos;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, fonte, "TypesSupported", RRF_RT_REG_DWORD, nullptr, &tipos, &tamanho),
            ERROR_SUCCESS);
  EXPECT_EQ(tipos, DWORD(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
  // Recovery: the service is started again after a crash. (Wine accepts the
  // setting but keeps none, and answers this query with ERROR_INVALID_LEVEL.)
  std::vector<BYTE> recuperacao(8192);
  if (QueryServiceConfig2A(servico.h, SERVICE_CONFIG_FAILURE_ACTIONS, recuperacao.data(),
                           static_cast<DWORD>(recuperacao.size()), &n)) {
    auto* falhas = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(recuperacao.data());
    ASSERT_GE(falhas->cActions, 1u);
    EXPECT_EQ(falhas->lpsaActions[0].Type, SC_ACTION_RESTART);
  } else {
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  }
  // The install run wrote only the log's first and last lines.
  EXPECT_EQ(FMensagensLog(Log()),
            (std::vector<std::string>{"**** Log iniciado ****", "**** Log finalizado ****"}));

  ASSERT_TRUE(StartServiceA(servico.h, 0, nullptr));
  SERVICE_STATUS_PROCESS rodando = FEsperaEstado(servico.h, SERVICE_START_PENDING);
  ASSERT_EQ(rodando.dwCurrentState, DWORD(SERVICE_RUNNING));
  EXPECT_EQ(rodando.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));

  std::string resposta = FPedeStatus(porta_);
  EXPECT_EQ(resposta.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << resposta;
  EXPECT_NE(resposta.find("<tr><td>A</td><td>127.0.0.1</td><td>" + portaFirebird_ + "</td><td>N</td>"),
            std::string::npos)
      << resposta;

  HANDLE processo = OpenProcess(SYNCHRONIZE, FALSE, rodando.dwProcessId);
  ASSERT_NE(processo, nullptr);
  SERVICE_STATUS s;
  ASSERT_TRUE(ControlService(servico.h, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(FEsperaEstado(servico.h, SERVICE_STOP_PENDING).dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(WaitForSingleObject(processo, 60000), WAIT_OBJECT_0);
  CloseHandle(processo);

  std::vector<std::string> mensagens = FMensagensLog(Log());
  ASSERT_FALSE(mensagens.empty());
  EXPECT_EQ(mensagens.back(), "**** Log finalizado ****");
  bool parvex = false, iniciado = false;
  for (const std::string& m : mensagens) {
    parvex = parvex || (m.find("Parvex\" 127.0.0.1/" + portaFirebird_) != std::string::npos);
    iniciado = iniciado || m == FTextoSistema("Serviço inicializado.");
  }
  EXPECT_TRUE(iniciado);
  EXPECT_TRUE(parvex);

  // A service is deleted when its last handle closes.
  CloseServiceHandle(servico.h);
  servico.h = nullptr;
  EXPECT_EQ(FExecuta("\"" + programa_ + "\" /UNINSTALL /SILENT"), 0);
  THandle removido(OpenServiceA(scm.h, NomeServico, SERVICE_QUERY_STATUS));
  EXPECT_EQ(removido.h, nullptr);
  HKEY chave = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, fonte, 0, KEY_READ, &chave), ERROR_FILE_NOT_FOUND);
  if (chave) RegCloseKey(chave);
}

namespace {
// For its life, Wine loads `dll` in the program `exe` only from a file in
// the search path (the program's DllOverrides), never as a builtin.
class TSomenteArquivo {
public:
  TSomenteArquivo(const std::string& exe, const std::string& dll)
      : chave_("Software\\Wine\\AppDefaults\\" + exe), dll_(dll) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (chave_ + "\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExA(h, dll_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), sizeof "native");
    RegCloseKey(h);
  }
  ~TSomenteArquivo() { RegDeleteTreeA(HKEY_CURRENT_USER, chave_.c_str()); }

private:
  std::string chave_, dll_;
};
}  // namespace

TEST_F(ServicoWindows, SemGds32OInicioFalhaComAMensagemDaBiblioteca) {
  // The real-server tests' builtin client library lies in WINEDLLPATH; as
  // on Windows, Sentrova.exe here finds no gds32.dll at all.
  TSomenteArquivo semBuiltin("Sentrova.exe", "gds32");
  THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_START | SERVICE_QUERY_STATUS));
  ASSERT_NE(servico.h, nullptr);
  ASSERT_TRUE(StartServiceA(servico.h, 0, nullptr));
  SERVICE_STATUS_PROCESS fim = FEsperaEstado(servico.h, SERVICE_START_PENDING);
  // The process may still be tearing down; wait until the SCM has it stopped.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fim.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fim = FEstado(servico.h);
  }
  EXPECT_EQ(fim.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(fim.dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));

  // The install run closed the log once; the service's run closes it again.
  auto fechamentos = [this] {
    std::vector<std::string> m = FMensagensLog(Log());
    return std::count(m.begin(), m.end(), "**** Log finalizado ****");
  };
  auto limiteLog = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fechamentos() < 2 && std::chrono::steady_clock::now() < limiteLog)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<TEntradaLog> entradas = FLeEntradasLog(Log());
  bool erro = false;
  for (const TEntradaLog& e : entradas)
    erro = erro || (e.nivel == "ERRO  " && e.origem.rfind("TSvVardonService", 0) == 0 &&
                    e.mensagem.find("\"gds32.dll\"") != std::string::npos);
  EXPECT_TRUE(erro) << Log();
  ASSERT_FALSE(entradas.empty());
  EXPECT_EQ(entradas.back().mensagem, "**** Log finalizado ****");
}

namespace {
// The visible top-level windows of class `classe` that belong to process `pid`.
std::vector<HWND> FJanelasDoProcesso(DWORD pid, const std::string& classe) {
  struct TBusca {
    DWORD pid;
    std::string classe;
    std::vector<HWND> achadas;
  } busca{pid, classe, {}};
  EnumWindows(
      [](HWND janela, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<TBusca*>(l);
        DWORD dono = 0;
        GetWindowThreadProcessId(janela, &dono);
        char nome[64] = {};
        GetClassNameA(janela, nome, sizeof nome);
        if (dono == b->pid && b->classe == nome) b->achadas.push_back(janela);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.achadas;
}

std::vector<HWND> FVisiveis(std::vector<HWND> janelas) {
  std::erase_if(janelas, [](HWND h) { return !IsWindowVisible(h); });
  return janelas;
}

bool FEsperaJanelas(DWORD pid, const std::string& classe, std::vector<HWND>& achadas) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((achadas = FVisiveis(FJanelasDoProcesso(pid, classe))).empty()) {
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
}  // namespace

// The operator chooses Habilitar in the tray's menu while the configuration
// file cannot be read: the service shows its warning box and nobody closes
// it. A stop through the SCM still completes at once, and the box goes.
TEST_F(ServicoWindows, ParadaComAvisoDaBandejaAbertoTerminaLogoEFechaOAviso) {
  fs::copy_file(std::string(SENTROVA_FIREBIRD_WINE) + "/gds32.dll", diretorio_ + "gds32.dll");
  THandle scm(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  THandle servico(OpenServiceA(scm.h, NomeServico, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  ASSERT_NE(servico.h, nullptr);
  ASSERT_TRUE(StartServiceA(servico.h, 0, nullptr));
  SERVICE_STATUS_PROCESS rodando = FEsperaEstado(servico.h, SERVICE_START_PENDING);
  ASSERT_EQ(rodando.dwCurrentState, DWORD(SERVICE_RUNNING));
  DWORD pid = rodando.dwProcessId;

  // The icon's hidden window, on the interactive desktop.
  std::vector<HWND> icone;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((icone = FJanelasDoProcesso(pid, "SentrovaBandeja")).empty() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(icone.size(), 1u);

  fs::remove(diretorio_ + "Sentrova.ini");
  fs::create_directory(diretorio_ + "Sentrova.ini");
  // A right click on the icon, as the shell reports it, opens the menu, and
  // an item's access key chooses it. Habilitar is greyed right after start,
  // so Desabilitar (D) goes first, then Habilitar (H).
  constexpr UINT WM_ICONE = WM_APP + 20;
  std::vector<HWND> menus;
  for (char tecla : {'d', 'h'}) {
    PostMessageA(icone[0], WM_ICONE, 1, WM_RBUTTONUP);
    ASSERT_TRUE(FEsperaJanelas(pid, "#32768", menus)) << "the menu did not open";
    PostMessageA(menus[0], WM_CHAR, static_cast<WPARAM>(tecla), 0);
    auto fimMenu = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!FVisiveis(FJanelasDoProcesso(pid, "#32768")).empty() && std::chrono::steady_clock::now() < fimMenu)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<HWND> caixas;
  ASSERT_TRUE(FEsperaJanelas(pid, "#32770", caixas)) << "no warning box was shown\n" << Log();

  HANDLE processo = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(processo, nullptr);
  auto parada = std::chrono::steady_clock::now();
  SERVICE_STATUS s;
  ASSERT_TRUE(ControlService(servico.h, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(FEsperaEstado(servico.h, SERVICE_STOP_PENDING).dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_LT(std::chrono::steady_clock::now() - parada, std::chrono::seconds(2));
  EXPECT_FALSE(IsWindow(caixas[0]));
  EXPECT_EQ(WaitForSingleObject(processo, 60000), WAIT_OBJECT_0);
  CloseHandle(processo);

  bool alerta = false;
  for (const TEntradaLog& e : FLeEntradasLog(Log()))
    alerta = alerta || (e.nivel == "ALERTA" && e.origem.rfind("TDmGerenciadorInterface", 0) == 0 &&
                        e.mensagem.find("Sentrova.ini") != std::string::npos);
  EXPECT_TRUE(alerta) << Log();
}
