#!/usr/bin/env python3
"""Every thread the program and its tools start runs inside a barrier (base::Thread or
base::JThread), so an exception that escapes its body becomes a log line instead of
std::terminate. This looks at what the compiler made of src/ and tools/, not at the source text.

Every std::thread, std::jthread and std::async builds the state its new thread runs from, an
object of std::thread::_State_impl<_Invoker<tuple<callable, ...>>>, whose table of virtual
functions the object file that starts the thread must hold, whatever alias, container or header
the source hides the thread behind, and however much the compiler inlined: its name says what
the thread runs. A thread that runs the lambda made inside base::Thread or base::JThread is the
barrier's (as are std::async's and a std::packaged_task's, which hand any exception to their
future); one that runs anything else is a plain thread.

Threads started through a C interface (pthread_create, thrd_create, GLib's g_thread_new, its
thread pools and tasks run in a thread, a timer or message queue that notifies on a thread of its
own, PulseAudio's threaded loop, which runs our callbacks) and Boost.Thread's are found by their
call sites: each place in the machine code that names one of them is a plain thread, counted once
per function that holds it; so is the address of one kept in data (a pointer called later,
anywhere). Those deliberate are listed in C_START_ALLOWED, by file and callee. The one exception is Boost.Asio's own threads, which it starts in its headers:
Asio wraps what each of its threads runs in posix_thread::func<F>, whose run() the object file
holds, so F says what the thread runs; only the files listed in ASIO_ALLOWED may hold them, and
only for the callables in ASIO_OWN (its resolver's worker, which runs getaddrinfo and nothing of
ours: the completions run on the caller's io_context).

The few deliberate std::thread starts are listed in ALLOWED, each with its reason and how many
it starts (counted by what they run: two plain threads of one object file that run the same kind
of callable count once).

First the check is shown to catch the ways a thread hides: small sources, each starting a
plain thread in one way, are compiled optimised and not and must each fail it (among them a
second C-interface start in a file allowed Asio's, and a plain thread in an object file of
tools/, found by the same walk of the build tree that reads the project's); the ones that start
their thread with base::Thread, or use Asio's resolver alone in an allowed file, must pass.

Usage: plain_threads_test.py SOURCE-ROOT BUILD-ROOT CXX
"""
import concurrent.futures
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

# Source file: (plain std::thread kinds it starts, why they have no barrier).
ALLOWED = {
    "src/base/time/clock.cpp": (1, "the clock's scheduler: each callback it runs has its own barrier, "
                              "and a loop stopped by one would leave every timer of the process "
                              "unfired"),
    "src/crashlog/signal_handler.cpp": (
        1, "the signal watcher must end the process: an exception there still ends it "
           "(terminate), where a barrier would leave it running with the signal ignored"),
    "src/platform/process/low_priority_thread.cpp": (
        1, "catches every exception and rethrows it in the caller, which waits for the thread"),
}
# Source file: why it may hold Boost.Asio's own threads (those of ASIO_OWN only).
ASIO_ALLOWED = {
    "src/engine/gateway/streaming/streaming_socket.cpp": "Boost.Asio's resolver thread",
    "src/platform/shell/bridge_server.cpp": "Boost.Asio's resolver thread",
}
# Source file: (C-interface start it may call, why what that thread runs cannot end the program).
C_START_ALLOWED = {
    "src/platform/audio/pulse_connection.cpp": (
        "pa_threaded_mainloop_start", "PulseAudio's loop thread: each callback of ours it runs "
        "(pulse_stream.cpp, pulse_context.cpp) stops an exception in a barrier"),
}
# What Asio's own threads run: the resolver's private scheduler and the scheduler's thread
# function it runs on; neither calls code of ours.
ASIO_OWN = re.compile(r"^boost::asio::detail::(?:resolver_service_base::work_scheduler_runner|"
                      r"scheduler::thread_function)$")

# What a thread runs, from the name of its state's table of virtual functions (nm -C).
THREAD_STATE = re.compile(r"vtable for std::thread::_State_impl<std::thread::_Invoker<std::tuple<(.*)$")
# The lambda made inside base::Thread or base::JThread; and what std::async and a
# std::packaged_task run, which hand any exception to their future: barriers of their own.
BARRIER_LAMBDA = re.compile(r"^(?:ombrel::base::J?Thread<|void \(std::__future_base::_Async_state_impl<|"
                            r"std::packaged_task<)")
