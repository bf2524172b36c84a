#include "tests/windows/servico/InstanciaWine.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/windows/servico/ControleServico.h"
#include "tests/windows/wine/ExecucaoUnix.h"

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// True when nothing holds `porta` on the loopback interface now.
bool FPortaDisponivel(int porta) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(porta));
  bool livre = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return livre;
}

// A free port from 30000-32767: below the range of outgoing connections'
// ports and apart from the Linux tests' (20000-29999). The instances of one
// test program take them in turn from a random start, so they never share one.
int FPortaInstancia() {
  constexpr int Primeira = 30000, Total = 2768;
  static std::atomic<int> proxima{static_cast<int>(std::random_device{}() % Total)};
  for (int i = 0; i < Total; ++i) {
    int porta = Primeira + proxima++ % Total;
    if (FPortaDisponivel(porta)) return porta;
  }
  throw std::runtime_error("no free port in 30000-32767");
}

// The Linux servers of the instance in directory $1: the pids that its start
// script recorded, still running (stopped included, ended or zombie not),
// with the instance as their FIREBIRD.
const char* const ScriptServidores = R"(d=$(cd "$1" && pwd) || exit 1
for p in $(cat "$d/run/fbserver.pids" 2>/dev/null); do
  estado=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1)
  case $estado in ''|Z|X) continue ;; esac
  tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "FIREBIRD=$d" && echo "$p"
done
exit 0)";

}  // namespace

TInstanciaWine::TInstanciaWine(const std::string& senha) : senha_(senha), porta_(FPortaInstancia()) {
  std::string saida;
  if (FShell("mktemp -d /tmp/sentrova-wine.XXXXXXXXXX", {}, &saida) != 0)
    throw std::runtime_error("mktemp failed: " + saida);
  diretorioUnix_ = saida.substr(0, saida.find('\n')) + "/";
  diretorio_ = FCaminhoWindows(diretorioUnix_);
  if (diretorio_.empty()) throw std::runtime_error("no Windows path for " + diretorioUnix_);
  if (diretorio_.back() != '\\') diretorio_ += '\\';
  // The source directory's path is the Linux one.
  std::string script = std::string(SENTROVA_SOURCE_DIR) + "/scripts/firebird-instance.sh";
  if (FShell("bash \"$2\" \"$1\" \"$3\" && mv \"$1/bin/fbserver\" \"$1/bin/fbserver.sh\"",
             {diretorioUnix_, script, senha_}, &saida) != 0)
    throw std::runtime_error("firebird-instance.sh failed: " + saida);
  if (!CopyFileA((std::string(SENTROVA_FIREBIRD_WINE) + "/fbserver.exe").c_str(), Programa().c_str(), TRUE))
    throw std::runtime_error("cannot copy fbserver.exe into " + Diretorio());
}

TInstanciaWine::~TInstanciaWine() {
  try {
    Mata();
  } catch (const std::exception&) {
    // Mata sent SIGKILL to every server it found; nothing more to do.
  }
  // By Linux, which never follows the links to the installed server's files.
  FShell("rm -rf \"$1\"", {diretorioUnix_});
}

long TInstanciaWine::FShell(const std::string& script, const std::vector<std::string>& argumentos,
                            std::string* saida) const {
  std::string arquivo = saidas_.Caminho() + "saida";
  std::vector<std::string> linha{"sh", "-c", "exec >\"$0\" 2>&1 </dev/null\n" + script,
                                 FCaminhoUnix(FBarras(arquivo))};
  linha.insert(linha.end(), argumentos.begin(), argumentos.end());
  long status = FExecutaUnix(linha);
  if (saida) *saida = FLeArquivo(arquivo);
  return status;
}

bool TInstanciaWine::AguardaServico(milliseconds limite) const {
  auto fim = Relogio::now() + limite;
  while (VersaoServidor().empty()) {
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

std::string TInstanciaWine::VersaoServidor() const {
  std::string saida;
  if (FShell("fbsvcmgr \"$1\" user SYSDBA password \"$2\" info_server_version",
             {"localhost/" + Porta() + ":service_mgr", senha_}, &saida) != 0)
    return std::string();
  const std::string rotulo = "Server version: ";
  size_t inicio = saida.find(rotulo);
  if (inicio == std::string::npos) return std::string();
  inicio += rotulo.size();
  return saida.substr(inicio, saida.find_first_of("\r\n", inicio) - inicio);
}

std::vector<long> TInstanciaWine::Servidores() const {
  std::string saida;
  FShell(ScriptServidores, {diretorioUnix_}, &saida);
  std::vector<long> pids;
  std::istringstream linhas(saida);
  for (long pid; linhas >> pid;) pids.push_back(pid);
  return pids;
}

bool TInstanciaWine::AguardaFim(const std::vector<long>& pids, milliseconds limite) const {
  auto fim = Relogio::now() + limite;
  for (;;) {
    std::vector<long> vivos = Servidores();
    bool algum = false;
    for (long pid : pids)
      for (long vivo : vivos) algum = algum || vivo == pid;
    if (!algum) return true;
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

bool TInstanciaWine::Sinaliza(long pid, const std::string& sinal) const {
  return FShell("kill -s \"$1\" \"$2\"", {sinal, std::to_string(pid)}) == 0;
}

void TInstanciaWine::Mata() {
  auto fim = Relogio::now() + std::chrono::seconds(10);
  for (std::vector<long> vivos; !(vivos = Servidores()).empty();) {
    for (long pid : vivos) Sinaliza(pid, "KILL");
    if (Relogio::now() >= fim) throw std::runtime_error("the servers of " + Diretorio() + " did not end in time");
    std::this_thread::sleep_for(milliseconds(50));
  }
}
