// Restarting the whole machine.
#pragma once

// Asks the system to restart now. Returns true exactly when the request was
// accepted. Windows: ExitWindowsEx(EWX_REBOOT) with the shutdown privilege
// enabled. POSIX: runs `systemctl reboot`, found through PATH, waits for it,
// and reports whether it exited with code 0.
bool FReiniciaMaquina();
