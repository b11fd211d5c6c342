/*
 * Routes service-manager calls through ServiceManager(), which returns the runner set by
 * SetServiceManagerRunner, or, when none is set or after nullptr, a static runner that passes its
 * arguments to the systemctl program.
 */
#include "platform/service_manager.h"

#include <atomic>

#include "platform/process.h"

namespace tarvolin {

namespace {

class SystemctlRunner : public ServiceManagerRunner {
 public:
  bool Available() override { return SystemdRunning(); }
  int Systemctl(const std::vector<std::string>& args) override {
    std::vector<std::string> argv = {"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
};

SystemctlRunner real_runner;
std::atomic<ServiceManagerRunner*> runner{nullptr};

}  // namespace

ServiceManagerRunner& ServiceManager() {
  ServiceManagerRunner* r = runner.load();
  return r ? *r : real_runner;
}

void SetServiceManagerRunner(ServiceManagerRunner* r) { runner = r; }

}  // namespace tarvolin
