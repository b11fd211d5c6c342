// The system's service manager (systemd), reached only through this runner so that tests
// can put a scripted one in its place.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

class ServiceManagerRunner {
 public:
  virtual ~ServiceManagerRunner() = default;
  // Whether a service manager runs on this machine.
  virtual bool Available() = 0;
  // Runs systemctl with the arguments; returns its exit status (-1: could not run).
  virtual int Systemctl(const std::vector<std::string>& args) = 0;
};

// The runner in use: the real systemctl unless a test installed another.
ServiceManagerRunner& ServiceManager();
// Installs a runner (nullptr restores the real one). The caller keeps ownership.
void SetServiceManagerRunner(ServiceManagerRunner* runner);

}  // namespace tarvolin
