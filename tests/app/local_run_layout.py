#!/usr/bin/env python3
"""Every file the build lays out in the program's folder comes with the `local_run` target.

`tools/setup.sh run` builds only `local_run`; a file of the program's folder that another
target makes (a game's scenario, a core) is then missing from a local run, and a folder
copied from it plays another game than a full build's. The check configures the source tree
in a folder of its own (nothing is built), reads the build's targets through CMake's file
API, and names every file in bin/ that `local_run` does not make.

    local_run_layout.py SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER
"""
import glob
import json
import os
import shutil
import subprocess
import sys


def targets_of(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = json.load(open(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
    codemodel = index["reply"]["codemodel-v2"]["jsonFile"]
    model = json.load(open(os.path.join(reply, codemodel)))
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        targets[entry["id"]] = json.load(open(os.path.join(reply, entry["jsonFile"])))
    return targets


def laid_out(source, build, target):
    """Files the target writes: its artifacts (named from the build folder), and the first
    output of each of its custom commands, which CMake lists as a generated source named
    OUTPUT.rule (named from the source folder, as every source is)."""
    files = [os.path.join(build, a["path"]) for a in target.get("artifacts", [])]
    for s in target.get("sources", []):
        path = s["path"]
        if s.get("isGenerated") and path.endswith(".rule"):
            files.append(os.path.join(source, path[: -len(".rule")]))
    return [os.path.normpath(f) for f in files]


def main():
    source, work, generator, cc, cxx = sys.argv[1:6]
    source = os.path.abspath(source)
    build = os.path.abspath(os.path.join(work, "local-run-layout-%d" % os.getpid()))
    shutil.rmtree(build, ignore_errors=True)
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    try:
        run = subprocess.run(
            ["cmake", "-S", source, "-B", build, "-G", generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DCMAKE_C_COMPILER=" + cc, "-DCMAKE_CXX_COMPILER=" + cxx],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            print(run.stdout)
            print("the source tree does not configure")
            return 1
        targets = targets_of(build)
        by_name = {t["name"]: i for i, t in targets.items()}
        if "local_run" not in by_name:
            print("no local_run target")
            return 1
        needed, todo = set(), [by_name["local_run"]]
        while todo:
            i = todo.pop()
            if i not in needed:
                needed.add(i)
                todo.extend(d["id"] for d in targets[i].get("dependencies", []))

        folder = os.path.join(build, "bin") + os.sep
        maker = {}
        for i, t in targets.items():
            for f in laid_out(source, build, t):
                if f.startswith(folder):
                    maker[f[len(folder):]] = i
        # What the local run's games need must be among them, or this reads the build wrongly.
        expected = ["tolvex", "libkormain.so", "Init/kof98.int"]
        expected += ["ROMs/" + os.path.basename(s)
                     for s in glob.glob(os.path.join(source, "stubs/cores/scenarios/*.scn"))]
        unseen = [f for f in expected if f not in maker]
        if unseen:
            print("the build lays out none of: " + ", ".join(sorted(unseen)))
            return 1
        missing = sorted("%s (%s)" % (f, targets[i]["name"]) for f, i in maker.items() if i not in needed)
        if missing:
            print("local_run does not lay out these files of the program's folder:")
            for line in missing:
                print("  " + line)
            return 1
        print("local_run lays out all %d files the build puts in the program's folder" % len(maker))
        return 0
    finally:
        shutil.rmtree(build, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
