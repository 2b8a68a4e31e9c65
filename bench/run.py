#!/usr/bin/env python3
"""Benchmarks the configuration assistant against the tools users know, side by side in one
run on loopback, and writes bench/RESULTS.md.   python3 bench/run.py [build dir]
BENCH_ONLY=<sections> (comma-separated: reads, big, listing, history, startup, controller, page, pull)
runs only those sections' rows and prints them, leaving RESULTS.md as it is."""
import datetime
import json
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
SECTIONS = ("reads", "big", "listing", "history", "startup", "controller", "page", "pull")
ONLY = set(filter(None, os.environ.get("BENCH_ONLY", "").split(",")))
if ONLY - set(SECTIONS):
    sys.exit("BENCH_ONLY names sections among: " + ", ".join(SECTIONS))


def wanted(section):
    return not ONLY or section in ONLY


SECONDS = int(os.environ.get("BENCH_SECONDS", "10"))
work = tempfile.mkdtemp(prefix="vektand-bench-")
children = []
rows = []
commands = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("nothing listens on %d" % port)


def portable(command):
    """A command as a reader can run it anywhere: paths relative to the project (the build
    directory as build/), the run's scratch directory as $WORK and loopback ports as PORT, so a
    command run many times is listed once."""
    command = command.replace(work, "$WORK").replace(BUILD + "/", "build/").replace(ROOT + "/", "")
    command = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", command)
    # One curl that fetches a URL many times over one connection: the pair once, with its count.
    return re.sub(r"( -o /dev/null \S+)\1+",
                  lambda m: "%s (%d times in one curl)" % (m.group(1), len(m.group(0)) // len(m.group(1))), command)


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    children.append(p)
    return p


def start_harness(configs, name):
    """Our server over `configs`, serving configuration `name`; gives it and its port."""
    harness = start([os.path.join(BUILD, "tests/e2e/web_harness"), configs, name], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, text=True)
    return harness, int(harness.stdout.readline().split()[1])


def ls_ms(options, directory):
    """The median of 21 runs of `ls options directory`, in milliseconds."""
    samples = []
    for _ in range(21):
        t0 = time.perf_counter()
        subprocess.run(["ls", options, directory], stdout=subprocess.DEVNULL, check=True)
        samples.append((time.perf_counter() - t0) * 1000)
    return statistics.median(samples)


def run(cmd, **kw):
    commands.append(" ".join(cmd))
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def ratio(ours, theirs, higher_is_better):
    if not theirs or not ours:
        return "n/a"
    return "%.2f" % ((ours / theirs) if higher_is_better else (theirs / ours))


def add(figure, ours, peer, peer_value, unit, goal, higher_is_better=True):
    r = ratio(ours, peer_value, higher_is_better)
    rows.append((figure, "%.1f %s" % (ours, unit), peer, "%.1f %s" % (peer_value, unit), r, goal))


def add_absolute(figure, ours, unit, goal):
    rows.append((figure, "%.1f %s" % (ours, unit), "(absolute goal)", "", "", goal))


# ---------------------------------------------------------------- configuration reads
def wrk(url):
    out = run(["wrk", "-t2", "-c32", "-d%ds" % SECONDS, "--latency", "-H", "Connection: close", url])
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    def latency(pct):
        m = re.search(r"\s%s%%\s+([\d.]+)(us|ms|s)" % pct, out)
        value, unit = float(m.group(1)), m.group(2)
        return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, latency(50), latency(99), int(errors.group(1)) if errors else 0


def start_servers():
    """Our server (web_harness), nginx and python3 -m http.server over the same bytes."""
    configs = os.path.join(work, "configs")
    os.makedirs(configs, exist_ok=True)
    text = ("{\"network\":{\"ip\":\"192.168.0.10\",\"mask\":24},\"pad\":\"" + "x" * 4000 + "\"}").encode()[:4096 - 2]
    with open(os.path.join(configs, "bench.txt"), "wb") as f:
        f.write(text)
    served = os.path.join(work, "static")
    os.makedirs(served, exist_ok=True)
    with open(os.path.join(served, "bench.json"), "wb") as f:  # the same bytes our server sends
        f.write(text + b"\r\n")

    nginx_port, py_port = free_port(), free_port()
    harness, ours_port = start_harness(configs, "bench")
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1; daemon off; pid %s/nginx.pid; error_log %s/nginx-error.log;
events { worker_connections 1024; }
http { access_log off; keepalive_timeout 0; default_type application/json;
  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;
  server { listen 127.0.0.1:%d; root %s; } }
""" % (work, work, work, work, work, work, work, nginx_port, served))
    start(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    start([sys.executable, "-m", "http.server", str(py_port), "--bind", "127.0.0.1", "--directory", served],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for p in (ours_port, nginx_port, py_port):
        wait_port(p)
    return {"harness": harness, "ours": ours_port, "nginx": nginx_port, "python": py_port, "served": served,
            "configs": configs}


def bench_reads(servers):
    peers = {
        "ours": "http://127.0.0.1:%d/?OFFgetcon=bench" % servers["ours"],
        "nginx": "http://127.0.0.1:%d/bench.json" % servers["nginx"],
        "python": "http://127.0.0.1:%d/bench.json" % servers["python"],
    }
    results = {k: [] for k in peers}
    for _ in range(RUNS):  # interleaved, so drift hits every peer alike
        for name, url in peers.items():
            results[name].append(wrk(url))
    med = {k: tuple(statistics.median(r[i] for r in v) for i in range(3)) for k, v in results.items()}
    for name in ("nginx", "python"):
        add("reads/s, 4 KiB, 32 connections, one request each", med["ours"][0], name, med[name][0], "req/s",
            "ahead of nginx" if name == "nginx" else "")
    add("latency p50 of the same load", med["ours"][1], "nginx", med["nginx"][1], "ms", "", False)
    add("latency p99 of the same load", med["ours"][2], "nginx", med["nginx"][2], "ms",
        "within 1.5x of nginx", False)
    add("latency p99 of the same load", med["ours"][2], "python", med["python"][2], "ms", "", False)


# ---------------------------------------------------------------- 50 MiB round trip
def timed(cmd):
    start_time = time.perf_counter()
    run(cmd)
    return time.perf_counter() - start_time


def big_text():
    return ("{\"blob\":\"" + "0123456789abcdef" * (50 * 1024 * 1024 // 16 - 2) + "\"}").encode()


def bench_big(servers):
    ours_port, nginx_port, served, configs = servers["ours"], servers["nginx"], servers["served"], servers["configs"]
    body = big_text()
    with open(os.path.join(configs, "big.txt"), "wb") as f:
        f.write(body)
    with open(os.path.join(served, "big.json"), "wb") as f:
        f.write(body + b"\r\n")
    form = os.path.join(work, "big.form")
    with open(form, "wb") as f:
        f.write(b"OFFsendcon=big&" + body)
    sink_port = free_port()
    start([sys.executable, os.path.join(ROOT, "bench/post_sink.py"), str(sink_port), os.path.join(work, "sink.out")])
    wait_port(sink_port)
    ours, theirs, floor = [], [], []
    for _ in range(RUNS):
        ours.append(timed(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/?OFFgetcon=big" % ours_port]) +
                    timed(["curl", "-s", "-o", "/dev/null", "--data-binary", "@" + form,
                           "-H", "Content-Type: application/x-www-form-urlencoded", "http://127.0.0.1:%d/" % ours_port]))
        theirs.append(timed(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/big.json" % nginx_port]) +
                      timed(["curl", "-s", "-o", "/dev/null", "--data-binary", "@" + form, "http://127.0.0.1:%d/" % sink_port]))
        floor.append(timed(["cp", os.path.join(configs, "big.txt"), os.path.join(work, "copy.txt")]))
    o, t, c = (statistics.median(x) * 1000 for x in (ours, theirs, floor))
    add("50 MiB: read, then store", o, "nginx read + curl POST to a file-writing sink", t, "ms", "at least 0.5", False)
    add("50 MiB: read, then store", o, "cp of the file (floor)", c, "ms", "", False)


def memory_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"%s:\s+(\d+) kB" % field, f.read()).group(1))


def bench_store_memory():
    """How much more resident memory the server takes while it stores 50 MiB: a server of its
    own, warmed up by a small store, its peak (VmHWM) reset to what it holds, then one store."""
    configs = os.path.join(work, "memory")
    os.makedirs(configs)
    form = os.path.join(work, "memory.form")
    with open(form, "wb") as f:
        f.write(b"OFFsendcon=big&" + big_text())
    growth = []
    for _ in range(RUNS):
        harness, port = start_harness(configs, "big")
        url = "http://127.0.0.1:%d/" % port
        run(["curl", "-s", "-o", "/dev/null", "--data-binary", "OFFsendcon=big&{}", url])
        run(["curl", "-s", "-o", "/dev/null", url + "?OFFgetcon=big"])
        time.sleep(0.2)
        try:
            with open("/proc/%d/clear_refs" % harness.pid, "w") as f:
                f.write("5")  # the peak starts again from what is resident now
            before = memory_kib(harness.pid, "VmHWM")
        except OSError:
            before = memory_kib(harness.pid, "VmRSS")
        run(["curl", "-s", "-o", "/dev/null", "--data-binary", "@" + form,
             "-H", "Content-Type: application/x-www-form-urlencoded", url])
        growth.append((memory_kib(harness.pid, "VmHWM") - before) / 1024)
        harness.stdin.close()
        harness.wait(10)
    add_absolute("resident memory growth during a 50 MiB store", statistics.median(growth), "MiB", "under 4 MiB")


# ---------------------------------------------------------------- listing
def configurations_dir(count):
    """A directory of `count` empty configurations, made once a run."""
    many = os.path.join(work, "many-%d" % count)
    if not os.path.isdir(many):
        os.makedirs(many)
        digits = len(str(count))
        for i in range(count):
            open(os.path.join(many, "config-%0*d.txt" % (digits, i)), "wb").close()
    return many


def bench_listing():
    many = configurations_dir(10000)
    ours = [int(run([os.path.join(BUILD, "bench/bench_listing"), many, "21"]).split()[0]) / 1000 for _ in range(RUNS)]
    ls = [ls_ms("-f", many) for _ in range(RUNS)]
    commands.append("ls -f %s (21 times a run)" % many)
    add("listing 10,000 configurations", statistics.median(ours), "ls -f", statistics.median(ls), "ms", "within 3x", False)


# ---------------------------------------------------------------- history of a configuration
def http_get_ms(port, target):
    """Milliseconds from connecting to the server's close, and the answer's bytes."""
    t0 = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % target.encode())
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    return (time.perf_counter() - t0) * 1000, b"".join(chunks)


def bench_history():
    configs = os.path.join(work, "history")
    backups = os.path.join(configs, "backup")
    os.makedirs(backups)
    with open(os.path.join(configs, "bench.txt"), "wb") as f:
        f.write(b"{}")
    # 10,000 backups of one configuration over a few hours, some of them several in one second,
    # beside 1,000 of another configuration whose name begins with the same letters.
    start_time = datetime.datetime(2026, 12, 16, 8, 0, 0)
    for i in range(10000):
        stamp = (start_time + datetime.timedelta(seconds=i // 4 * 3)).strftime("%Y-%m-%d_%H-%M-%S")
        seq = i % 4 + 1
        name = "bench_%s%s.txt" % (stamp, "" if seq == 1 else "_%d" % seq)
        with open(os.path.join(backups, name), "wb") as f:
            f.write(b"{\"v\":%d}\r\n" % i)
    for i in range(1000):
        open(os.path.join(backups, "bench_b_2026-12-16_08-00-%02d_%d.txt" % (i % 60, i // 60 + 2)), "wb").close()
    harness, port = start_harness(configs, "bench")
    wait_port(port)
    _, answer = http_get_ms(port, "/?OFFhistory=bench")
    body = answer.split(b"\r\n\r\n", 1)[1]
    if not answer.startswith(b"HTTP/1.1 200 ") or len(json.loads(body)) != 10000:
        raise RuntimeError("the history did not list the 10,000 backups")
    ours, names, sizes = [], [], []
    for _ in range(RUNS):  # interleaved
        ours.append(statistics.median(http_get_ms(port, "/?OFFhistory=bench")[0] for _ in range(21)))
        names.append(ls_ms("-f", backups))
        sizes.append(ls_ms("-lU", backups))
    harness.stdin.close()
    commands.append("web_harness %s bench; GET /?OFFhistory=bench over one connection (21 times a run)" % configs)
    commands.append("ls -f %s; ls -lU %s (21 times a run each)" % (backups, backups))
    figure = "history of a configuration with 10,000 backups (%d KiB of JSON)" % (len(body) // 1024)
    add(figure, statistics.median(ours), "ls -f of its backup directory (names only: the floor)",
        statistics.median(names), "ms", "under 50 ms", False)
    add(figure, statistics.median(ours), "ls -lU of the same (every entry's size, unsorted)",
        statistics.median(sizes), "ms", "", False)


# ---------------------------------------------------------------- start-up and memory
def first_window(cmd, title, env, cwd):
    """Milliseconds from start to the first mapped window whose title contains `title`, and the
    resident memory 1.5 s later, as measured by bench/first_window (X map events, no polling)."""
    out = subprocess.run([os.path.join(BUILD, "bench/first_window"), title, "1.5"] + cmd, env=env, cwd=cwd,
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]) / 1024


def bench_startup():
    many = {count: configurations_dir(count) for count in (10000, 100000)}
    display = ":%d" % (200 + os.getpid() % 300)
    xvfb = start(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    envs = {}
    for count, directory in many.items():
        xdg = os.path.join(work, "xdg-%d" % count)
        os.makedirs(os.path.join(xdg, "Orvex"), exist_ok=True)
        with open(os.path.join(xdg, "Orvex/VektanD_ConfHelper.reg"), "w") as f:
            f.write('[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"ConfigsDir"="%s"\n"WebPort"="80"\n'
                    '"MakeBackups"=dword:00000000\n"StartWebServer"=dword:00000000\n' % directory)
        envs[count] = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=xdg)
        envs[count].pop("QT_QPA_PLATFORM", None)
    program = os.path.join(BUILD, "vektand-confhelper")
    minimal = os.path.join(BUILD, "bench/minimal_window")
    ours, ours_100k, floor, text = [], [], [], []
    for _ in range(RUNS):
        ours.append(first_window([program], "Вектан", envs[10000], work))
        ours_100k.append(first_window([program], "Вектан", envs[100000], work))
        floor.append(first_window([minimal], "minimal", envs[10000], work))
        text.append(first_window([minimal, "--text"], "minimal", envs[10000], work))
    commands.append("first_window Вектан 1.5 vektand-confhelper; first_window minimal 1.5 minimal_window [--text]")
    xvfb.terminate()
    med = statistics.median
    text_ms = med(t[0] for t in text)
    for count, runs, goal in ((10000, ours, "within 1.15x"), (100000, ours_100k, "within 1.5x")):
        figure = "start-up to the first shown window, %s configurations" % format(count, ",")
        if count == 10000:
            add(figure, med(o[0] for o in runs), "minimal Qt Widgets window", med(f[0] for f in floor), "ms", "", False)
        add(figure, med(o[0] for o in runs), "minimal window showing one line of text", text_ms, "ms", goal, False)
    add("resident memory when idle, 10,000 configurations", med(o[1] for o in ours),
        "minimal Qt Widgets window", med(f[1] for f in floor), "MiB", "", False)
    add("resident memory when idle, 10,000 configurations", med(o[1] for o in ours),
        "minimal window showing one line of text", med(t[1] for t in text), "MiB", "within 1.1x", False)


# ---------------------------------------------------------------- controller read
def bench_controller():
    reply = os.path.join(work, "reply.bin")
    with open(reply, "wb") as f:
        f.write(b"{\"c\":\"" + b"r" * (1024 * 1024 - 8) + b"\"}")
    port = free_port()
    start([sys.executable, os.path.join(ROOT, "bench/fake_controller.py"), str(port), reply])
    wait_port(port)
    url = "http://127.0.0.1:%d/?GTA_G" % port
    rounds = 50
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(int(run([os.path.join(BUILD, "bench/bench_controller_read"), url, str(rounds)]).split()[0]) / rounds)
        cmd = ["curl", "-s"]
        for _ in range(rounds):
            cmd += ["-o", "/dev/null", url]
        theirs.append(timed(cmd) * 1000 / rounds)
    add("reading a 1 MiB configuration from a controller", statistics.median(ours), "curl (same connection reuse)",
        statistics.median(theirs), "ms", "within 1.2x", False)


# ---------------------------------------------------------------- the nightly pull
PULL_CONTROLLERS = 1000
PULL_TIMEOUT = 5


def pull_config_template():
    """About 20 KB of JSON, different for each controller through its serial number."""
    ports = ",\n".join('    {"port": %d, "name": "вход %d", "mode": "card+pin", "timeout": 30, "relay": %d}'
                       % (i, i, i % 4) for i in range(1, 230))
    return '{\n  "serial": "{serial}",\n  "network": {"ip": "10.0.0.5", "mask": "255.255.255.0"},\n' \
           '  "doors": [\n%s\n  ]\n}\n' % ports


def start_simulator(extra):
    """vektand-controller-sim with PULL_CONTROLLERS controllers; gives their "host:port serial" lines."""
    template = os.path.join(work, "pull-template.txt")
    with open(template, "w") as f:
        f.write(pull_config_template())
    sim = start([os.path.join(BUILD, "vektand-controller-sim"), "--count", str(PULL_CONTROLLERS), "--config", template]
                + extra, stdout=subprocess.PIPE, text=True)
    return [sim.stdout.readline().split() for _ in range(PULL_CONTROLLERS)], sim


def timed_child(cmd, **kw):
    """Wall time in ms and peak resident memory in MiB of one process."""
    commands.append(" ".join(cmd))
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, **kw)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return (time.perf_counter() - t0) * 1000, usage.ru_maxrss / 1024, p.returncode


def tree_state(directory):
    """Every file under the directory with its size and modification time."""
    state = {}
    for base, _, files in os.walk(directory):
        for name in files:
            st = os.stat(os.path.join(base, name))
            state[os.path.join(base, name)] = (st.st_size, st.st_mtime_ns)
    return state


def bench_pull():
    controllers, sim = start_simulator([])
    program = os.path.join(BUILD, "vektand-confhelper")
    listing = os.path.join(work, "controllers.list")
    with open(listing, "w") as f:
        f.writelines("%s Контроллер %s\n" % (address, serial) for address, serial in controllers)
    pairs = os.path.join(work, "curl.args")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "pull-xdg"))
    env.pop("DISPLAY", None)
    first, second, memory, curl = [], [], [], []
    for run_index in range(RUNS):
        configs = os.path.join(work, "pull-%d" % run_index)
        ms, rss, status = timed_child([program, "--pull", listing, "--configs", configs, "--backups"], env=env)
        if status != 0 or len(os.listdir(configs)) != PULL_CONTROLLERS:
            raise RuntimeError("the first pull did not read every controller (status %d)" % status)
        first.append(ms)
        memory.append(rss)
        before = tree_state(configs)
        ms, rss, status = timed_child([program, "--pull", listing, "--configs", configs, "--backups"], env=env)
        if status != 0 or tree_state(configs) != before:
            raise RuntimeError("the second pull changed files (status %d)" % status)
        second.append(ms)
        memory.append(rss)
        shutil.rmtree(configs)
        # The peer: curl, 16 at a time, each configuration straight into a file.
        into = os.path.join(work, "curl-%d" % run_index)
        os.makedirs(into)
        with open(pairs, "w") as f:
            f.writelines("%s/%s.txt http://%s/?GTA_G\n" % (into, serial, address) for address, serial in controllers)
        t0 = time.perf_counter()
        with open(pairs) as f:
            subprocess.run(["xargs", "-P", "16", "-n", "2", "curl", "-s", "-o"], stdin=f, check=True)
        curl.append((time.perf_counter() - t0) * 1000)
        commands.append("xargs -P 16 -n 2 curl -s -o FILE URL < %d pairs" % PULL_CONTROLLERS)
        if len(os.listdir(into)) != PULL_CONTROLLERS:
            raise RuntimeError("curl did not fetch every configuration")
        shutil.rmtree(into)
    sim.terminate()
    sim.wait(10)

    # One controller that takes the connection and never answers, last in the list: the worst case.
    controllers, sim = start_simulator(["--silent", str(PULL_CONTROLLERS)])
    with open(listing, "w") as f:
        f.writelines("%s Контроллер %s\n" % (address, serial) for address, serial in controllers)
    added = []
    for run_index in range(RUNS):
        configs = os.path.join(work, "pull-silent-%d" % run_index)
        ms, _, status = timed_child([program, "--pull", listing, "--configs", configs, "--no-backups",
                                     "--timeout", str(PULL_TIMEOUT)], env=env)
        if status != 1:
            raise RuntimeError("the pull with a silent controller ended with status %d" % status)
        added.append(ms - statistics.median(first))
        shutil.rmtree(configs)
    sim.terminate()
    sim.wait(10)

    figure = "pull of %d controllers (20 KB each, 16 at once) into an empty directory" % PULL_CONTROLLERS
    add(figure, statistics.median(first), "xargs -P 16 curl into files", statistics.median(curl), "ms",
        "at most 1.2x the time (ratio at least 0.83)", False)
    add("second pull, nothing changed: nothing written, no backup", statistics.median(second), "the first pull",
        statistics.median(first), "ms", "no longer than the first", False)
    add_absolute("one silent controller, last of %d, --timeout %d: time added to the pull" % (PULL_CONTROLLERS,
                 PULL_TIMEOUT), statistics.median(added), "ms", "at most %d ms" % (PULL_TIMEOUT * 1000))
    add_absolute("peak resident memory of a pull of %d controllers" % PULL_CONTROLLERS, max(memory), "MiB",
                 "under 64 MiB")


# ---------------------------------------------------------------- the offline page
PAGE_NOTE = ""


def bench_page():
    """The offline page in headless Chromium against web_harness; bench/page_bench.mjs drives it
    and checks every stored file."""
    global PAGE_NOTE
    playwright = os.path.join(BUILD, "tests/e2e/work/node_modules")
    if not os.path.isdir(os.path.join(playwright, "playwright-core")):
        raise RuntimeError("no playwright-core in %s: build the e2e_setup target first" % playwright)
    # The library as the page is built with it: the sources' packages, else the build's copy.
    page_modules = os.path.join(ROOT, "web_configurator/page/node_modules")
    if not os.path.isdir(os.path.join(page_modules, "vanilla-jsoneditor")):
        page_modules = os.path.join(BUILD, "web_configurator/page/work/node_modules")
    cmd = ["node", os.path.join(ROOT, "bench/page_bench.mjs"), "--harness=" + os.path.join(BUILD, "tests/e2e/web_harness"),
           "--playwright=" + playwright, "--page-modules=" + page_modules, "--runs=%d" % RUNS, "--work=" + work,
           "--deadline=1800"]
    commands.append(" ".join(cmd))
    node = start(cmd, stdout=subprocess.PIPE, text=True)  # its progress goes to our stderr
    try:
        out, _ = node.communicate(timeout=1900)
    except subprocess.TimeoutExpired:
        node.terminate()  # it closes the browser and its servers on the way out
        try:
            node.wait(15)
        except subprocess.TimeoutExpired:
            node.kill()
        raise RuntimeError("the page benchmark did not finish")
    if node.returncode != 0:
        raise RuntimeError("the page benchmark failed (%d); its messages are above" % node.returncode)
    figures = json.loads(out.strip().splitlines()[-1])
    med = statistics.median
    if "ready" in figures:
        r = figures["ready"]
        add("page ready (tree shown), 4 KB configuration", med(r["ours"]),
            "vanilla-jsoneditor %s alone on a bare page" % figures["editor"], med(r["floor"]), "ms", "within 1.5x", False)
    if "edit" in figures:
        for label, size, goal in (("1MB", "1 MB", "under 0.3 s"), ("10MB", "10 MB", "under 2 s")):
            add_absolute("one-value tree edit + save, %s" % size, med(figures["edit"][label]["ours"]), "ms", goal)
    if "text" in figures:
        t = figures["text"]
        add("save of a 50 MB configuration edited in text mode", med(t["ours"]),
            "curl POST of the same body", med(t["curl"]), "ms", "within 3x of curl", False)
        commands.append(t["command"])
    if "history" in figures:
        h = figures["history"]
        add_absolute("history panel open, %d backups" % h["backups"], med(h["open"]), "ms", "under 1 s")
        add_absolute("history list scrolled end to end in 200 frames, %d backups: 95th percentile frame" % h["backups"],
                     med(h["frame"]), "ms", "under 50 ms")
    PAGE_NOTE = """- The page rows drive the built-in page against `web_harness` in headless Chromium %s,
  a fresh browser context a run, and take the page's own `performance.now()`. Ready: from the
  start of the navigation to the tree holding its first value, reading the configuration
  included; the library alone is the page's vanilla-jsoneditor, version %s,
  bundled with the page's esbuild options (not translated) into one HTML file with the same
  configuration inline, served by `web_harness --page=`. Saves: from the Enter that commits
  the value (text mode: from Ctrl+S) to «Сохранено», the page's re-reading of the file for its
  conflict check included; each stored file is compared byte for byte with the old one plus
  that edit. The configurations are generated: CR LF, two-space indentation, objects of about
  eight fields, some nested, one-line objects in a multi-line array. History: from the click
  on «История» to the frame after the list holds the backups (the listing, the file now and
  the drawing included); scrolling sets the list's position once a frame (a frame is about
  16.7 ms when nothing is late), and the rows drawn at the end are checked.
""" % (figures["chromium"], figures["editor"])


NOTES = """## Reading the figures

- Start-up is timed from the start of the process to the X server mapping its window
  (`bench/first_window` watches the map events; nothing polls). Memory is VmRSS 1.5 s later.
- The empty minimal window never draws text, so it never loads the font configuration and a
  font (about 15-20 ms and 4 MiB); the window showing one line of text does, as every window
  with text must. Both floors are listed; the goals are set against the window with text.
- The start-up rows list a directory of 10,000 or 100,000 empty configurations
  (`config-00000.txt` ...), named in the settings file; the window is shown with the list
  filled and the rows in view drawn. The memory row is for 10,000.
- The 50 MiB store is written to a temporary file as it arrives, flushed to disk and renamed
  over the old one; the sink only writes. curl asks for leave before sending a large body
  (`Expect: 100-continue`); both servers grant it at once. Our read of it goes out from the
  page cache (sendfile), as nginx's does.
- Memory growth during a store: a server of its own, warmed up by a small store and a read,
  its peak resident memory (VmHWM) reset through `/proc/<pid>/clear_refs`, then one 50 MiB
  store; the figure is the new peak less what it held before.
- The history rows time one request over loopback from a Python client, connect to close,
  against `ls -f` and `ls -lU` of the same backup directory as whole processes; the directory
  holds 11,000 backups (1,000 of another configuration whose name shares its beginning). The
  listing needs each backup's size, one `stat` a file, which `ls -f` never makes.
- The pull rows read 1,000 controllers of `vektand-controller-sim --config` (about 20 KB of JSON
  each, its serial number inside) on loopback: the program as a whole process, wall time and
  its peak resident memory (`ru_maxrss` from `wait4`; the largest of every run). The first pull
  goes into an empty directory with backups on; the second finds every file as it would write
  it and writes nothing (the directory's files, sizes and times are compared before and after).
  The peer fetches the same 1,000 replies with `xargs -P 16 -n 2 curl -s -o FILE URL`, one curl
  process a controller, straight into files: no comparison, no backup, no atomic replace. The
  silent row lists the controller that takes the connection and never answers last, so its
  whole timeout falls after everything else; the figure is that pull's time less the first
  pull's median.
- Figures move by 10-20 % between runs on a shared machine; compare ratios, not times.
"""


def main():
    try:
        if wanted("reads") or wanted("big"):
            servers = start_servers()
            if wanted("reads"):
                bench_reads(servers)
            if wanted("big"):
                bench_big(servers)
                bench_store_memory()
            servers["harness"].stdin.close()
        if wanted("listing"):
            bench_listing()
        if wanted("history"):
            bench_history()
        if wanted("startup"):
            bench_startup()
        if wanted("controller"):
            bench_controller()
        if wanted("page"):
            bench_page()
        if wanted("pull"):
            bench_pull()
    finally:
        for p in children:
            if p.poll() is None:
                p.terminate()
        for p in children:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)

    table = ["| figure | ours | measured against | theirs | ratio (>1: ours better) | goal |", "|---|---|---|---|---|---|"]
    table += ["| %s | %s | %s | %s | %s | %s |" % r for r in rows]
    print("\n".join(table))
    if ONLY:
        return
    cpu = ""
    try:
        cpu = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read()).group(1)
    except Exception:
        pass
    with open(os.path.join(ROOT, "bench/RESULTS.md"), "w") as f:
        f.write("# Benchmark results\n\nWritten by `make bench` (bench/run.py) on %s.\n\n" %
                datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"))
        f.write("Machine: %s, %d cores, %s; every figure is the median of %d interleaved runs, "
                "measured side by side with its peer in the same run; ratios above 1 mean ours is better.\n\n"
                % (cpu or platform.processor(), os.cpu_count(), platform.platform(), RUNS))
        f.write("\n".join(table) + "\n\n" + NOTES.replace("- Figures move", PAGE_NOTE + "- Figures move") + "\n## Commands\n\n```\n" + "\n".join(sorted(set(portable(c) for c in commands))) + "\n```\n")


main()