# What one of Asio's threads runs (nm -C, a function defined in the object file).
ASIO_THREAD = re.compile(r" [TWtw] boost::asio::detail::posix_thread::func<(.*)>::run\(\)$")
# Calls that start a thread, by their linker names: the C interfaces, GLib's, Boost.Thread's.
C_START_NAMES = ("pthread_create", "thrd_create", "g_thread_new", "g_thread_try_new",
                 "g_thread_pool_new", "g_thread_pool_new_full", "g_task_run_in_thread",
                 "g_task_run_in_thread_sync", "g_thread_create_full", "timer_create", "mq_notify",
                 "pa_threaded_mainloop_start")
C_START = re.compile(r"^(?:" + "|".join(C_START_NAMES) + r")$|5boost6thread\d+start_thread")
# A relocation in objdump -dr's listing, and the function that holds the lines after it.
RELOCATION = re.compile(r"^\s+[0-9a-f]+: R_\w+\s+([^\s+-]+)")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
# A section of data (not code, not debugging information), where a relocation is an address kept.
DATA_SECTION = re.compile(r"^RELOCATION RECORDS FOR \[(\.(?:data|rodata|init_array|fini_array|tdata|bss)[^\]]*)\]:$")
DATA_RELOCATION = re.compile(r"^[0-9a-f]+\s+R_\w+\s+([^\s+-]+)")
# Asio's own functions (mangled), where its inlined thread starts sit.
ASIO_FUNCTION = re.compile(r"^_ZN?K?5boost4asio")
# The source line objdump -l names before the instructions of it, and Asio's headers.
LOCATION = re.compile(r"^(\S+):\d+(?: \(discriminator \d+\))?$")
ASIO_HEADER = re.compile(r"/boost/asio/")

