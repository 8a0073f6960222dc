#!/usr/bin/env python3
"""Every thread the program starts runs inside a barrier (base::Thread or base::JThread), so an
exception that escapes its body becomes a log line instead of std::terminate. This looks at what
the compiler made of src/, not at the source text. Every std::thread, std::jthread and
std::async builds the state its new thread runs from, an object of
std::thread::_State_impl<_Invoker<tuple<callable, ...>>>, whose table of virtual functions the
object file that starts the thread must hold, whatever alias, container or header the source
hides the thread behind, and however much the compiler inlined: its name says what the thread
runs. A thread that runs the lambda made inside base::Thread or base::JThread is the barrier's
(as are std::async's and a std::packaged_task's, which hand any exception to their future); one
that runs anything else is a plain thread, as is a call to pthread_create or thrd_create.
The few deliberate ones are listed below, each with its reason and how many it starts (counted
by what they run: two plain threads of one object file that run the same kind of callable
count once; and an object file that calls the C interface counts one for it, however many
calls the compiler's inlining left, which differs between the optimised and the debugging
builds).

First the check is shown to catch the ways a thread hides from a reading of the source: small
sources, each starting a plain thread in one way (a member container declared in a header, a
type alias, pthread_create, a thread inside a barrier's body), are compiled optimised and not
and must each fail it; one that starts its thread with base::Thread must pass.

Usage: plain_threads_test.py SOURCE-ROOT BUILD-ROOT CXX
"""
import concurrent.futures
import pathlib
import re
import subprocess
import sys
import tempfile

# Source file: (plain threads it starts, why they have no barrier).
ALLOWED = {
    "src/base/time/clock.cpp": (1, "the clock's scheduler: each callback it runs has its own barrier, "
                              "and a loop stopped by one would leave every timer of the process "
                              "unfired"),
    "src/crashlog/signal_handler.cpp": (
        1, "the signal watcher must end the process: an exception there still ends it "
           "(terminate), where a barrier would leave it running with the signal ignored"),
    "src/platform/low_priority_thread.cpp": (
        1, "catches every exception and rethrows it in the caller, which waits for the thread"),
    # Boost.Asio's own threads (its resolver's worker, which runs getaddrinfo and nothing of
    # ours; the completions run on the caller's io_context), started in its headers.
    "src/engine/gateway/streaming_socket.cpp": (1, "Boost.Asio's resolver thread"),
    "src/platform/shell/bridge_server.cpp": (1, "Boost.Asio's resolver thread"),
}

# What a thread runs, from the name of its state's table of virtual functions (nm -C).
THREAD_STATE = re.compile(r"vtable for std::thread::_State_impl<std::thread::_Invoker<std::tuple<(.*)$")
# The lambda made inside base::Thread or base::JThread; and what std::async and a
# std::packaged_task run, which hand any exception to their future: barriers of their own.
BARRIER_LAMBDA = re.compile(r"^(?:ombrel::base::J?Thread<|void \(std::__future_base::_Async_state_impl<|"
                            r"std::packaged_task<)")
# The C interfaces, called by name.
C_START = re.compile(r"\b(?:pthread_create|thrd_create)\b")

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
        "plant.cpp": "#include <pthread.h>\nstatic void* Run(void*) { return nullptr; }\n"
                     "void Start() { pthread_t t; pthread_create(&t, nullptr, Run, nullptr); }\n",
    },
}
# The right way, which must pass.
BARRIER_PLANT = {
    "plant.cpp": '#include "base/errors/barrier.h"\nstd::thread base_thread_;\n'
                 'void Start() { base_thread_ = ombrel::base::Thread("Plant", [] {}); }\n',
}


def thread_starts(obj):
    """The plain threads an object file starts: (kinds of callable run by a std::thread,
    1 when it calls pthread_create or thrd_create)."""
    symbols = subprocess.run(["nm", "-C", str(obj)], capture_output=True, text=True, check=True)
    std = 0
    calls_c = False
    for line in symbols.stdout.splitlines():
        m = THREAD_STATE.search(line)
        if m and not BARRIER_LAMBDA.match(m.group(1)):
            std += 1
        calls_c = calls_c or bool(re.match(r"\s+U ", line) and C_START.search(line))
    return std, int(calls_c)


