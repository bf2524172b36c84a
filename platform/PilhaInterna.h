// Between the shared stack-record code (platform/Pilha.cpp) and each
// system's throw hook and stack walk (posix/, win32/). Not for other callers.
#pragma once

// Records the calling thread's stack as of the throw hook that calls it:
// the frames up to and including the hook are dropped. Does nothing while
// recording is off or while this thread is already recording.
void PGravaPilha();

// The system's stack walk: fills `quadros` with up to `maximo` return
// addresses of the calling thread, innermost first; returns how many.
int FCapturaPilha(void** quadros, int maximo);

// Work the system does once before the first record (loading the unwinder
// outside a throw).
void PPreparaRegistroPilha();
