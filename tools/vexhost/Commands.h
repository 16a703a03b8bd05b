// The commands of vexhost. Each takes the words after its name, prints its own help for -h or
// --help, and returns an exit code or ends with a CommandError.
#pragma once

#include "tools/vexhost/StopRequest.h"

#include <string>
#include <vector>

struct CommandContext {
    std::vector<std::string> args; // the words after the command's name
    std::string modulePath;        // --module given before the command, else empty
    const CStopRequest& stop;
};

struct Command {
    const char* name;
    const char* summary; // one line for the overview
    int (*run)(const CommandContext& context);
};

const std::vector<Command>& AllCommands();

int RunWatch(const CommandContext& context);
int RunList(const CommandContext& context);
int RunSend(const CommandContext& context);
int RunPort(const CommandContext& context);
int RunPorts(const CommandContext& context);
int RunMap(const CommandContext& context);
int RunUnmap(const CommandContext& context);
int RunMaps(const CommandContext& context);
int RunRegister(const CommandContext& context);
int RunUnregister(const CommandContext& context);
int RunDemo(const CommandContext& context);
int RunStats(const CommandContext& context);
int RunTrace(const CommandContext& context);
int RunDoctor(const CommandContext& context);
int RunUdevRule(const CommandContext& context);
