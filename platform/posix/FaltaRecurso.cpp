/*
 * Tells a shortage of descriptors or memory from other errors, by code or by opening the null
 * device.
 */
#include "platform/FaltaRecurso.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool FErroSistemaFaltaRecurso(intptr_t codigo) {
  return codigo == EMFILE || codigo == ENFILE || codigo == ENOMEM || codigo == ENOBUFS;
}

bool FSemDescritorLivre() {
  const int descritor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (descritor < 0) return errno == EMFILE || errno == ENFILE;
  close(descritor);
  return false;
}