def offences(objects):
    """(source, what) for every object file whose threads are not allowed; objects maps each
    object file to the source it was compiled from."""
    found = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        counts = dict(zip(objects, pool.map(thread_starts, objects)))
    for obj, source in sorted(objects.items(), key=lambda kv: kv[1]):
        std, posix = counts[obj]
        total = std + posix
        allowed = ALLOWED.get(source, (0, ""))[0]
        if total > allowed:
            what = []
            if std:
                what.append(f"{std} kind(s) of plain std::thread")
            if posix:
                what.append("the C interface (pthread_create or thrd_create)")
            found.append((source, f"{' and '.join(what)}, {allowed} allowed"))
        elif total < allowed:
            found.append((source, f"starts {total} thread(s) where {allowed} are allowed; "
                                  "lower its entry, so that a new one is not let through"))
    return found


def project_objects(src_root, build_root):
    """The object files of src/, each with its source (objects whose source is gone are left out)."""
    objects = {}
    for obj in (build_root / "src" / "CMakeFiles").glob("*.dir/**/*.o"):
        rel = obj.relative_to(build_root / "src" / "CMakeFiles")
        source = pathlib.PurePosixPath("src", *rel.parts[1:])
        source = source.with_name(source.name[:-len(".o")])
        if (src_root / source).is_file():
            objects[obj] = source.as_posix()
    return objects


def compile_plant(cxx, src_root, folder, files, opt):
    folder.mkdir()
    for name, text in files.items():
        (folder / name).write_text(text)
    obj = folder / "plant.o"
    subprocess.run([cxx, "-std=c++2b", opt, "-c", "-I", str(src_root / "src"), "-o", str(obj),
                    str(folder / "plant.cpp")], check=True)
    return obj


def check_plants(cxx, src_root):
    """Each plant, built as the optimised and the debugging builds are, fails the check; the
    barrier's own thread passes it."""
    plants = [(name, files, opt) for name, files in list(PLANTS.items()) + [("barrier", BARRIER_PLANT)]
              for opt in ("-O2", "-O0")]
    ok = True
    with tempfile.TemporaryDirectory(prefix="plain-threads-") as tmp:
        def build(plant):
            name, files, opt = plant
            return compile_plant(cxx, src_root, pathlib.Path(tmp) / f"{name}{opt}", files, opt)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            objects = list(pool.map(build, plants))
        for (name, _, opt), obj in zip(plants, objects):
            found = offences({obj: f"plant/{name}.cpp"})
            if name == "barrier":
                for _, what in found:
                    print(f"FAIL: a thread started with base::Thread ({opt}) is taken for a plain one: "
                          f"{what}", file=sys.stderr)
                    ok = False
            elif not found:
                print(f"FAIL: a plain thread started through {name} ({opt}) passes the check",
                      file=sys.stderr)
                ok = False
    return ok


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src_root, build_root, cxx = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    failed = not check_plants(cxx, src_root)
    objects = project_objects(src_root, build_root)
    if len(objects) < 100:
        print(f"FAIL: {len(objects)} object files of src/ under {build_root}: build first",
              file=sys.stderr)
        return 1
    for source in sorted(set(ALLOWED) - set(objects.values())):
        print(f"FAIL: the allowed {source} has no object file; remove its entry", file=sys.stderr)
        failed = True
    for source, what in offences(objects):
        print(f"FAIL: {source}: {what} (start threads with base::Thread or base::JThread)",
              file=sys.stderr)
        failed = True
    if not failed:
        print(f"plain threads: the {len(PLANTS)} plants are caught; none outside the barrier in "
              f"{len(objects)} object files ({len(ALLOWED)} files allowed, each with its reason)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
