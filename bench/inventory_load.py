#!/usr/bin/env python3
"""How long `portainerctl -a list_stacks -e all` takes to load a large site, and what it costs.

Starts portainer-sim with a generated fixture (by default 200 endpoints, 2,000 stacks, 20,000
containers) over HTTP and over HTTPS, with and without a delay on every Docker call (the round
trip of Portainer's agent), runs the tool against it, and prints one table:

  wall s      the tool's wall time (best of --runs)
  peak MiB    the tool's peak resident memory
  replay s    curl replaying the same GET requests one after another on one kept-alive
              connection: the time a client that only moves bytes needs (best of --runs too)
  seq floor s the requests that carry the delay, one after another: their count x the delay
  in flight   the most Docker calls the simulator had in flight at once
  conns       TCP connections the tool opened
  full/resumed TLS handshakes completed with a full exchange / by resuming a session

The "https+bundle" row trusts the server through a bundle of the system's authorities with the
bench's own appended, as a site whose certificate comes from a public authority does.

Then it times `portainerctl --help` against an empty program linked to the same shared
libraries (most of a start is the dynamic loader mapping libcurl's dependencies).

Run it with `make bench` (it builds first). Nothing here is a test: it prints figures.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
API_KEY = "ptr_YmVuY2htYXJrLWtleS1wb3J0YWluZXItc2ltLTAwMDE="
VAULT_TOKEN = "bench-root-token"
DOCKER_PATHS = "/api/endpoints/*/docker/**"


def make_certificates(folder):
    """A throwaway authority and a server certificate for 127.0.0.1 (EC keys: made at once)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(folder, name)
    openssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.crt"), "-days", "2",
            "-subj", "/CN=bench CA")
    openssl("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p("server.crt"), "-days", "2", "-extfile", ext)
    return p("ca.crt"), p("server.crt"), p("server.key")


def make_bundle(folder, ca):
    """The system's trusted authorities with |ca| appended, or None without a system bundle."""
    system = "/etc/ssl/certs/ca-certificates.crt"
    if not os.path.exists(system):
        return None
    bundle = os.path.join(folder, "bundle.crt")
    with open(bundle, "w") as out:
        for name in (system, ca):
            with open(name) as f:
                out.write(f.read())
    return bundle


class Simulator:
    def __init__(self, binary, fixture, folder, tls):
        args = [binary, "--fixture", fixture]
        self.ca = None
        if tls:
            self.ca, cert, key = tls
            args += ["--tls-cert", cert, "--tls-key", key]
        self.out = open(os.path.join(folder, "sim.out"), "w+")
        self.process = subprocess.Popen(args, stdout=self.out, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.out.seek(0)
            lines = self.out.read().splitlines()
            if "ready" in lines:
                self.urls = dict(line.split("=", 1) for line in lines if "=" in line)
                return
            if self.process.poll() is not None:
                raise SystemExit("bench: portainer-sim ended before it was ready")
            time.sleep(0.05)
        raise SystemExit("bench: portainer-sim was not ready in 60 seconds")

    def control(self, method, path, body=None):
        import ssl
        context = ssl.create_default_context(cafile=self.ca) if self.ca else None
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.urls["control"] + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=context, timeout=60) as answer:
            text = answer.read()
            return json.loads(text) if text else None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.out.close()


def run_tool(tool, sim, folder):
    """One run of list_stacks -e all: (wall seconds, peak KiB)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PORTAINER_TOKEN", "SSL_CERT_FILE", "VAULT_CACERT")}
    env.update({
        "PORTAINER_SITE": "portainer",
        "PORTAINER_URL": sim.urls["portainer"],
        "VAULT_ADDR": sim.urls["vault"],
        "VAULT_TOKEN": VAULT_TOKEN,
        "PORTAINERCTL_CONFIG": os.path.join(folder, "portainer.conf"),
        "PORTAINERCTL_LOG": os.path.join(folder, "portainer.log"),
        "TERM": "dumb",
    })
    if sim.ca:
        env["SSL_CERT_FILE"] = sim.ca
    timing = os.path.join(folder, "time.txt")
    start = time.monotonic()
    result = subprocess.run(
        ["/usr/bin/time", "-f", "%M", "-o", timing, tool, "-a", "list_stacks", "-t", "portainer",
         "-e", "all"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit("bench: portainerctl failed: " + result.stderr.decode(errors="replace"))
    with open(timing) as f:
        peak_kib = int(f.read().split()[-1])
    return wall, peak_kib


def max_in_flight(entries):
    events = []
    for e in entries:
        events.append((e["start_us"], 1))
        events.append((e["end_us"], -1))
    events.sort(key=lambda ev: (ev[0], ev[1]))
    most = current = 0
    for _, step in events:
        current += step
        most = max(most, current)
    return most


def curl_replay(sim, entries):
    """Seconds curl needs for the same GETs, one after another on one kept-alive connection."""
    base = sim.urls["portainer"].rsplit("/api", 1)[0]
    urls = []
    for e in entries:
        if e["method"] != "GET":
            continue
        urls.append(base + e["path"])  # as sent: still encoded, with its query
    config = "".join('url = "%s"\noutput = "/dev/null"\n' % u for u in urls)
    args = ["curl", "-s", "-H", "X-API-Key: " + API_KEY, "--config", "-"]
    if sim.ca:
        args += ["--cacert", sim.ca]
    start = time.monotonic()
    subprocess.run(args, input=config.encode(), check=True)
    return time.monotonic() - start


def measure(tool, sim_binary, fixture, folder, tls, delay_ms, runs):
    sim = Simulator(sim_binary, fixture, folder, tls)
    try:
        if delay_ms:
            sim.control("POST", "/faults", {"listener": "portainer", "path": DOCKER_PATHS,
                                            "delay_ms": delay_ms})
        best = None
        for _ in range(runs):
            sim.control("DELETE", "/journal")
            sim.control("DELETE", "/stats")
            wall, peak = run_tool(tool, sim, folder)
            entries = [e for e in sim.control("GET", "/journal?listener=portainer")]
            stats = sim.control("GET", "/stats")["portainer"]
            if best is None or wall < best["wall"]:
                best = {"wall": wall, "peak": peak, "entries": entries, "stats": stats}
        entries = best["entries"]
        docker = [e for e in entries if "/docker/" in e["path"]]
        delayed = len(docker) if delay_ms else 0
        return {
            "wall": best["wall"],
            "peak_mib": best["peak"] / 1024,
            "replay": min(curl_replay(sim, entries) for _ in range(runs)),
            "floor": delayed * delay_ms / 1000,
            "requests": len(entries),
            "in_flight": max_in_flight(docker),
            "connections": best["stats"]["connections"],
            "full": best["stats"]["tls_handshakes"] - best["stats"].get("tls_resumed", 0),
            "resumed": best["stats"].get("tls_resumed", 0),
        }
    finally:
        sim.stop()


def startup_times(tool, folder, runs=200):
    """Median wall seconds of `tool --help` and of an empty program linked to the same libraries."""
    libraries = []
    listing = subprocess.run(["ldd", tool], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if "=>" in parts and parts[parts.index("=>") + 1].startswith("/"):
            libraries.append(parts[parts.index("=>") + 1])
    source = os.path.join(folder, "empty.cc")
    empty = os.path.join(folder, "empty")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    subprocess.run(["g++", "-O2", source, "-o", empty, "-Wl,--no-as-needed", *libraries],
                   check=True)
    commands = {"help": [tool, "--help"], "empty": [empty]}
    samples = {name: [] for name in commands}
    env = dict(os.environ, PORTAINERCTL_CONFIG=os.path.join(folder, "startup.conf"))
    for _ in range(runs):  # interleaved, so both see the same machine
        for name, command in commands.items():
            start = time.monotonic()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL, env=env, check=True)
            samples[name].append(time.monotonic() - start)
    median = lambda values: sorted(values)[len(values) // 2]
    return median(samples["help"]), median(samples["empty"]), len(libraries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--endpoints", type=int, default=200)
    parser.add_argument("--stacks", type=int, default=2000)
    parser.add_argument("--containers", type=int, default=20000)
    parser.add_argument("--delay-ms", type=int, default=50, help="agent delay of the delayed rows")
    parser.add_argument("--runs", type=int, default=3, help="runs per row; the best is shown")
    options = parser.parse_args()

    tool = os.path.join(options.build, "portainerctl")
    sim_binary = os.path.join(options.build, "portainer-sim")
    for program in (tool, sim_binary):
        if not os.access(program, os.X_OK):
            raise SystemExit("bench: %s is missing; build first with 'make build'" % program)
    for program in ("curl", "openssl", "/usr/bin/time"):
        if not shutil.which(program):
            raise SystemExit("bench: %s is missing; install it with scripts/install-deps" % program)

    folder = tempfile.mkdtemp(prefix="portainerctl-bench.")
    try:
        fixture = os.path.join(folder, "big.json")
        with open(fixture, "w") as f:
            subprocess.run([sim_binary, "--generate-fixture", "--endpoints", str(options.endpoints),
                            "--stacks", str(options.stacks), "--containers",
                            str(options.containers)], stdout=f, check=True)
        tls = make_certificates(folder)
        rows = [("http", None, 0), ("https", tls, 0)]
        bundle = make_bundle(folder, tls[0])
        if bundle:
            rows.append(("https+bundle", (bundle,) + tls[1:], 0))
        rows += [("http", None, options.delay_ms), ("https", tls, options.delay_ms)]
        print("list_stacks -e all: %d endpoints, %d stacks, %d containers; %s, %d cores; %s" % (
            options.endpoints, options.stacks, options.containers, time.strftime("%Y-%m-%d"),
            os.cpu_count(), "best of %d runs" % options.runs))
        header = ("transport", "delay ms", "requests", "wall s", "peak MiB", "replay s",
                  "wall/replay", "seq floor s", "wall/floor", "in flight", "conns",
                  "full/resumed")
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for name, row_tls, delay in rows:
            r = measure(tool, sim_binary, fixture, folder, row_tls, delay, options.runs)
            floor = "%.2f" % r["floor"] if delay else "-"
            ratio = "%.2f" % (r["wall"] / r["floor"]) if delay else "-"
            tls_text = "%d/%d" % (r["full"], r["resumed"]) if row_tls else "-"
            print("| %s | %d | %d | %.2f | %.1f | %.2f | %.2f | %s | %s | %d | %d | %s |" % (
                name, delay, r["requests"], r["wall"], r["peak_mib"], r["replay"],
                r["wall"] / r["replay"], floor, ratio, r["in_flight"], r["connections"],
                tls_text))
            sys.stdout.flush()
        help_s, empty_s, libraries = startup_times(tool, folder)
        print()
        print("start-up (median of 200 runs each): portainerctl --help %.1f ms, empty program "
              "linked to the same %d libraries %.1f ms: %.2fx" % (
                  help_s * 1000, libraries, empty_s * 1000, help_s / empty_s))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
