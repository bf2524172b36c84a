// Starting other programs: the Firebird servers, the stop tool and the
// system's own helpers.
//
// A command line is one text, split into the program and its arguments by
// the rules of the Windows command line: blanks (space, tab) separate, double
// quotes group blanks into one argument and are dropped, and an argument that
// would be empty (a lone "" where an argument would begin) is skipped like a
// blank. Backslashes are ordinary characters except right before a double
// quote: 2n backslashes then a quote give n backslashes and the quote groups;
// 2n+1 backslashes then a quote give n backslashes and a literal quote.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line split into the program name and its arguments.
std::vector<std::string> FDivideLinhaComando(std::string_view linhaComando);

// One argument written for a command line so that the split above (and the
// Windows C run-time) gives it back whole. A text without blanks, tabs and
// double quotes is unchanged; any other is enclosed in double quotes, with
// its quotes and the backslashes before them (or before the closing quote)
// escaped. An empty text gives "", which the split skips.
std::string FCitaArgumento(std::string_view argumento);

// How to start one process.
struct TInicioProcesso {
  // Program and arguments (split as above). A program name with a directory
  // separator is used as given (a relative one is relative to the caller's
  // working directory, not the child's); a bare name is looked up through PATH.
  std::string LinhaComando;
  // Working directory of the child; the caller's own when empty.
  std::string Diretorio;
  // Written whole to a pipe on the child's standard input, which is then
  // closed; without it the standard input is the null device.
  std::optional<std::string> Entrada;
  // Called once, on a thread of the process layer, after the process has
  // ended and been reaped. It must only hand work on (post it to a loop).
  std::function<void()> AoTerminar;
  // The child's whole environment, one "NAME=value" text each; without it
  // the child gets the caller's (see FAmbienteProcesso).
  std::optional<std::vector<std::string>> Ambiente{};
  // Standard output and error go to a pipe that the process layer reads
  // (SaidaCapturada), instead of the null device.
  bool CapturaSaida = false;
};

// The caller's environment, one "NAME=value" text each, in the system's order.
std::vector<std::string> FAmbienteProcesso();

// What tells a running process from any other, as the system reports it.
// With the pid, the start time tells it from a later process that got its
// pid; the command line tells what it runs.
struct TIdentidadeProcesso {
  long Pid = 0;
  // When it started: on Linux the boot's id and the start time in clock
  // ticks since that boot (/proc/<pid>/stat, field 22), on Windows the
  // creation time (GetProcessTimes) in 100 ns units.
  std::string Inicio;
  // What it runs now: on Linux /proc/<pid>/cmdline (the arguments, each
  // ended by a NUL byte), on Windows the full path of its program. On Linux
  // it changes when the process executes another program.
  std::string Comando;
  bool operator==(const TIdentidadeProcesso&) const = default;
};

// The identity of the process `pid` while it runs; nothing when no such
// process runs (ended, a zombie) or it cannot be read (on Linux also for a
// moment after a start, while the program's arguments are not in place).
std::optional<TIdentidadeProcesso> FIdentidadeProcesso(long pid);

// A process that this program started (or adopted: see FAdota). The child runs with the caller's
// environment (or the one given), standard output and error on the null
// device and no other descriptor or handle of the caller; on POSIX in a
// session and process group of its own. It is always reaped when it ends (no
// zombie), whether or not its TProcesso still exists.
//
// Ending a process is safe against reuse of its id: once it has ended (and
// been reaped), Mata and Termina do nothing.
class TProcesso {
public:
  // Starts the process. Returns null when it cannot be started and sets
  // `erro` to the reason (the system's text for a missing program, one that
  // is not executable, a working directory that is missing, ...).
  static std::unique_ptr<TProcesso> FInicia(const TInicioProcesso& inicio, std::string& erro);
  // Takes over a running process that another program started (an earlier
  // copy of this one): only the process `identidade.Pid` when it runs now
  // with that start time and command line. Otherwise returns null, sets
  // `erro` and leaves the process alone. The process is then watched for its
  // end (`aoTerminar` as AoTerminar above; Linux: a pidfd, Windows: its
  // handle) and ended like a started one, through its pidfd or handle, so
  // never a later process with its pid. It is not reaped here (its parent is
  // another), and CodigoSaida gives nothing.
  static std::unique_ptr<TProcesso> FAdota(const TIdentidadeProcesso& identidade, std::function<void()> aoTerminar,
                                           std::string& erro);

  // Forgets the process; it goes on running and is still reaped when it ends.
  ~TProcesso();
  TProcesso(const TProcesso&) = delete;
  TProcesso& operator=(const TProcesso&) = delete;

  // The system's id of the process.
  long Pid() const;
  // Its identity now; nothing once it has ended.
  std::optional<TIdentidadeProcesso> Identidade() const;
  bool Rodando() const;
  // Waits up to `limite` for the end; true when it has ended.
  bool AguardaFim(std::chrono::milliseconds limite) const;
  // The exit code once it has ended by itself (exit status 0..255 on POSIX);
  // nothing while it runs or when a signal ended it.
  std::optional<int> CodigoSaida() const;
  // The signal that ended it, once it has ended (POSIX); nothing while it
  // runs, when it exited by itself, and always on Windows.
  std::optional<int> Sinal() const;
  // How it ended, for a person: "saiu com o código N", "terminou pelo sinal
  // N (SIGKILL)" (POSIX), "terminou" when not known (an adopted process);
  // empty while it runs.
  std::string FDescricaoFim() const;
  // What it wrote to its standard output and error (started with
  // CapturaSaida), up to the first 4 KiB, once it has ended; empty before.
  std::string SaidaCapturada() const;
  // Asks it to end: SIGTERM on POSIX; on Windows the same as Mata.
  void Termina();
  // Ends it at once: SIGKILL on POSIX, TerminateProcess on Windows.
  void Mata();
  // Ends it at once with what it started and left in its process group (a
  // script's commands): SIGKILL to the group of a started child on POSIX
  // while the child itself is not yet reaped; otherwise as Mata (on Windows,
  // the process alone).
  void MataGrupo();

  struct TEstado;

private:
  explicit TProcesso(std::shared_ptr<TEstado> estado);
  std::shared_ptr<TEstado> estado_;
};

// Starts the command line's program in `diretorio` (the caller's working
// directory when empty), as TProcesso does. With `espera`, waits without
// limit for the program to end and returns true exactly when it exited with
// code 0. Without, returns false at once. A program that cannot be started
// gives false; nothing is logged or raised.
bool FIniciaProcesso(const std::string& linhaComando, const std::string& diretorio, bool espera);

// Full path of the first executable file named `programa` in the directories
// of PATH (empty entries skipped), or empty when there is none. A name with a
// directory separator is not looked up and gives empty.
std::string FLocalizaNoPath(const std::string& programa);
