#!/usr/bin/env python3
"""How long the update and bulk actions take, and what the tool costs as the site grows.

Two tables:

actions: on a generated site of 2 endpoints, 100 stacks and 400 containers, with a delay (--delay-ms,
100 by default) on every image-status, Docker and webhook answer, each action is run as a user
runs it (PORTAINERCTL_JOBS unset) and with PORTAINERCTL_JOBS=1:

  update_status -e host-001 -s all                    a stack image status each
  update_containers -e host-002 --service-id all      container image statuses, then recreates
  update_service -e host-001 --service-id all --check service image statuses
  stop_containers -e host-002 -s all                  a container list per stack, then the stops

  delayed     the delayed requests the action makes after the inventory load
  seq floor s those requests one after another: their count x the delay
  wall s      the whole run, load included (best of --runs)
  wall/floor  the run against its floor
  cpu s       the tool's own CPU time (user + sys)
  peak MiB    the tool's peak resident memory
  in flight   the most delayed requests the simulator had in flight at once

scale: `list_stacks -e all` without delay on the bench's usual site (200 endpoints, 2,000 stacks,
20,000 containers) and on one four times as large, with the tool's CPU time and peak memory, and
curl replaying the same requests one after another on one connection.

Options: --only actions|scale|registry, --action NAME (only that action's rows), --runs N, --delay-ms N,
--tool PATH (another build of the tool, to compare). Nothing here is a test: it prints figures.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inventory_load import REPO, VAULT_TOKEN, Simulator, curl_replay, max_in_flight  # noqa: E402

DELAYED = [
    ("GET", "/api/stacks/*/images_status"),
    ("POST", "/api/stacks/webhooks/*"),
    (None, "/api/docker/**"),
    (None, "/api/endpoints/*/docker/**"),
]

ACTIONS = [
    ["-a", "update_status", "-e", "host-001", "-s", "all"],
    ["-a", "update_containers", "-e", "host-002", "--service-id", "all"],
    ["-a", "update_service", "-e", "host-001", "--service-id", "all", "--check"],
    ["-a", "stop_containers", "-e", "host-002", "-s", "all"],
]


def is_delayed(entry):
    path = entry["path"].split("?", 1)[0]
    return (path.endswith("/images_status") or path.startswith("/api/stacks/webhooks/")
            or path.startswith("/api/docker/") or "/docker/" in path)


def is_load_list(entry):
    """The inventory load's container list of an endpoint (without a stack filter)."""
    path = entry["path"]
    return path.split("?", 1)[0].endswith("/docker/containers/json") and "filters=" not in path


