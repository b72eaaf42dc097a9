#!/usr/bin/env bash
# The bridge as a service, many side by side: INSTANCES corvantisd processes, each with a
# scripted panel of its own (panel-sim) and one client that sends and receives RATE bytes a
# second, once with recording off and once with it on.
#   INSTANCES=100 RATE=10240 IDLE_SECONDS=10 LOAD_SECONDS=20 CORES=0,1 bench/service-bench.sh
# CORES, when given, pins the services (not the panels and clients) to those cores.
# Prints, per instance: the time from start to READY=1 (each started alone, then all at
# once), resident and proportional memory idle (panel link up, client connected and silent)
# and under load, idle wake-ups a second (context switches of all its threads, from /proc)
# and the processor time of all instances together under load.
set -euo pipefail
cd "$(dirname "$0")/.."

INSTANCES=${INSTANCES:-100}
RATE=${RATE:-10240}
IDLE_SECONDS=${IDLE_SECONDS:-10}
LOAD_SECONDS=${LOAD_SECONDS:-20}
CORES=${CORES:-}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel 2 --target corvantisd panel-sim >/dev/null

INSTANCES=$INSTANCES RATE=$RATE IDLE_SECONDS=$IDLE_SECONDS LOAD_SECONDS=$LOAD_SECONDS CORES=$CORES \
SERVICE=build/dist/corvantisd PANEL_SIM=build/tools/panel-sim/panel-sim \
    exec python3 - <<'EOF'
import os, re, selectors, signal, socket, statistics, subprocess, sys, tempfile, threading, time

instances = int(os.environ["INSTANCES"])
rate = int(os.environ["RATE"])
idle_seconds = float(os.environ["IDLE_SECONDS"])
load_seconds = float(os.environ["LOAD_SECONDS"])
service, panel_sim = os.environ["SERVICE"], os.environ["PANEL_SIM"]
pinning = ["taskset", "-c", os.environ["CORES"]] if os.environ["CORES"] else []
tick = 0.1
block = rate // 10
folder = tempfile.mkdtemp(prefix="service-bench.")
hz = os.sysconf("SC_CLK_TCK")

