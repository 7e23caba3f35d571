#!/usr/bin/env python3
"""How much the watches of update_containers --wait add to a run.

On a simulated endpoint with --containers (10) outdated containers, each of which becomes healthy
--healthy-after (3) seconds after its recreate, update_containers --service-id all is run without
--wait and with it (PORTAINERCTL_WAIT_POLL_SECONDS=1, so a watch sees the change within a second
of it). The waits overlap when the run with --wait takes about one wait longer than the run
without, not one per container; the target is at most 1.5 x one wait.

  run           without --wait / with --wait
  wall s        the whole run (best of --runs)
  added s       with --wait less without
  x one wait    added s / --healthy-after

Options: --containers N, --healthy-after S, --runs N, --tool PATH. It prints figures and checks
nothing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inventory_load import REPO, Simulator  # noqa: E402

API_KEY = "ptr_YmVuY2gtd2F0Y2gta2V5LXBvcnRhaW5lci1zaXRlLTAwMQ=="
VAULT_TOKEN = "bench-watch-token"


def fixture(containers, healthy_after):
    images = {"bench.lan/app%02d:1" % i: "outdated" for i in range(containers)}
    return {
        "description": "update_containers --wait: containers healthy a while after their recreate",
        "seed": 7,
        "portainer": {"version": "2.21.4", "api_keys": [{"key": API_KEY, "user": "admin"}]},
        "images": images,
        "endpoints": [{
            "id": 1, "name": "m-s", "type": 1, "url": "unix:///var/run/docker.sock",
            "containers": [{
                "name": "app%02d" % i, "image": "bench.lan/app%02d:1" % i, "command": "/app",
                "healthcheck": True,
                "after_update": {"becomes": "healthy", "seconds": healthy_after},
            } for i in range(containers)],
        }],
        "stacks": [],
        "vault": {"tokens": [{"token": VAULT_TOKEN, "display_name": "root", "policies": ["root"]}],
                  "secrets": {"portainer/token": {"value": API_KEY}}},
    }


def run_tool(tool, sim, folder, wait):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PORTAINERCTL_") and k not in (
               "PORTAINER_TOKEN", "SSL_CERT_FILE", "VAULT_CACERT", "GOTIFY_URL", "GOTIFY_TOKEN")}
    env.update({
        "PORTAINER_SITE": "portainer",
        "PORTAINER_URL": sim.urls["portainer"],
        "VAULT_ADDR": sim.urls["vault"],
        "VAULT_TOKEN": VAULT_TOKEN,
        "PORTAINERCTL_CONFIG": os.path.join(folder, "portainer.conf"),
        "PORTAINERCTL_LOG": os.path.join(folder, "portainer.log"),
        "PORTAINERCTL_WAIT_POLL_SECONDS": "1",
        "TERM": "dumb",
    })
    args = [tool, "-t", "portainer", "-a", "update_containers", "-e", "m-s", "--service-id", "all"]
    if wait:
        args.append("--wait")
    start = time.monotonic()
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit("bench: update_containers%s ended with status %d:\n%s%s" % (
            " --wait" if wait else "", result.returncode, result.stdout, result.stderr))
    if wait and result.stdout.count(" healthy after ") == 0:
        raise SystemExit("bench: no container was reported healthy:\n" + result.stdout)
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--containers", type=int, default=10)
    parser.add_argument("--healthy-after", type=float, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tool", default=os.path.join(REPO, "build", "portainerctl"))
    parser.add_argument("--sim", default=os.path.join(REPO, "build", "portainer-sim"))
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="pctl-bench-watch-")
    try:
        path = os.path.join(folder, "watch.json")
        with open(path, "w") as f:
            json.dump(fixture(options.containers, options.healthy_after), f)
        sim = Simulator(options.sim, path, folder, None)
        try:
            walls = {}
            for wait in (False, True):
                best = None
                for _ in range(options.runs):
                    sim.control("POST", "/reset")
                    wall = run_tool(options.tool, sim, folder, wait)
                    best = wall if best is None else min(best, wall)
                walls[wait] = best
        finally:
            sim.stop()
        added = walls[True] - walls[False]
        print()
        print("update_containers --service-id all: %d containers, each healthy %g s after its "
              "recreate (poll 1 s)" % (options.containers, options.healthy_after))
        print("%-16s %8s" % ("run", "wall s"))
        print("%-16s %8.2f" % ("without --wait", walls[False]))
        print("%-16s %8.2f" % ("with --wait", walls[True]))
        print("the waits added %.2f s = %.2f x one wait (target: at most 1.5 x)"
              % (added, added / options.healthy_after))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
