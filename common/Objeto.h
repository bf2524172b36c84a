// Root of every class that writes to the log: the log names the sender by
// its class name, so each sender class states its name as text.
#pragma once

class TObjeto {
public:
  virtual ~TObjeto() = default;
  virtual const char* ClassName() const = 0;
};