PLANTS = {
    # The threads of a service kept in a member declared in its header.
    "member_container": {
        "tasks.h": "#pragma once\n#include <thread>\n#include <vector>\n"
                   "struct Tasks {\n  void Start();\n  std::vector<std::thread> tasks_;\n};\n",
        "plant.cpp": '#include "tasks.h"\n'
                     "void Tasks::Start() { tasks_.emplace_back(([this] { tasks_.clear(); })); }\n",
    },
    # A thread under another name.
    "type_alias": {
        "plant.cpp": "#include <thread>\nusing Worker = std::thread;\n"
                     "void Start() { Worker w([] {}); w.join(); }\n",
    },
    # A plain thread inside a body that base::Thread runs.
    "inside_a_barrier": {
        "plant.cpp": '#include "base/errors/barrier.h"\nstd::thread outer_;\n'
                     'void Start() { outer_ = ombrel::base::Thread("Plant", [] { std::thread([] {}).join(); }); }\n',
    },
    # The C interface.
    "pthread_create": {
        "plant.cpp": "#include <pthread.h>\n#include <stdexcept>\n"
                     'static void* Run(void*) { throw std::runtime_error("plant"); }\n'
                     "void Start() { pthread_t t; pthread_create(&t, nullptr, Run, nullptr); }\n",
    },
    # A second C-interface start in a file allowed Asio's resolver thread.
    "second_start_beside_asio": {
        "as": "src/platform/shell/bridge_server.cpp",
        "plant.cpp": "#include <boost/asio.hpp>\n#include <pthread.h>\n#include <stdexcept>\n"
                     'static void* Run(void*) { throw std::runtime_error("plant"); }\n'
                     "void Start() {\n  boost::asio::io_context io;\n"
                     "  boost::asio::ip::tcp::resolver r(io);\n"
                     '  r.async_resolve("localhost", "80", [](auto, auto) {});\n  io.run();\n'
                     "  pthread_t t; pthread_create(&t, nullptr, Run, nullptr);\n}\n",
    },
    # A pool of Asio's threads that runs our handlers, in a file allowed Asio's resolver.
    "asio_thread_pool": {
        "as": "src/platform/shell/bridge_server.cpp",
        "plant.cpp": "#include <boost/asio.hpp>\n#include <stdexcept>\n"
                     "void Start() {\n  boost::asio::thread_pool pool(2);\n"
                     '  boost::asio::post(pool, [] { throw std::runtime_error("plant"); });\n'
                     "  pool.join();\n}\n",
    },
    # GLib's thread.
    "g_thread_new": {
        "flags": "glib",
        "plant.cpp": "#include <glib.h>\n#include <stdexcept>\n"
                     'static gpointer Run(gpointer) { throw std::runtime_error("plant"); }\n'
                     'void Start() { g_thread_unref(g_thread_new("plant", Run, nullptr)); }\n',
    },
    # pthread_create's address kept in a variable, called through it.
    "pointer_in_a_variable": {
        "plant.cpp": "#include <pthread.h>\n#include <stdexcept>\n"
                     'static void* Run(void*) { throw std::runtime_error("plant"); }\n'
                     "int (*start)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;\n"
                     "void Start() { pthread_t t; start(&t, nullptr, Run, nullptr); }\n",
    },
    # A timer whose expiry runs on a thread the C library starts.
    "timer_on_a_thread": {
        "plant.cpp": "#include <signal.h>\n#include <time.h>\n#include <stdexcept>\n"
                     'static void Tick(union sigval) { throw std::runtime_error("plant"); }\n'
                     "void Start() {\n  sigevent ev{};\n  ev.sigev_notify = SIGEV_THREAD;\n"
                     "  ev.sigev_notify_function = Tick;\n  timer_t t;\n"
                     "  timer_create(CLOCK_MONOTONIC, &ev, &t);\n}\n",
    },
    # PulseAudio's loop thread started in a file not allowed it.
    "pulse_loop": {
        "plant.cpp": "#include <pulse/thread-mainloop.h>\n"
                     "void Start() { pa_threaded_mainloop_start(pa_threaded_mainloop_new()); }\n",
    },
    # Boost.Thread's.
    "boost_thread": {
        "plant.cpp": "#include <boost/thread/thread.hpp>\n#include <stdexcept>\n"
                     'void Start() { boost::thread t([] { throw std::runtime_error("plant"); }); t.join(); }\n',
    },
}
# The right ways, which must pass.
PASSING_PLANTS = {
    "barrier": {
        "plant.cpp": '#include "base/errors/barrier.h"\nstd::thread base_thread_;\n'
                     'void Start() { base_thread_ = ombrel::base::Thread("Plant", [] {}); }\n',
    },
    "asio_resolver_alone": {
        "as": "src/platform/shell/bridge_server.cpp",
        "plant.cpp": "#include <boost/asio.hpp>\n"
                     "void Start() {\n  boost::asio::io_context io;\n"
                     "  boost::asio::ip::tcp::resolver r(io);\n"
                     '  r.async_resolve("localhost", "80", [](auto, auto) {});\n  io.run();\n}\n',
    },
}
# A plain thread in a tool, laid out in a build tree as CMake lays out tools/.
TOOL_PLANT = {
    "plant.cpp": "#include <stdexcept>\n#include <thread>\n"
                 'void Start() { std::thread([] { throw std::runtime_error("plant"); }).detach(); }\n',
}


def c_start_calls(obj, lines=False):
    """(function, callee) for each function of the object file that calls a thread start, the
    calls Asio's headers make left out: told by the function that holds the call, and where
    that is not Asio's by the source line of the call (the build keeps debugging information,
    so a call that Asio's inlined code makes in a function of ours is on a line of Asio's)."""
    listing = subprocess.run(["objdump", "-drl" if lines else "-dr", "--no-show-raw-insn", str(obj)],
                             capture_output=True, text=True, check=True)
    calls = set()
    function = ""
    location = None
    for line in listing.stdout.splitlines():
        if m := FUNCTION.match(line):
            function, location = m.group(1), None
        elif m := LOCATION.match(line):
            location = m.group(1)
        elif (m := RELOCATION.match(line)) and C_START.search(m.group(1)):
            if ASIO_FUNCTION.match(function) or (location and ASIO_HEADER.search(location)):
                continue
            calls.add((function, m.group(1)))
    # Reading the lines takes twice as long: only where a call outside Asio's functions is seen.
    return c_start_calls(obj, True) if calls and not lines else sorted(calls)


