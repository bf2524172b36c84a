/*
 * Reserves loopback ports by file locks and offers helpers to listen on a port, probe it and wait
 * for it. The constructor walks the range from a random start, locks a port's file and then tries
 * to bind the port. The lock keeps other reservations away, the bind finds programs that know
 * nothing of the locks. The open descriptor in trava_ is the reservation, and closing it ends it.
 */
#include "tests/support/PortaReservada.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace {

constexpr int PrimeiraPorta = 20000;
constexpr int QuantidadePortas = 10000;
constexpr const char* DiretorioTravas = "/tmp/sentrova-portas";

sockaddr_in FEnderecoLocal(int porta) {
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(porta));
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return endereco;
}

// Binding without SO_REUSEADDR fails while anything, even a connection in
// TIME_WAIT, still holds the port.
bool FPortaLivre(int porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in endereco = FEnderecoLocal(porta);
  bool livre = bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
  close(s);
  return livre;
}

int FTravaPorta(int porta) {
  std::string caminho = std::string(DiretorioTravas) + "/" + std::to_string(porta);
  // The lock marks the reservation, not the file, which stays behind. Without O_CLOEXEC a started
  // program would inherit the descriptor and keep the lock after the test.
  int fd = open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // A lock held elsewhere fails at once, and the caller goes on to the next port. Since each open
  // has its own lock, this also works between two reservations in one process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TPortaReservada::TPortaReservada() {
  mkdir(DiretorioTravas, 01777);
  // The umask cuts the mode given to mkdir, so it is set again here.
  chmod(DiretorioTravas, 01777);  // shared by every user that runs tests
  std::random_device aleatorio;
  int inicio = static_cast<int>(aleatorio() % QuantidadePortas);
  for (int i = 0; i < QuantidadePortas; ++i) {
    // Wraps round the range: with inicio 9998, i = 3 gives 20000 + 10001 % 10000 = 20001.
    int porta = PrimeiraPorta + (inicio + i) % QuantidadePortas;
    int trava = FTravaPorta(porta);
    if (trava < 0) continue;
    if (FPortaLivre(porta)) {
      numero_ = porta;
      trava_ = trava;
      return;
    }
    close(trava);
  }
  // Also reached when the lock files cannot be opened, as each port is then skipped.
  throw std::runtime_error("no free loopback port in 20000-29999");
}

TPortaReservada::~TPortaReservada() { close(trava_); }

int FEscutaLoopback(int porta, int fila) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket");
  int sim = 1;
  // Lets the bind succeed while old connections in TIME_WAIT remain on the port, which FPortaLivre
  // above counts as taken.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  sockaddr_in endereco = FEnderecoLocal(porta);
  if (bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || listen(s, fila) != 0) {
    close(s);
    throw std::runtime_error("cannot listen on port " + std::to_string(porta));
  }
  return s;
}

bool FPortaAberta(int porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in endereco = FEnderecoLocal(porta);
  bool aberta = connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
  close(s);
  return aberta;
}

bool FAguardaPorta(int porta, bool aberta, std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    // Tested before the deadline, so a limit of zero still gives one probe.
    if (FPortaAberta(porta) == aberta) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
