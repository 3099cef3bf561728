// quenby-cli: converts TiVo recordings from a terminal; see `quenby-cli --help`.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
  try {
    const CliOutcome outcome = CliMain(argc, argv,
                                       {std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1,
                                        isatty(STDERR_FILENO) == 1, isatty(STDOUT_FILENO) == 1});
    switch (outcome) {
      case CliOutcome::Success:
        return 0;
      case CliOutcome::Failure:
        return 1;
      case CliOutcome::UsageError:
        return 2;
      case CliOutcome::Interrupted:
        return 130;
    }
  } catch (const std::exception& e) {
    std::cerr << "quenby-cli: error: " << e.what() << '\n';
  }
  return 1;
}