def start_panel():
    # Sends a block each tick to every connection; the output goes nowhere.
    panel = subprocess.Popen([panel_sim, "--port", "0", "--every", str(int(tick * 1000)),
                              "--block", str(block)], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    port = int(re.search(r":(\d+)", panel.stdout.readline()).group(1))
    subprocess.Popen(["cat"], stdin=panel.stdout, stdout=subprocess.DEVNULL)
    return panel, port

def notify_socket(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    return sock

def start_service(index, panel_port, record):
    settings = os.path.join(folder, f"panel-{index}.INI")
    logs = os.path.join(folder, f"logs-{index}")
    with open(settings, "w") as f:
        f.write(f"[Form1]\nServerPortTCP.Text=0\nRemotePort.Text={panel_port}\n"
                f"[Bridge]\nRemoteAddress=127.0.0.1\nRecord={1 if record else 0}\n"
                f"LogFolder={logs}\n")
    path = os.path.join(folder, f"notify-{index}-{int(record)}")
    sock = notify_socket(path)
    env = dict(os.environ, NOTIFY_SOCKET=path)
    for name in ("WATCHDOG_USEC", "LISTEN_FDS", "LISTEN_PID", "JOURNAL_STREAM"):
        env.pop(name, None)
    started = time.monotonic()
    with open(os.path.join(folder, f"stderr-{index}-{int(record)}"), "w") as errors:
        process = subprocess.Popen(pinning + [service, "--config", settings], env=env,
                                   stderr=errors)
    entry = {"process": process, "sock": sock, "started": started, "ready": None, "port": None}
    watch(entry)
    return entry

# The manager's side: every notification socket is read all along, as systemd reads its own,
# and the first READY=1 of each service is timed.
selector = selectors.DefaultSelector()
selector_lock = threading.Lock()

def drain():
    while True:
        with selector_lock:
            ready = selector.select(0.005) if selector.get_map() else []
        if not ready:
            time.sleep(0.01)
        for key, _ in ready:
            s = key.data
            try:
                message = s["sock"].recv(4096).decode()
            except OSError:
                continue
            now = time.monotonic()
            if "READY=1" in message.split("\n") and s["ready"] is None:
                s["ready"] = now - s["started"]
            match = re.search(r"STATUS=listening on [0-9.]+:(\d+)", message)
            if match and s["port"] is None:
                s["port"] = int(match.group(1))

threading.Thread(target=drain, daemon=True).start()

def watch(s):
    with selector_lock:
        selector.register(s["sock"], selectors.EVENT_READ, s)

def unwatch(s):
    with selector_lock:
        selector.unregister(s["sock"])
    s["sock"].close()

def wait_ready(services, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if all(s["ready"] is not None and s["port"] is not None for s in services):
            return
        time.sleep(0.001)
    sys.exit(f"{sum(s['ready'] is None for s in services)} instances sent no READY=1")

def memory(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss / 1024, pss / 1024

def switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if "ctxt_switches" in line:
                    total += int(line.split()[1])
    return total

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / hz

def connect_clients(services):
    clients = []
    for s in services:
        c = socket.create_connection(("127.0.0.1", s["port"]))
        c.setblocking(False)
        clients.append(c)
    return clients

def drive(clients, seconds, sending):
    # Each client sends a block each tick and reads whatever comes.
    selector = selectors.DefaultSelector()
    for c in clients:
        selector.register(c, selectors.EVENT_READ)
    payload = bytes(range(256)) * (block // 256 + 1)
    received = 0
    end = time.monotonic() + seconds
    next_tick = time.monotonic()
    while time.monotonic() < end:
        if sending and time.monotonic() >= next_tick:
            for c in clients:
                try:
                    c.send(payload[:block])
                except BlockingIOError:
                    pass
            next_tick += tick
        for key, _ in selector.select(max(0.0, min(tick, next_tick - time.monotonic()))):
            try:
                received += len(key.fileobj.recv(1 << 16))
            except BlockingIOError:
                pass
    return received

def figures(values):
    return f"median {statistics.median(values):.1f}, max {max(values):.1f}"

def run(record):
    label = "recording on" if record else "recording off"
    panels = [start_panel() for _ in range(instances)]
    # Alone: each instance started with nothing else starting meanwhile.
    alone = []
    for index in range(min(10, instances)):
        s = start_service(1000 + index, panels[index][1], record)
        wait_ready([s])
        alone.append(s["ready"] * 1000)
        s["process"].send_signal(signal.SIGTERM)
        s["process"].wait()
        unwatch(s)
    services = [start_service(i, panels[i][1], record) for i in range(instances)]
    wait_ready(services)
    together = [s["ready"] * 1000 for s in services]
    pids = [s["process"].pid for s in services]

    # Idle: panel-sims silent, which needs them stopped sending: a second set of quiet panels
    # would double the processes, so the idle figures come with the panels paused.
    for panel, _ in panels:
        panel.send_signal(signal.SIGSTOP)
    clients = connect_clients(services)
    time.sleep(2)
    idle_memory = [memory(pid) for pid in pids]
    before = [switches(pid) for pid in pids]
    time.sleep(idle_seconds)
    after = [switches(pid) for pid in pids]
    wakeups = [(a - b) / idle_seconds for a, b in zip(after, before)]
    for panel, _ in panels:
        panel.send_signal(signal.SIGCONT)

    cpu_before = sum(cpu_seconds(pid) for pid in pids)
    received = drive(clients, load_seconds, True)
    cpu_after = sum(cpu_seconds(pid) for pid in pids)
    load_memory = [memory(pid) for pid in pids]

    pinned = f", pinned to cores {os.environ['CORES']}" if pinning else ""
    print(f"== {instances} instances, {label}, {rate} B/s each way per instance{pinned}")
    print(f"start to READY=1, ms: alone {figures(alone)}; all at once {figures(together)}")
    print(f"idle RSS MiB: {figures([m[0] for m in idle_memory])}; "
          f"PSS MiB: {figures([m[1] for m in idle_memory])}")
    print(f"load RSS MiB: {figures([m[0] for m in load_memory])}; "
          f"PSS MiB: {figures([m[1] for m in load_memory])}")
    print(f"idle wake-ups/s per instance: {figures(wakeups)}")
    print(f"CPU under load, all instances: {100 * (cpu_after - cpu_before) / load_seconds:.1f} % "
          f"of one core ({(cpu_after - cpu_before) / load_seconds / instances * 1000:.2f} ms/s "
          f"per instance); clients received {received / load_seconds / instances:.0f} B/s each")
    for c in clients:
        c.close()
    for s in services:
        s["process"].send_signal(signal.SIGTERM)
    for s in services:
        s["process"].wait()
        unwatch(s)
    for panel, _ in panels:
        panel.kill()
        panel.wait()

run(False)
run(True)
EOF
