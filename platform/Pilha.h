// Stack records of thrown errors, and the description of their frames.
//
// While recording is on, every C++ throw in the process (also throws made and
// caught inside system libraries) records the throwing thread's return
// addresses at the moment of the throw, not where the error is caught. Each
// thread keeps only its last record; a rethrow keeps the record of the
// original throw. Recording is process-wide and counted: it is on while more
// PLigaRegistroPilha calls than PDesligaRegistroPilha calls were made.
#pragma once

#include <string>
#include <vector>

void PLigaRegistroPilha();
void PDesligaRegistroPilha();
bool FRegistroPilhaLigado();

// The calling thread's last record, innermost return address first (the
// throwing routine's own frame comes first). Empty when this thread has not
// thrown while recording was on.
std::vector<void*> FUltimaPilhaThread();

// The addresses of `pilha` that lie in the program's own executable, in
// order. Frames in system libraries and loaded client libraries are dropped.
std::vector<void*> FQuadrosDoPrograma(const std::vector<void*>& pilha);

// One line describing a return address of the program, in this order:
//   (OOOOOOOO){module      } [AAAAAAAA] unit.routine (line, "file", +d) +0xB
// OOOOOOOO: the address less the module's load address less 0x1000, at least
//   8 hex digits; module: the module's file name, filled to 12 characters;
//   AAAAAAAA: the absolute address, at least 8 hex digits;
// unit: the source file's name without extension (the module's when the
//   source file is unknown); routine: the demangled name of the routine that
//   owns the code (the enclosing one where code was inlined);
// line, file: the source line of the call; d: lines from the routine's first
//   line (the line of its entry point) to it, "?" when that is unknown or in
//   another file; B: bytes from the start of that line's code to the address.
// Without line information: "unit.routine +0xB", B counted from the routine's
// start. With nothing known: the first three items only. Raises
// std::runtime_error when the program's debug information exists but cannot
// be read. Threads that describe frames at once take turns.
std::string FDescreveQuadro(void* endereco);

// Loads what FDescreveQuadro needs (the program's debug information) now, so
// that the first description costs no more than the next ones. Call it on a
// thread of its own at start: a description asked for meanwhile waits for
// the load to end. Any thread; once per process is enough.
void PPreparaDescricaoPilha();
