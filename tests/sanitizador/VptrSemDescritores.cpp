// UBSan's vptr check out of descriptors, reduced: one error code of Asio's
// own category (the kind the HTTP server meets when a peer closes), built
// once with the process out of descriptors ("esgota") and once with them
// free. The object is the same static category both times; only the first
// run reports "member call ... which does not point to an object of type
// 'error_category' ... object has invalid vptr" and ends: to read the
// vtable, the check first opens a pipe (to test the memory is readable),
// and with no descriptor free it takes the vtable for unreadable.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

int main(int argc, char** argv) {
  std::vector<int> abertos;
  if (argc > 1 && std::strcmp(argv[1], "esgota") == 0)
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) abertos.push_back(fd);
  // Not the system or generic category: the constructor calls a virtual
  // member of the category, which the vptr check guards.
  boost::system::error_code erro = boost::asio::error::eof;
  for (int fd : abertos) close(fd);
  std::printf("%s (%zu descritores tomados)\n", erro.message().c_str(), abertos.size());
  return 0;
}
