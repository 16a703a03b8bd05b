#!/usr/bin/env python3
"""The checks of vexhost.exe under wine, as one table of cases per situation.

scripts/wine-vexhost.sh sets a situation up (the registry's port, the phones, the unpacked
archive) and runs its cases here: each case runs vexhost.exe with its arguments, and the Linux
vexhost in its own store where the case compares the two, then checks the exit status and the
fields of the --json output (one object a line; "0.port" is the field port of the first line,
"-1.event" the field event of the last). Prints one line per case and ends with status 1 when
a case failed.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# A command of either host takes seconds; a hang ends here.
COMMAND_LIMIT_S = 120
# How long a phone may take to be found: wine starts threads and I/O slowly on a loaded machine.
PHONE_WAIT_S = 60
# How long watch may take to end after Ctrl-C.
STOP_LIMIT_S = 10
# The exit status of a command that the limit ended.
TIMED_OUT = 124
REGISTRY_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations"
PHONE_ID = 8193
NON_ASCII_FOLDER = "module-é"
NON_ASCII_TRACE = "trace-é.txt"


def phone_device(identity):
    return {"id": PHONE_ID, "name": identity, "status": 1, "inUse": 0}


def refused(words):
    first = words.split()[0]
    return {"name": first + " is refused", "args": words.split(), "exit": 2,
            "error_starts": "vexhost: " + first + " is not available on Windows: "}


def situations(com, identity):
    """The cases, by the situation that wine-vexhost.sh sets up for them."""
    port = str(com)
    wait = ["--wait", str(PHONE_WAIT_S * 1000)]
    device = "\\\\.\\COM" + port
    found = {"0.devices": [phone_device(identity)]}
    return {
        "plain": [
            {"name": "--version", "args": ["--version"], "exit": 0, "same_output": True},
            {"name": "--help lists the same commands", "args": ["--help"], "exit": 0,
             "same_section": "Commands:"},
            refused("map " + port + " /dev/null"),
            refused("unmap " + port),
            refused("maps"),
            refused("ports"),
            refused("demo"),
        ],
        # The registry value Port says COM<com> on both systems, and a phone serves each; the
        # user's choice may differ, as the module's tests leave one in the prefix.
        "registry": [
            {"name": "port from the registry", "args": ["port", "--json"], "exit": 0,
             "fields": {"0.port": com, "0.source": "registry", "0.registryKey": REGISTRY_KEY,
                        "0.device": device, "0.problem": None},
             "same_fields": ["0.port", "0.source", "0.registryKey", "0.problem"]},
            {"name": "port names the system registry", "args": ["port"], "exit": 0,
             "contains": "from the registry value Port under " + REGISTRY_KEY +
                         " in the system registry"},
            {"name": "list shows the phone", "args": ["list", "--json"] + wait, "exit": 0,
             "fields": found,
             "same_fields": ["0.media", "0.devices", "0.port.port", "0.port.source",
                             "0.port.registryKey"]},
            # The module wrote the counters to the store when it closed the port.
            {"name": "stats of the closed port", "args": ["stats", port, "--json"], "exit": 0,
             "fields": {"0.port": com, "0.state": "closed"}, "same_keys": ["0.counters"]},
        ],
        # A phone on COM<com> of the prefix: watch with --port stores the user's choice.
        "watch": [
            {"name": "watch sees the phone arrive and ends at Ctrl-C with 130",
             "args": ["watch", "--port", port, "--json"], "interrupt_at": "device-added",
             "exit": 130,
             "fields": {"0.event": "watching", "0.port.port": com, "0.port.source": "user",
                        "0.port.device": device, "-1.event": "watch-ends"},
             "any_line": {"event": "device-added", "device.id": PHONE_ID,
                          "device.name": identity}},
            {"name": "port shows the stored user's choice", "args": ["port", "--json"],
             "exit": 0, "linux_before": ["port", port],
             "fields": {"0.port": com, "0.source": "user", "0.userPort": com},
             "same_fields": ["0.port", "0.source", "0.userPort", "0.problem"]},
        ],
        # A phone for each system, on the user's choice.
        "send": [
            {"name": "send prints the phone's echo",
             "args": ["send", "--type", "40", "--body", "0102030405"] + wait, "exit": 0,
             "same_output": True},
        ],
        # Names the ANSI code page cannot hold reach the module whole: --module from the wide
        # command line, VEX_TRACE from the wide environment. list opens the port (the user's
        # choice) and so starts the trace.
        "non-ascii": [
            {"name": "--module with a non-ASCII path", "windows_before": ["port", port],
             "args": ["--module", "{module}", "list", "--json"] + wait,
             "env": {"VEX_TRACE": "{trace}"}, "exit": 0, "fields": found},
            {"name": "VEX_TRACE with a non-ASCII name", "file": NON_ASCII_TRACE},
        ],
        # vexhost.exe run from the unpacked Windows archive, beside the module and the toolkit
        # it ships with.
        "archive": [
            {"name": "the unpacked vexhost.exe tells its version", "args": ["--version"],
             "exit": 0, "same_output": True},
            {"name": "the unpacked vexhost.exe finds the phone",
             "args": ["list", "--port", port, "--json"] + wait, "exit": 0, "fields": found},
        ],
    }


class Run:
    """A finished command: its exit status and its outputs."""

    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def lines(self):
        return [json.loads(line) for line in self.out.splitlines() if line.strip()]

    def describe(self):
        return "exit %d\nstandard output:\n%s\nstandard error:\n%s" % (
            self.status, self.out, self.err)


def text_of(data):
    """Output of either host: wine's console CRs and its loader's notes left out."""
    text = data.decode("utf-8", "replace").replace("\r", "")
    return "".join(line for line in text.splitlines(True) if "wrong ELF class" not in line)


class Hosts:
    """vexhost.exe under wine with the CTS preload, and the Linux vexhost in its own store."""

    def __init__(self, options):
        self.work = options.work
        self.exe = options.exe or os.path.join(options.win_dir, "bin", "vexhost.exe")
        self.linux = os.path.join(options.linux_dir, "bin", "vexhost")
        self.values = {}

    def windows_command(self, args):
        return ["wine", self.exe] + [arg.format(**self.values) for arg in args]

    def windows_env(self, extra):
        env = dict(os.environ, VEX_CTS_CONTROL=os.path.join(self.work, "cts"),
                   LD_PRELOAD=os.path.join(self.work, "ctsplay.so"))
        env.update({key: value.format(**self.values) for key, value in extra.items()})
        return env

    def windows(self, args, extra=None):
        return run(self.windows_command(args), self.windows_env(extra or {}))

    def linux_run(self, args):
        env = dict(os.environ, VEX_HOME=os.path.join(self.work, "linux-home"), VEX_LOG="file")
        return run([self.linux] + args, env)


def run(command, env):
    """Runs a command to its end or the limit; its outputs go to files, so that no program it
    leaves behind can hold them open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=errors)
        try:
            status = process.wait(timeout=COMMAND_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = TIMED_OUT
        out.seek(0)
        errors.seek(0)
        return Run(status, text_of(out.read()), text_of(errors.read()))


def copy_lines(stream, lines):
    for line in stream:
        lines.put(line)


def event_of(line):
    """The event of a line of watch --json; None for a line that is no such object."""
    try:
        return json.loads(text_of(line)).get("event")
    except (ValueError, AttributeError):
        return None


def interrupted(hosts, case):
    """Runs a command until a line of its --json output has the event, then gives it Ctrl-C
    (SIGINT, which wine hands the console's handler as Ctrl-C) and takes what it printed."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(hosts.windows_command(case["args"]),
                                   env=hosts.windows_env({}), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=errors)
        lines = queue.Queue()
        reader = threading.Thread(target=copy_lines, args=(process.stdout, lines), daemon=True)
        reader.start()
        out = lines_until(lines, case["interrupt_at"])
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        reader.join(timeout=STOP_LIMIT_S)
        while not lines.empty():
            out += lines.get()
        errors.seek(0)
        return Run(process.returncode, text_of(out), text_of(errors.read()))


def lines_until(lines, event):
    """The lines up to the first of the event, or those that came while the phone may take."""
    out = b""
    deadline = time.monotonic() + PHONE_WAIT_S
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            break
        out += line
        if event_of(line) == event:
            break
    return out


def field(lines, path):
    value = lines
    for step in path.split("."):
        value = value[int(step)] if isinstance(value, list) else value[step]
    return value


def check_fields(case, windows, _linux):
    lines = windows.lines()
    return ["%s is %r, not %r" % (path, field(lines, path), wanted)
            for path, wanted in case["fields"].items() if field(lines, path) != wanted]


def check_same_fields(case, windows, linux):
    return ["%s: Windows %r, Linux %r" % (path, field(windows.lines(), path),
                                          field(linux.lines(), path))
            for path in case["same_fields"]
            if field(windows.lines(), path) != field(linux.lines(), path)]


def check_same_keys(case, windows, linux):
    return ["the names of %s differ" % path for path in case["same_keys"]
            if list(field(windows.lines(), path)) != list(field(linux.lines(), path))]


def check_any_line(case, windows, _linux):
    wanted = case["any_line"]
    for line in windows.lines():
        if all(has_field(line, path, value) for path, value in wanted.items()):
            return []
    return ["no line with %r" % wanted]


def has_field(line, path, value):
    try:
        return field(line, path) == value
    except (KeyError, IndexError, TypeError):
        return False


def check_same_output(_case, windows, linux):
    return [] if windows.out == linux.out else ["the output differs from the Linux one"]


def section(text, heading):
    """The lines from the heading to the first empty line after it."""
    lines = text.splitlines()
    start = lines.index(heading) if heading in lines else len(lines)
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return lines[start:end]


def check_same_section(case, windows, linux):
    heading = case["same_section"]
    mine = section(windows.out, heading)
    if not mine:
        return ["no section " + heading]
    return [] if mine == section(linux.out, heading) else [heading + " differs from the Linux one"]


def check_error_starts(case, windows, _linux):
    start = case["error_starts"]
    found = any(line.startswith(start) for line in windows.err.splitlines())
    return [] if found else ["no line of standard error starts with %r" % start]


def check_contains(case, windows, _linux):
    return [] if case["contains"] in windows.out else ["no %r in the output" % case["contains"]]


def check_exit(case, windows, linux):
    problems = [] if windows.status == case["exit"] else ["exit %d" % windows.status]
    if linux is not None and linux.status != case["exit"]:
        problems.append("Linux exit %d" % linux.status)
    return problems


CHECKS = {"exit": check_exit, "fields": check_fields, "same_fields": check_same_fields,
          "same_keys": check_same_keys, "any_line": check_any_line,
          "same_output": check_same_output, "same_section": check_same_section,
          "error_starts": check_error_starts, "contains": check_contains}
COMPARED = ("same_fields", "same_keys", "same_output", "same_section")


def before(hosts, case):
    """The commands a case needs first; their failures are the case's."""
    problems = []
    if "windows_before" in case:
        done = hosts.windows(case["windows_before"])
        problems += [] if done.status == 0 else ["before: " + done.describe()]
    if "linux_before" in case:
        done = hosts.linux_run(case["linux_before"])
        problems += [] if done.status == 0 else ["Linux before: " + done.describe()]
    return problems


def outcome(hosts, case):
    """The problems of a case, each a text; none when it passes."""
    if "file" in case:
        path = os.path.join(hosts.work, case["file"])
        return [] if os.path.isfile(path) and os.path.getsize(path) > 0 else ["no " + path]
    problems = before(hosts, case)
    windows = interrupted(hosts, case) if "interrupt_at" in case else hosts.windows(
        case["args"], case.get("env"))
    linux = hosts.linux_run(case["args"]) if any(key in case for key in COMPARED) else None
    try:
        for key, check in CHECKS.items():
            problems += check(case, windows, linux) if key in case else []
    except (ValueError, KeyError, IndexError, TypeError) as error:
        problems.append("unreadable output (%s)" % error)
    if problems:
        problems.append("Windows " + windows.describe())
        problems += ["Linux " + linux.describe()] if linux is not None else []
    return problems


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def prepare_non_ascii(hosts, options):
    """The module and its toolkit in a folder with a non-ASCII name, and a trace file's name."""
    folder = os.path.join(options.work, NON_ASCII_FOLDER)
    os.makedirs(folder, exist_ok=True)
    for name in ("VexRSMM.dll", "VexTools.dll"):
        shutil.copy(os.path.join(options.win_dir, "bin", name), folder)
    hosts.values["module"] = windows_path(folder) + "\\VexRSMM.dll"
    hosts.values["trace"] = windows_path(options.work) + "\\" + NON_ASCII_TRACE


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--work", "--win-dir", "--linux-dir", "--identity"):
        parser.add_argument(option, required=True)
    parser.add_argument("--com", type=int, required=True)
    parser.add_argument("--exe", help="the vexhost.exe to run instead of the build's")
    parser.add_argument("situation")
    options = parser.parse_args()
    hosts = Hosts(options)
    if options.situation == "non-ascii":
        prepare_non_ascii(hosts, options)
    failed = 0
    for case in situations(options.com, options.identity)[options.situation]:
        problems = outcome(hosts, case)
        if problems:
            failed += 1
            print("wine-test: vexhost: FAILED: %s: %s" % (case["name"], "\n".join(problems)),
                  file=sys.stderr)
        else:
            print("wine-test: vexhost: ok: " + case["name"])
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
