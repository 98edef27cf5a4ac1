// The process entry point: platform set-up, the arguments, one run.
#include "cli/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zembrik::platform::PrepareProcess();
  const int status = zembrik::RunTool(zembrik::platform::CommandLineArguments(argc, argv));
  zembrik::platform::FlushStandardOutput();
  zembrik::platform::FinishProcess();
  return status;
}