def kept_addresses(obj):
    """("<section>", callee) for each address of a thread start kept in data."""
    listing = subprocess.run(["objdump", "-r", str(obj)], capture_output=True, text=True, check=True)
    kept = set()
    section = None
    for line in listing.stdout.splitlines():
        if line.startswith("RELOCATION RECORDS FOR"):
            m = DATA_SECTION.match(line)
            section = m.group(1) if m else None
        elif section and (m := DATA_RELOCATION.match(line)) and C_START.search(m.group(1)):
            kept.add((f"the data of {section}", m.group(1)))
    return sorted(kept)


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True)
    return out.stdout.splitlines()


def thread_starts(obj):
    """What an object file starts outside a barrier: (kinds of callable run by a plain
    std::thread, callables run by Asio's threads, [(function, callee)] of thread-start calls)."""
    symbols = subprocess.run(["nm", "-C", str(obj)], capture_output=True, text=True, check=True)
    std = 0
    asio = []
    calls_start = False
    for line in symbols.stdout.splitlines():
        m = THREAD_STATE.search(line)
        if m and not BARRIER_LAMBDA.match(m.group(1)):
            std += 1
        if m := ASIO_THREAD.search(line):
            asio.append(m.group(1))
        if re.match(r"\s+U ", line):
            name = line.split(None, 1)[1]
            calls_start = calls_start or name in C_START_NAMES or name.startswith("boost::thread::start_thread")
    calls = c_start_calls(obj) + kept_addresses(obj) if calls_start else []
    return std, sorted(set(asio)), calls


def offences(objects):
    """(source, what) for every object file whose threads are not allowed; objects maps each
    object file to the source it was compiled from."""
    found = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        counts = dict(zip(objects, pool.map(thread_starts, objects)))
    for obj, source in sorted(objects.items(), key=lambda kv: kv[1]):
        std, asio, calls = counts[obj]
        allowed = ALLOWED.get(source, (0, ""))[0]
        if std > allowed:
            found.append((source, f"{std} kind(s) of plain std::thread, {allowed} allowed"))
        elif std < allowed:
            found.append((source, f"starts {std} std::thread kind(s) where {allowed} are allowed; "
                                  "lower its entry, so that a new one is not let through"))
        allowed_callee = C_START_ALLOWED.get(source, ("", ""))[0]
        for function, callee in zip(demangle([f for f, _ in calls]), demangle([c for _, c in calls])):
            if callee != allowed_callee:
                found.append((source, f"{function} starts a thread with {callee}"))
        if allowed_callee and not any(c == allowed_callee for _, c in calls):
            found.append((source, f"no longer calls {allowed_callee}; remove its entry, so that a "
                                  "new one is not let through"))
        for runs in asio:
            if source not in ASIO_ALLOWED:
                found.append((source, f"a Boost.Asio thread that runs {runs} (no Asio thread allowed)"))
            elif not ASIO_OWN.match(runs):
                found.append((source, f"a Boost.Asio thread that runs {runs} (only the resolver's "
                                      "are allowed)"))
        if source in ASIO_ALLOWED and not asio:
            found.append((source, "holds no Boost.Asio thread; remove its entry, so that a new one "
                                  "is not let through"))
    return found


def project_objects(src_root, build_root):
    """The object files of src/ and tools/, each with its source (objects whose source is gone
    are left out)."""
    objects = {}
    for top in ("src", "tools"):
        cmake_files = build_root / top / "CMakeFiles"
        for obj in cmake_files.glob("*.dir/**/*.o"):
            rel = obj.relative_to(cmake_files)
            source = pathlib.PurePosixPath(top, *rel.parts[1:])
            source = source.with_name(source.name[:-len(".o")])
            if (src_root / source).is_file():
                objects[obj] = source.as_posix()
    return objects