def run_tool(tool, sim, folder, args, jobs, image_check=None):
    """One run: (wall s, cpu s, peak KiB, exit status)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PORTAINER_TOKEN", "SSL_CERT_FILE", "VAULT_CACERT", "PORTAINERCTL_JOBS",
                        "PORTAINERCTL_IMAGE_CHECK")}
    env.update({
        "PORTAINER_SITE": "portainer",
        "PORTAINER_URL": sim.urls["portainer"],
        "VAULT_ADDR": sim.urls["vault"],
        "VAULT_TOKEN": VAULT_TOKEN,
        "PORTAINERCTL_CONFIG": os.path.join(folder, "portainer.conf"),
        "PORTAINERCTL_LOG": os.path.join(folder, "portainer.log"),
        "TERM": "dumb",
    })
    if jobs is not None:
        env["PORTAINERCTL_JOBS"] = str(jobs)
    if image_check is not None:
        env["PORTAINERCTL_IMAGE_CHECK"] = image_check
    timing = os.path.join(folder, "time.txt")
    start = time.monotonic()
    result = subprocess.run(
        ["/usr/bin/time", "-f", "%M %U %S", "-o", timing, tool, "-t", "portainer", *args],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    with open(timing) as f:
        peak, user, system = f.read().split()[-3:]
    return wall, float(user) + float(system), int(peak), result.returncode


def measure_action(tool, sim, folder, args, jobs, delay_ms, runs, image_check=None):
    best = None
    for _ in range(runs):
        sim.control("POST", "/reset")
        sim.control("POST", "/faults", [
            {"listener": "portainer", "path": path, "delay_ms": delay_ms,
             **({"method": method} if method else {})} for method, path in DELAYED])
        wall, cpu, peak, status = run_tool(tool, sim, folder, args, jobs, image_check)
        if status not in (0, 3):  # 3: a check found updates
            raise SystemExit("bench: %s failed with status %d" % (" ".join(args), status))
        if best is None or wall < best["wall"]:
            entries = sim.control("GET", "/journal?listener=portainer")
            best = {"wall": wall, "cpu": cpu, "peak": peak, "entries": entries}
    delayed = [e for e in best["entries"] if is_delayed(e)]
    after_load = [e for e in delayed if not is_load_list(e)]
    return {
        "wall": best["wall"], "cpu": best["cpu"], "peak_mib": best["peak"] / 1024,
        "delayed": len(after_load), "floor": len(after_load) * delay_ms / 1000,
        "in_flight": max_in_flight(delayed),
    }


def actions_table(tool, sim_binary, folder, delay_ms, runs, names):
    fixture = os.path.join(folder, "actions.json")
    with open(fixture, "w") as f:
        subprocess.run([sim_binary, "--generate-fixture", "--endpoints", "2", "--stacks", "100",
                        "--containers", "400"], stdout=f, check=True)
    print("actions: 2 endpoints, 100 stacks, 400 containers; %d ms on every image-status, Docker "
          "and webhook answer; %s, %d cores; best of %d runs" % (
              delay_ms, time.strftime("%Y-%m-%d"), os.cpu_count(), runs))
    header = ("action", "jobs", "delayed", "seq floor s", "wall s", "wall/floor", "cpu s",
              "peak MiB", "in flight")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    sim = Simulator(sim_binary, fixture, folder, None)
    try:
        for args in ACTIONS:
            if names and args[1] not in names:
                continue
            for jobs in (None, 1):
                r = measure_action(tool, sim, folder, args, jobs, delay_ms, runs)
                print("| %s | %s | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %d |" % (
                    " ".join(args[1:]), "default" if jobs is None else jobs, r["delayed"],
                    r["floor"], r["wall"], r["wall"] / r["floor"], r["cpu"], r["peak_mib"],
                    r["in_flight"]))
                sys.stdout.flush()
    finally:
        sim.stop()


def scale_table(tool, sim_binary, folder, runs):
    print("scale: list_stacks -e all, no delay; %s, %d cores; best of %d runs" % (
        time.strftime("%Y-%m-%d"), os.cpu_count(), runs))
    header = ("site", "endpoints", "stacks", "containers", "requests", "wall s", "cpu s",
              "peak MiB", "replay s", "wall/replay")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for name, factor in (("1x", 1), ("4x", 4)):
        endpoints, stacks, containers = 200 * factor, 2000 * factor, 20000 * factor
        fixture = os.path.join(folder, "scale-%s.json" % name)
        with open(fixture, "w") as f:
            subprocess.run([sim_binary, "--generate-fixture", "--endpoints", str(endpoints),
                            "--stacks", str(stacks), "--containers", str(containers)],
                           stdout=f, check=True)
        sim = Simulator(sim_binary, fixture, folder, None)
        try:
            best = None
            for _ in range(runs):
                sim.control("DELETE", "/journal")
                wall, cpu, peak, status = run_tool(tool, sim, folder,
                                                   ["-a", "list_stacks", "-e", "all"], None)
                if status != 0:
                    raise SystemExit("bench: list_stacks failed with status %d" % status)
                if best is None or wall < best["wall"]:
                    best = {"wall": wall, "cpu": cpu, "peak": peak,
                            "entries": sim.control("GET", "/journal?listener=portainer")}
            replay = min(curl_replay(sim, best["entries"]) for _ in range(runs))
            print("| %s | %d | %d | %d | %d | %.2f | %.2f | %.1f | %.2f | %.2f |" % (
                name, endpoints, stacks, containers, len(best["entries"]), best["wall"],
                best["cpu"], best["peak"] / 1024, replay, best["wall"] / replay))
            sys.stdout.flush()
        finally:
            sim.stop()


def registry_question(entry):
    """A request that costs a registry question: the engine's distribution call or Portainer's
    image-status route (which asks the registry with refresh=true)."""
    path = entry["path"].split("?", 1)[0]
    return "/docker/distribution/" in path or path.endswith("/image_status")


def registry_table(tool, sim_binary, folder, delay_ms, runs):
    print("registry: update_containers -e host-002 --service-id all --check on generated sites "
          "whose second endpoint runs N containers of N/10 images; %s, %d cores" % (
              time.strftime("%Y-%m-%d"), os.cpu_count()))
    header = ("site", "containers", "(reference, image) pairs", "before (one a container)",
              "route", "engine")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    sites = {}
    for name, factor in (("1x", 1), ("4x", 4)):
        fixture = os.path.join(folder, "registry-%s.json" % name)
        with open(fixture, "w") as f:
            subprocess.run([sim_binary, "--generate-fixture", "--endpoints", "2", "--stacks",
                            str(40 * factor), "--containers", str(400 * factor), "--images",
                            str(20 * factor)], stdout=f, check=True)
        sites[name] = fixture
        sim = Simulator(sim_binary, fixture, folder, None)
        try:
            counts = {}
            for way in ("portainer", "engine"):
                sim.control("POST", "/reset")
                _, _, _, status = run_tool(tool, sim, folder, ACTIONS[1][:6] + ["--check"], None,
                                           way)
                if status not in (0, 3):
                    raise SystemExit("bench: update_containers failed with status %d" % status)
                entries = sim.control("GET", "/journal?listener=portainer")
                counts[way] = sum(1 for e in entries if registry_question(e))
            state = sim.control("GET", "/state")
            containers = [c for e in state["endpoints"] if e["Name"] == "host-002"
                          for c in e["containers"]]
            pairs = len({(c["Image"], c["ImageID"]) for c in containers})
            print("| %s | %d | %d | %d | %d | %d |" % (name, len(containers), pairs,
                                                      len(containers), counts["portainer"],
                                                      counts["engine"]))
            sys.stdout.flush()
        finally:
            sim.stop()

    print()
    print("engine-side check: the 1x site, %d ms on every Docker and image-status answer; "
          "best of %d runs" % (delay_ms, runs))
    header = ("check", "jobs", "delayed", "seq floor s", "wall s", "wall/floor", "cpu s",
              "peak MiB", "in flight")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    sim = Simulator(sim_binary, sites["1x"], folder, None)
    try:
        for way in ("engine", "portainer"):
            for jobs in (None, 1):
                r = measure_action(tool, sim, folder, ACTIONS[1][:6] + ["--check"], jobs,
                                   delay_ms, runs, way)
                print("| %s | %s | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %d |" % (
                    way, "default" if jobs is None else jobs, r["delayed"], r["floor"],
                    r["wall"], r["wall"] / r["floor"], r["cpu"], r["peak_mib"],
                    r["in_flight"]))
                sys.stdout.flush()
    finally:
        sim.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--tool", help="the portainerctl to measure (default: the build's)")
    parser.add_argument("--only", choices=("actions", "scale", "registry"))
    parser.add_argument("--action", action="append", default=[],
                        help="only this action's rows (may be given more than once)")
    parser.add_argument("--delay-ms", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3, help="runs per row; the best is shown")
    options = parser.parse_args()

    tool = options.tool or os.path.join(options.build, "portainerctl")
    sim_binary = os.path.join(options.build, "portainer-sim")
    for program in (tool, sim_binary):
        if not os.access(program, os.X_OK):
            raise SystemExit("bench: %s is missing; build first with 'make build'" % program)
    for program in ("curl", "/usr/bin/time"):
        if not shutil.which(program):
            raise SystemExit("bench: %s is missing; install it with scripts/install-deps" % program)
    folder = tempfile.mkdtemp(prefix="portainerctl-bench.")
    try:
        if options.only in (None, "actions"):
            actions_table(tool, sim_binary, folder, options.delay_ms, options.runs,
                          options.action)
        if options.only is None:
            print()
        if options.only in (None, "scale"):
            scale_table(tool, sim_binary, folder, options.runs)
        if options.only is None:
            print()
        if options.only in (None, "registry"):
            registry_table(tool, sim_binary, folder, options.delay_ms, options.runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
