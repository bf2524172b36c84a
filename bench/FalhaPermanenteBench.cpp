// What a permanently broken instance costs: three copies of the real
// Sentrova at once, each supervising one instance that never works: a wrong
// PATH (every start fails), a port held by another program (a listener of
// this bench that accepts and closes each connection), a wrong password (a
// real server, started by Sentrova, refusing its login). After the
// watchdog's grace period, over a window of seconds, each copy's CPU time
// (user + system, /proc/<pid>/stat) as a share of one core and the growth of
// its log, scaled to a day. Targets: at most 1 % of one core and at most
// 10 MB of log a day each. A small main, run by hand:
//
//   build/bin/FalhaPermanenteBench [--segundos=600]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medidas.h"
#include "common/FuncKelo.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoFilho.h"

namespace {
using Relogio = std::chrono::steady_clock;

// Another program on a port: accepts each connection and closes it.
class TOuvinteQueFecha {
public:
  explicit TOuvinteQueFecha(int porta) : fd_(FEscutaLoopback(porta, 64)) {
    fio_ = std::thread([this] {
      while (!fim_) {
        pollfd e{fd_, POLLIN, 0};
        if (poll(&e, 1, 100) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          close(c);
          ++aceitas_;
        }
      }
    });
  }
  ~TOuvinteQueFecha() {
    fim_ = true;
    fio_.join();
    close(fd_);
  }
  long Aceitas() const { return aceitas_; }

private:
  int fd_ = -1;
  std::atomic<bool> fim_{false};
  std::atomic<long> aceitas_{0};
  std::thread fio_;
};

// One copy of Sentrova in a directory of its own, with one instance.
struct TCopia {
  const char* Nome;
  TDiretorioTemporario Dir;
  TPortaReservada Pagina;
  std::unique_ptr<TProcessoFilho> Processo;
  double CpuInicio = 0;
  uintmax_t LogInicio = 0;

  TCopia(const char* nome, const std::string& caminho, const std::string& porta, const std::string& senha)
      : Nome(nome) {
    const std::string programa = FCopiaPrograma("Sentrova", Dir.Caminho());
    FCopiaPrograma("Parvex", Dir.Caminho());
    Dir.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + Pagina.Texto() + "\r\nMANTAINANCEBIND=127.0.0.1\r\n" +
                                    "[FB_A]\r\nPATH=" + caminho + "\r\nURL=localhost\r\nPORT=" + porta +
                                    "\r\nUSER_NAME=" + FEncriptaString("SYSDBA") +
                                    "\r\nPASSWORD=" + FEncriptaString(senha) + "\r\n");
    Processo = std::make_unique<TProcessoFilho>(std::vector<std::string>{programa}, Dir.Caminho());
  }
  std::string Log() const { return FArquivoLogDeHoje(Dir.Caminho(), "Sentrova"); }
  uintmax_t TamanhoLog() const {
    std::error_code erro;
    const uintmax_t n = std::filesystem::file_size(Log(), erro);
    return erro ? 0 : n;
  }
};
}  // namespace

int main(int argc, char** argv) {
  const int segundos = FArgumento(argc, argv, "--segundos=", 600);
  TDiretorioTemporario vazio;
  TPortaReservada livre;
  TInstanciaFirebird ocupada, recusa("senha-certa");
  TOuvinteQueFecha alheio(ocupada.NumeroPorta());
  std::vector<std::unique_ptr<TCopia>> copias;
  copias.push_back(std::make_unique<TCopia>("PATH errado", vazio / "nao-existe", livre.Texto(), "x"));
  copias.push_back(std::make_unique<TCopia>("porta de outro programa", ocupada.Diretorio(), ocupada.Porta(),
                                            ocupada.Senha()));
  copias.push_back(std::make_unique<TCopia>("senha errada", recusa.Diretorio(), recusa.Porta(), "senha-errada"));
  std::printf("three copies started; waiting 70 s for the watchdog's grace period...\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(70));
  if (!recusa.PortaAberta()) std::printf("WARNING: the refusing server does not listen\n");

  const auto inicio = Relogio::now();
  for (auto& c : copias) {
    c->CpuInicio = FSegundosCpu(c->Processo->Pid());
    c->LogInicio = c->TamanhoLog();
  }
  std::printf("measuring for %d s...\n", segundos);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  const double janela = std::chrono::duration<double>(Relogio::now() - inicio).count();

  bool dentro = true;
  for (auto& c : copias) {
    const double cpu = FSegundosCpu(c->Processo->Pid()) - c->CpuInicio;
    const double bytes = static_cast<double>(c->TamanhoLog() - c->LogInicio);
    const double porDia = bytes / janela * 86400 / (1024 * 1024);
    const double nucleo = 100 * cpu / janela;
    dentro = dentro && porDia <= 10 && nucleo <= 1;
    std::printf("%-24s CPU %6.3f %% of one core (%.1f ms/s)  log %8.0f bytes in %.0f s = %6.2f MB/day  %s\n", c->Nome,
                nucleo, 1000 * cpu / janela, bytes, janela, porDia,
                porDia <= 10 && nucleo <= 1 ? "(within 1 %, 10 MB)" : "(OFF TARGET)");
  }
  std::printf("the other program's connections: %ld\n", alheio.Aceitas());
  for (auto& c : copias) {
    std::printf("\n--- %s: the log's last lines\n", c->Nome);
    const std::vector<TEntradaLog> entradas = FLeEntradasLog(FLeArquivo(c->Log()));
    for (size_t i = entradas.size() > 8 ? entradas.size() - 8 : 0; i < entradas.size(); ++i)
      std::printf("%s %s %s\n", entradas[i].hora.c_str(), entradas[i].nivel.c_str(), entradas[i].mensagem.c_str());
  }
  for (auto& c : copias) {
    c->Processo->Sinaliza(SIGTERM);
    c->Processo->EsperaFim(std::chrono::seconds(60));
  }
  return dentro ? 0 : 1;
}