def compile_plant(cxx, src_root, folder, files, opt, out=None):
    folder.mkdir(parents=True, exist_ok=True)
    flags = []
    if files.get("flags") == "glib":
        flags = shlex.split(subprocess.run(["pkg-config", "--cflags", "glib-2.0"], capture_output=True,
                                           text=True, check=True).stdout)
    for name, text in files.items():
        if name.endswith((".cpp", ".h")):
            (folder / name).write_text(text)
    obj = out or folder / "plant.o"
    obj.parent.mkdir(parents=True, exist_ok=True)
    command = [cxx, "-std=c++2b", opt, "-g", "-c", "-I", str(src_root / "src"), *flags, "-o", str(obj),
               str(folder / "plant.cpp")]
    # Once more on a failure: a compiler the shared machine's memory pressure killed is no result.
    for attempt in range(2):
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode == 0:
            return obj
        print(f"compiling {folder.name} failed ({run.returncode}):\n{run.stderr[-3000:]}", file=sys.stderr)
    raise RuntimeError(f"cannot compile the plant {folder.name}")


def check_tool_plant(cxx, src_root, tmp):
    """A plain thread in an object file of tools/ is found by the walk of the build tree."""
    ok = True
    for opt in ("-O2", "-O0"):
        tree = pathlib.Path(tmp) / f"tool{opt}"
        source = tree / "source" / "tools" / "plant-tool"
        obj = tree / "build" / "tools" / "CMakeFiles" / "plant-tool.dir" / "plant-tool" / "plant.cpp.o"
        compile_plant(cxx, src_root, source, TOOL_PLANT, opt, obj)
        found = offences(project_objects(tree / "source", tree / "build"))
        if not found:
            print(f"FAIL: a plain thread in a tool ({opt}) passes the check", file=sys.stderr)
            ok = False
        else:
            print(f"plant tools_std_thread{opt}: " + "; ".join(f"{s}: {w}" for s, w in found))
    return ok


def check_plants(cxx, src_root):
    """Each plant, built as the optimised and the debugging builds are, fails the check; the
    right ways pass it."""
    plants = [(name, files, opt, name in PASSING_PLANTS)
              for name, files in list(PLANTS.items()) + list(PASSING_PLANTS.items())
              for opt in ("-O2", "-O0")]
    ok = True
    with tempfile.TemporaryDirectory(prefix="plain-threads-") as tmp:
        def build(plant):
            name, files, opt, _ = plant
            return compile_plant(cxx, src_root, pathlib.Path(tmp) / f"{name}{opt}", files, opt)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            objects = list(pool.map(build, plants))
        for (name, files, opt, passes), obj in zip(plants, objects):
            found = offences({obj: files.get("as", f"plant/{name}.cpp")})
            if passes:
                for _, what in found:
                    print(f"FAIL: the right way {name} ({opt}) is taken for a plain thread: {what}",
                          file=sys.stderr)
                    ok = False
            elif not found:
                print(f"FAIL: a plain thread started through {name} ({opt}) passes the check",
                      file=sys.stderr)
                ok = False
            else:
                print(f"plant {name}{opt}: " + "; ".join(what for _, what in found))
        ok = check_tool_plant(cxx, src_root, tmp) and ok
    return ok


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src_root, build_root, cxx = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    failed = not check_plants(cxx, src_root)
    objects = project_objects(src_root, build_root)
    for top, least in (("src/", 100), ("tools/", 10)):
        count = sum(1 for s in objects.values() if s.startswith(top))
        if count < least:
            print(f"FAIL: {count} object files of {top} under {build_root}: build first",
                  file=sys.stderr)
            return 1
    for source in sorted((set(ALLOWED) | set(ASIO_ALLOWED) | set(C_START_ALLOWED)) - set(objects.values())):
        print(f"FAIL: the allowed {source} has no object file; remove its entry", file=sys.stderr)
        failed = True
    for source, what in offences(objects):
        print(f"FAIL: {source}: {what} (start threads with base::Thread or base::JThread)",
              file=sys.stderr)
        failed = True
    if not failed:
        print(f"plain threads: the {len(PLANTS) + 1} plants are caught; none outside the barrier in "
              f"{len(objects)} object files of src/ and tools/ ({len(ALLOWED) + len(ASIO_ALLOWED) + len(C_START_ALLOWED)} "
              "files allowed, each with its reason)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
