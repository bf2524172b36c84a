// The processes of the machine as /proc shows them: who is whose child, and
// in which state, so that tests can see a program's children and its zombies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TEstadoProcesso {
  pid_t Pid = 0;
  pid_t Pai = 0;
  char Estado = '?';  // the state letter of /proc/<pid>/stat: R, S, D, Z, ...
};

// The state of one process; nothing when it does not exist (any more).
bool FEstadoProcesso(pid_t pid, TEstadoProcesso& estado);

// Every process whose parent is `pai`, zombies included.
std::vector<TEstadoProcesso> FFilhosDe(pid_t pai);

// The children of `pai` in state Z (ended and not reaped).
std::vector<pid_t> FZumbisDe(pid_t pai);

// A numeric field of /proc/<pid>/status ("VmRSS", "VmHWM", "Threads", ...):
// the number after the name, in kB for sizes; -1 when the field or the
// process is missing.
long FCampoStatus(pid_t pid, const std::string& campo);
