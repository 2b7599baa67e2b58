// The commands of nkvideo, one source file each (command_*.cpp): each registers its options on
// its CLI11 subcommand, bound to its own members, and runs once the command line is parsed.
#ifndef NK_TOOLS_NKVIDEO_COMMANDS_H
#define NK_TOOLS_NKVIDEO_COMMANDS_H

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

namespace nkvideo {

class Command {
 public:
  virtual ~Command() = default;
  virtual const char* name() const = 0;
  // The command's positionals and options, on its subcommand `app`.
  virtual void add_options(CLI::App* app) = 0;
  // The exit status (0 done, 1 failed, 2 bad command line, 130 interrupted).
  virtual int run() = 0;
};

std::unique_ptr<Command> make_probe_command();
std::unique_ptr<Command> make_tonemap_command();
std::unique_ptr<Command> make_key_command();
std::unique_ptr<Command> make_upscale_command();

}  // namespace nkvideo

#endif
