// Who listens on a TCP port, as the system tells it: the supervisor's check
// before it starts a server onto a port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Sistema.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/PortaReservada.h"

namespace {
// A socket of this process on the port: listening, or only bound.
int FSocket(int familia, int porta, bool escuta) {
  const int fd = socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int sim = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  int r;
  if (familia == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(porta));
    a.sin6_addr = in6addr_loopback;
    r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0 || (escuta && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// A listener of this process, on IPv4 or IPv6, is found with this process's
// pid and program name; a port that is only bound, or free, has none.
TEST(OuvintePorta, AchaOProcessoQueEscuta) {
  std::string nome = FLeArquivo("/proc/self/comm");
  while (!nome.empty() && nome.back() == '\n') nome.pop_back();
  for (int familia : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(familia == AF_INET ? "IPv4" : "IPv6");
    TPortaReservada porta;
    EXPECT_FALSE(FOuvintePortaTcp(porta.Numero()));
    const int ligado = FSocket(familia, porta.Numero(), false);
    ASSERT_GE(ligado, 0);
    EXPECT_FALSE(FOuvintePortaTcp(porta.Numero())) << "bound, not listening";
    close(ligado);
    const int escuta = FSocket(familia, porta.Numero(), true);
    ASSERT_GE(escuta, 0);
    std::optional<TOuvintePorta> ouvinte = FOuvintePortaTcp(porta.Numero());
    ASSERT_TRUE(ouvinte);
    EXPECT_EQ(ouvinte->Pid, static_cast<long>(getpid()));
    EXPECT_EQ(ouvinte->Nome, nome);
    close(escuta);
    EXPECT_FALSE(FOuvintePortaTcp(porta.Numero()));
  }
}
