// Loopback TCP ports for tests.
#pragma once

// A port on 127.0.0.1 that nothing listens on right now.
int FPortaLivre();
// Whether something accepts connections on 127.0.0.1 at `porta`.
bool FPortaAberta(int porta);
