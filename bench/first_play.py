#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The first Play over a player's link (bench/run first-play).

  first_play.py world DATA SERVE
      makes the world's bulk files once: below SERVE (nginx's root) the Java
      archive, the game's client, libraries and asset objects, the loader's
      libraries and the pack; in DATA the list of them and the loader's
      installer contents. The documents that name addresses are written per
      run, since the link's port changes.
  first_play.py run DATA SERVE --nginx PORT --launcher EXE --patch EXE
                    --mbit M --rtt-ms R
      starts the link (bench/link.py) in front of nginx, checks it, plays
      once with the Linux launcher in a fresh data folder and prints the
      timeline, then fetches the same list with aria2c through the same link
      and runs the installer stand-in, and prints the lines against the
      link's limit and against aria2c.
"""
import argparse
import gzip
import hashlib
import io
import json
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tarfile
import threading
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MC = "1.21.1"
NEOFORGE = "21.1.77"
NEOFORM = "20240808.144430"
LOADER = "neoforge-" + NEOFORGE
JRE = "jdk-21.0.5+11-jre"
JAVA_ARCHIVE = "java/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz"
INSTALLER = f"net/neoforged/neoforge/{NEOFORGE}/neoforge-{NEOFORGE}-installer.jar"
UNIVERSAL = f"net/neoforged/neoforge/{NEOFORGE}/neoforge-{NEOFORGE}-universal.jar"
INSTALLER_SECONDS = 20
MB = 1e6

# The installer stand-in, and the game: the runtime's "java". As NeoForge's
# installer it takes a fixed 20 s and needs its inputs first: the game's
# client jar and every library that its documents list, whole (a real one
# would fetch what is missing itself, at its own slow pace; here that is a
# failure, so a launcher that starts it early shows). Then it writes the
# loader's description and the client files that a real one builds. As the
# game it lives a second.
STAND_IN = r'''#!@PYTHON@
import hashlib, json, os, sys, time, zipfile
args = sys.argv[1:]
if "--install-client" not in args:
    time.sleep(1)
    sys.exit(0)
start = time.monotonic()
jar = args[args.index("-jar") + 1]
game = args[args.index("--install-client") + 1]
z = zipfile.ZipFile(jar)
about = json.loads(z.read("telvo-bench.json"))
lib = os.path.join(game, "libraries")
client = os.path.join(game, "versions", about["minecraft"], about["minecraft"] + ".jar")
print("Extracting the installer, checking the inputs")
if not os.path.exists(client) or os.path.getsize(client) != about["client_size"]:
    print("Failed to find the game's client jar %s: checksum invalid" % client)
    sys.exit(1)
for name in ("install_profile.json", "version.json"):
    for l in json.loads(z.read(name)).get("libraries", []):
        a = l["downloads"]["artifact"]
        p = os.path.join(lib, a["path"])
        h = hashlib.sha1()
        try:
            with open(p, "rb") as f:
                for b in iter(lambda: f.read(1 << 20), b""):
                    h.update(b)
        except OSError:
            print("Downloading library from " + a["url"])
            print("Failed to download %s" % a["path"])
            sys.exit(1)
        if h.hexdigest() != a["sha1"]:
            print("%s: checksum invalid" % a["path"])
            sys.exit(1)
v = "neoforge-" + about["neoforge"]
os.makedirs(os.path.join(game, "versions", v), exist_ok=True)
with open(os.path.join(game, "versions", v, v + ".json"), "wb") as f:
    f.write(z.read("version.json"))
m, nf = about["minecraft"], about["neoform"]
for rel, size in ((f"net/neoforged/neoforge/{about['neoforge']}/neoforge-{about['neoforge']}-client.jar", 8 << 20),
                  (f"net/minecraft/client/{m}-{nf}/client-{m}-{nf}-srg.jar", 24 << 20),
                  (f"net/minecraft/client/{m}-{nf}/client-{m}-{nf}-extra.jar", 6 << 20)):
    p = os.path.join(lib, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(os.urandom(size))
print("Processors done")
time.sleep(max(0.0, start + @SECONDS@ - time.monotonic()))
print("The client installed successfully")
'''


def as_usual():
    """For the programs under test (the launcher, aria2c, the stand-in):
    the machine's usual priority, not the driver's."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, 0)
    except OSError:
        pass


def lognormal(rnd, median, sigma, lo, hi):
    return int(min(hi, max(lo, rnd.lognormvariate(0, sigma) * median)))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sha1(data):
    return hashlib.sha1(data).hexdigest()


# ---------------------------------------------------------------- the world


def make_world(data, serve):
    """The bulk of the world, with sizes close to a real 1.21.1 NeoForge
    pack's first install; written once."""
    rnd = random.Random(35)
    fp = os.path.join(serve, "fp")
    shutil.rmtree(fp, ignore_errors=True)
    os.makedirs(data, exist_ok=True)
    world = {"libraries": [], "objects": [], "loader_profile": [], "loader_version": [], "pack": []}

    def blob(rel, size):
        body = os.urandom(size)
        write(os.path.join(fp, rel), body)
        return {"rel": rel, "sha1": sha1(body), "size": size}

    # Java: a JRE's tree, about 2.5:1 under gzip as a real one is (about
    # 45 MB packed, 110 MB unpacked), with the stand-in as bin/java.
    vocab = [os.urandom(rnd.randint(4, 24)) for _ in range(400)]

    def half_text(n):
        out = bytearray()
        while len(out) < n:
            out += os.urandom(1400)
            out += b"".join(rnd.choice(vocab) for _ in range(220))
        return bytes(out[:n])

    stand_in = STAND_IN.replace("@PYTHON@", sys.executable).replace("@SECONDS@", str(INSTALLER_SECONDS)).encode()
    write(os.path.join(data, "stand-in-java"), stand_in)
    os.chmod(os.path.join(data, "stand-in-java"), 0o755)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as tar:
        def add(name, body, mode=0o644):
            info = tarfile.TarInfo(f"{JRE}/{name}")
            info.size, info.mode, info.mtime = len(body), mode, 1700000000
            tar.addfile(info, io.BytesIO(body))
        add("bin/java", stand_in, 0o755)
        add("release", b'JAVA_VERSION="21.0.5"\n')
        add("lib/modules", half_text(70 << 20))
        for i in range(40):
            add(f"lib/lib{i:02d}.so", os.urandom(lognormal(rnd, 200_000, 1.0, 20_000, 4_000_000)))
        for i in range(160):
            add(f"legal/java.mod{i:03d}/LICENSE", half_text(rnd.randint(1000, 20000)))
    packed = gzip.compress(raw.getvalue(), 6, mtime=0)
    write(os.path.join(fp, JAVA_ARCHIVE), packed)
    world["java"] = {"rel": JAVA_ARCHIVE, "sha256": hashlib.sha256(packed).hexdigest(), "sha1": sha1(packed),
                     "size": len(packed)}

    # The game: a 26 MB client; 60 libraries of about 68 MB (a few large
    # ones, as fastutil and icu4j are, and many small).
    world["client"] = blob("mojang/client.jar", 26_000_000)
    big = [23_000_000, 13_900_000, 3_300_000, 2_900_000, 2_600_000, 2_200_000, 1_900_000, 1_600_000, 1_400_000,
           1_200_000, 1_100_000, 1_000_000]
    for i in range(60):
        size = big[i] if i < len(big) else lognormal(rnd, 150_000, 1.0, 10_000, 900_000)
        path = f"org/example/lib{i}/1.0/lib{i}-1.0.jar"
        world["libraries"].append(dict(blob("libraries/" + path, size), path=path, name=f"org.example:lib{i}:1.0"))
    # 4,000 asset objects: 40 music tracks of 2-6 MB, 130 language files of
    # 50-400 KB, and sounds and textures spread around 12 KB.
    sizes = [rnd.randint(2_000_000, 6_000_000) for _ in range(40)]
    sizes += [rnd.randint(50_000, 400_000) for _ in range(130)]
    sizes += [lognormal(rnd, 12_000, 1.1, 100, 1_000_000) for _ in range(4000 - len(sizes))]
    rnd.shuffle(sizes)
    objects = {}
    for i, size in enumerate(sizes):
        body = os.urandom(size)
        h = sha1(body)
        write(os.path.join(fp, "resources", h[:2], h), body)
        objects[f"minecraft/sounds/asset{i}.ogg"] = {"hash": h, "size": size}
        world["objects"].append({"rel": f"resources/{h[:2]}/{h}", "sha1": h, "size": size})
    index = json.dumps({"objects": objects}).encode()
    write(os.path.join(fp, "mojang/indexes/17.json"), index)
    world["index"] = {"rel": "mojang/indexes/17.json", "sha1": sha1(index), "size": len(index)}

    # The loader: the installer's own bulk (its processors' data) and the
    # libraries that its two documents list, on the pack server's mirror.
    world["installer_data"] = os.path.join(data, "installer-data.bin")
    with open(world["installer_data"], "wb") as f:
        f.write(os.urandom(7_000_000))
    for i, size in enumerate([6_000_000, 3_500_000, 2_000_000, 1_800_000, 1_500_000, 1_200_000] +
                             [lognormal(rnd, 120_000, 1.0, 8_000, 900_000) for _ in range(39)]):
        if i == 0:
            path, name = UNIVERSAL, f"net.neoforged:neoforge:{NEOFORGE}:universal"
        else:
            path, name = f"net/neoforged/part{i}/1.0/part{i}-1.0.jar", f"net.neoforged:part{i}:1.0"
        entry = dict(blob("pack/maven/" + path, size), path=path, name=name)
        world["loader_profile" if i < 20 else "loader_version"].append(entry)

    # The pack: 150 mods of 30 KB to 30 MB around 1 MB, 1,500 configuration
    # files around 2 KB.
    for i in range(150):
        world["pack"].append(dict(blob(f"pack/files/mods/mod-{i:03d}.jar", lognormal(rnd, 1_000_000, 1.0, 30_000,
                                                                                     30_000_000)),
                                  path=f"mods/mod-{i:03d}.jar"))
    for i in range(1500):
        path = f"config/c{i // 100:02d}/{i:04d}.toml"
        world["pack"].append(dict(blob("pack/files/" + path, lognormal(rnd, 2_000, 1.0, 100, 60_000)), path=path))

    with open(os.path.join(data, "world.json.tmp"), "w") as f:
        json.dump(world, f)
    os.replace(os.path.join(data, "world.json.tmp"), os.path.join(data, "world.json"))


def lib_entry(e, base):
    return {"name": e["name"], "downloads": {"artifact": {"path": e["path"], "sha1": e["sha1"], "size": e["size"],
                                                           "url": base + "/" + e["path"]}}}


def write_documents(world, serve, base):
    """The documents that name the link's address: Adoptium's answer, the
    version list and description, the loader's installer (its documents
    list the official addresses; the launcher tries the mirror first), and
    the pack's manifest. Returns the list of every file a first Play
    fetches, as (address, path below the data folder, sha1, sha256, size,
    step)."""
    fp = os.path.join(serve, "fp")
    b = base + "/fp"
    rows = []

    java = world["java"]
    adoptium = [{"binary": {"image_type": "jre", "architecture": "x64", "os": "linux",
                            "package": {"link": f"{b}/{java['rel']}", "checksum": java["sha256"],
                                        "name": os.path.basename(java["rel"]), "size": java["size"]}}}]
    adoptium_doc = json.dumps(adoptium).encode()
    write(os.path.join(fp, "adoptium/v3/assets/latest/21/hotspot"), adoptium_doc)
    rows.append((f"{b}/adoptium/v3/assets/latest/21/hotspot", "adoptium.json", "", "", len(adoptium_doc), "java"))
    rows.append((f"{b}/{java['rel']}", "runtime/java.tar.gz", "", java["sha256"], java["size"], "java"))

    client, index = world["client"], world["index"]
    description = {
        "id": MC, "type": "release", "mainClass": "net.minecraft.client.main.Main",
        "downloads": {"client": {"sha1": client["sha1"], "size": client["size"], "url": f"{b}/{client['rel']}"}},
        "assetIndex": {"id": "17", "sha1": index["sha1"], "size": index["size"], "url": f"{b}/{index['rel']}"},
        "libraries": [lib_entry(e, f"{b}/libraries") for e in world["libraries"]],
        "arguments": {"game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                               "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                               "${assets_index_name}", "--uuid", "${auth_uuid}"],
                      "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"]}}
    desc_doc = json.dumps(description, indent=1).encode()
    write(os.path.join(fp, f"mojang/v1/packages/{MC}.json"), desc_doc)
    listing = {"latest": {"release": MC}, "versions": [{"id": MC, "type": "release",
                                                        "url": f"{b}/mojang/v1/packages/{MC}.json",
                                                        "sha1": sha1(desc_doc)}]}
    listing_doc = json.dumps(listing).encode()
    write(os.path.join(fp, "mojang/mc/game/version_manifest_v2.json"), listing_doc)
    rows.append((f"{b}/mojang/mc/game/version_manifest_v2.json", "version_manifest_v2.json", "", "",
                 len(listing_doc), "minecraft"))
    rows.append((f"{b}/mojang/v1/packages/{MC}.json", f"game/versions/{MC}/{MC}.json", sha1(desc_doc), "",
                 len(desc_doc), "minecraft"))
    rows.append((f"{b}/{client['rel']}", f"game/versions/{MC}/{MC}.jar", client["sha1"], "", client["size"],
                 "minecraft"))
    for e in world["libraries"]:
        rows.append((f"{b}/{e['rel']}", f"game/libraries/{e['path']}", e["sha1"], "", e["size"], "minecraft"))
    rows.append((f"{b}/{index['rel']}", "game/assets/indexes/17.json", index["sha1"], "", index["size"], "assets"))
    for e in world["objects"]:
        rows.append((f"{b}/{e['rel']}", f"game/assets/objects/{e['sha1'][:2]}/{e['sha1']}", e["sha1"], "",
                     e["size"], "assets"))

    official = f"{b}/maven/releases"
    profile = {"profile": "NeoForge", "version": LOADER, "minecraft": MC,
               "libraries": [lib_entry(e, official) for e in world["loader_profile"]]}
    loader = {"id": LOADER, "inheritsFrom": MC, "type": "release", "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
              "libraries": [lib_entry(e, official) for e in world["loader_version"]],
              "arguments": {"game": ["--fml.neoForgeVersion", NEOFORGE, "--fml.fmlVersion", "4.0.24",
                                     "--fml.mcVersion", MC, "--fml.neoFormVersion", NEOFORM, "--launchTarget",
                                     "forgeclient"],
                            "jvm": ["-DlibraryDirectory=${library_directory}"]}}
    about = {"neoforge": NEOFORGE, "minecraft": MC, "neoform": NEOFORM, "client_size": client["size"]}
    jar = io.BytesIO()
    with zipfile.ZipFile(jar, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.neoforged.installer.SimpleInstaller\r\n\r\n")
        z.writestr("install_profile.json", json.dumps(profile, indent=1))
        z.writestr("version.json", json.dumps(loader, indent=1))
        z.writestr("telvo-bench.json", json.dumps(about))
        with open(world["installer_data"], "rb") as f:
            z.writestr("data/client.lzma", f.read())
    installer = jar.getvalue()
    write(os.path.join(fp, "pack/maven", INSTALLER), installer)
    write(os.path.join(fp, "pack/maven", INSTALLER + ".sha1"), sha1(installer).encode())
    with open(os.path.join(os.path.dirname(world["installer_data"]), "installer.jar"), "wb") as f:
        f.write(installer)
    rows.append((f"{b}/pack/maven/{INSTALLER}.sha1", "installer.sha1", "", "", 40, "neoforge"))
    rows.append((f"{b}/pack/maven/{INSTALLER}", f"cache/neoforge-{NEOFORGE}-installer.jar", sha1(installer), "",
                 len(installer), "neoforge"))
    for e in world["loader_profile"] + world["loader_version"]:
        rows.append((f"{b}/{e['rel']}", f"game/libraries/{e['path']}", e["sha1"], "", e["size"], "neoforge"))

    files = [{"path": e["path"], "sha1": e["sha1"], "size": e["size"], "url": f"{b}/{e['rel']}"}
             for e in world["pack"]]
    manifest = {"pack_version": "bench", "minecraft": MC, "neoforge": NEOFORGE, "java_major": 21,
                "server": "127.0.0.1:25565", "server_name": "TELVO", "map_url": f"{b}/pack/hub/",
                "strict_dirs": ["mods"], "files": files,
                "launcher": {"version": "1.5.1", "url": "", "sha1": ""}}
    manifest_doc = json.dumps(manifest).encode()
    write(os.path.join(fp, "pack/manifest.json"), manifest_doc)
    rows.insert(0, (f"{b}/pack/manifest.json", "manifest.json", "", "", len(manifest_doc), "manifest"))
    for e in world["pack"]:
        rows.append((f"{b}/{e['rel']}", f"game/{e['path']}", e["sha1"], "", e["size"], "pack"))
    return rows, f"{b}/pack/manifest.json", {"TELVO_WORLD_ADOPTIUM": f"{b}/adoptium",
                                             "TELVO_WORLD_MOJANG_META": f"{b}/mojang",
                                             "TELVO_WORLD_MOJANG_RESOURCES": f"{b}/resources",
                                             "TELVO_WORLD_MAVEN": f"{b}/maven"}


# ----------------------------------------------------------------- the link


class Link:
    def __init__(self, data, nginx, mbit, rtt_ms):
        self.upstream = nginx
        self.rate = mbit * 1e6 / 8
        self.rtt = rtt_ms / 1000
        self.trace = os.path.join(data, f"link-{mbit:g}mbit-{rtt_ms:g}ms.trace")
        port_file = os.path.join(data, "link.port")
        for f in (self.trace, port_file):
            if os.path.exists(f):
                os.remove(f)
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "link.py"), "--upstream", str(nginx),
                                      "--mbit", str(mbit), "--rtt-ms", str(rtt_ms), "--port-file", port_file,
                                      "--trace", self.trace])
        for _ in range(300):
            if os.path.exists(port_file):
                break
            if self.proc.poll() is not None:
                sys.exit("the link did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        self.base = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def series(self):
        """(time, cumulative bytes down) pairs from the trace."""
        out = [(0.0, 0)]
        with open(self.trace) as f:
            for line in f:
                t, down, _ = line.split()
                out.append((float(t), int(down)))
        return out


def bytes_at(series, t):
    lo, hi = 0, len(series) - 1
    if t >= series[hi][0]:
        return series[hi][1]
    while lo < hi:  # the last sample at or before t
        mid = (lo + hi + 1) // 2
        if series[mid][0] <= t:
            lo = mid
        else:
            hi = mid - 1
    return series[lo][1]


def check_link(link, world, label):
    """The link against itself: a small request's first byte one round trip
    after it was sent (median of fifteen on a connection in use), and a
    large file, of at least three seconds at the link's rate (the round trip
    of its request is then a small part of it), in its bytes / bandwidth (the
    connection's window grown by an earlier file, as a connection of a
    download list has it)."""
    def connect(port):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s, s.makefile("rb")

    def get(conn, rel):
        s, f = conn
        t0 = time.monotonic()
        s.sendall(f"GET /fp/{rel} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
        line = f.readline()
        first = time.monotonic()
        length = 0
        while True:
            h = f.readline()
            if h in (b"\r\n", b""):
                break
            if h.lower().startswith(b"content-length:"):
                length = int(h.split(b":")[1])
        if not line.startswith(b"HTTP/1.1 200"):
            sys.exit(f"link check: {rel}: {line!r}")
        left = length
        while left:
            left -= len(f.read(min(left, 1 << 20)))
        return first - t0, time.monotonic() - t0, length

    small = min(world["objects"], key=lambda o: o["size"])["rel"]
    # The same request straight to nginx: what the machine itself adds.
    direct = connect(link.upstream)
    get(direct, small)
    machine = statistics.median(get(direct, small)[0] for _ in range(15))
    direct[0].close()
    conn = connect(link.port)
    get(conn, small)  # the handshake
    ttfb = statistics.median(get(conn, small)[0] for _ in range(15))
    get(conn, world["libraries"][2]["rel"])  # 3.3 MB: the window grows past the link's product
    large = world["client"] if world["client"]["size"] / link.rate >= 3 else world["java"]
    _, took, n = get(conn, large["rel"])
    conn[0].close()
    ideal = n / link.rate
    print(f"link-check {label} bandwidth: {n / MB:.1f} MB in {took:.2f} s, bytes/bandwidth {ideal:.2f} s, "
          f"ratio {took / ideal:.3f} (goal 0.95-1.05)")
    print(f"link-check {label} round trip: first byte after {ttfb * 1000:.1f} ms (median of 15; straight to nginx "
          f"{machine * 1000:.2f} ms), round trip "
          f"{link.rtt * 1000:.0f} ms, ratio {ttfb / link.rtt:.3f} (goal 0.90-1.10)")


# ------------------------------------------------------------- the launcher

STEPS = [  # a stage's opening words -> the step it belongs to
    ("Получаю обновления", "manifest"), ("Скачиваю Java", "java"), ("Распаковываю Java", "java"),
    ("Проверяю Minecraft", "minecraft"), ("Скачиваю Minecraft", "minecraft"),
    ("Скачиваю звуки и текстуры", "assets"), ("Устанавливаю NeoForge (", "neoforge"),
    ("Устанавливаю NeoForge", "neoforge"), ("Скачиваю NeoForge", "neoforge"),
    ("Скачиваю файлы NeoForge", "neoforge"), ("Проверяю моды", "pack"), ("Обновляю моды", "pack"),
    ("Распаковываю настройки", "pack"), ("Проверяю вход", "launch"), ("Запускаю игру", "launch"),
    ("Игра запускается", "launch")]


def play(run, launcher, patch, manifest_url, env_world):
    """One first Play in a fresh data folder: the stages as the page saw
    them, as (monotonic time, stage), and the time of the launch stage."""
    shutil.rmtree(run, ignore_errors=True)
    appdata = os.path.join(run, "appdata")
    os.makedirs(os.path.join(appdata, "no-browsers"))
    exe = os.path.join(run, "telvo")
    shutil.copy(launcher, exe)
    subprocess.run([patch, exe, manifest_url], check=True, stdout=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(env_world, APPDATA=appdata, PATH=os.path.join(appdata, "no-browsers"))
    proc = subprocess.Popen([exe], env=env, cwd=run, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            preexec_fn=as_usual)
    try:
        m = re.match(r"launcher page: (http://127\.0\.0\.1:\d+)/#key=([0-9a-f]+)", proc.stdout.readline())
        if not m:
            sys.exit("the launcher did not name its page")
        threading.Thread(target=proc.stdout.read, daemon=True).start()
        base, key = m.group(1), {"X-Telvo-Key": m.group(2)}
        body = json.dumps({"nick": "Steve", "ram": 2048, "autojoin": True, "lite": False}).encode()
        t0 = time.monotonic()
        urllib.request.urlopen(urllib.request.Request(base + "/api/play", data=body, headers=key, method="POST")).read()
        state = urllib.request.Request(base + "/api/state", headers=key)
        stages = []  # the first one seen starts at the POST
        while True:
            st = json.load(urllib.request.urlopen(state))["status"]
            now = time.monotonic()
            if not stages or st["stage"] != stages[-1][1]:
                stages.append((now if stages else t0, st["stage"]))
            if st["done"] and st["stage"].startswith("Игра запускается"):
                break
            if not st["busy"] and st["error"]:
                sys.exit("play failed: " + st["error"])
            time.sleep(0.01)
        proc.wait(timeout=120)
        return stages, now
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def timeline(stages, end, series, rate):
    rows, steps = [], {}
    t0 = stages[0][0]
    for i, (t, stage) in enumerate(stages):
        t_end = stages[i + 1][0] if i + 1 < len(stages) else end
        n = bytes_at(series, t_end) - bytes_at(series, t)
        step = next((s for prefix, s in STEPS if stage.startswith(prefix)), "other")
        rows.append((t - t0, t_end - t, n, stage, step))
        agg = steps.setdefault(step, [t - t0, 0.0, 0])
        agg[1] = t_end - t0
        agg[2] += n
    return rows, steps


def aria(run, rows, link):
    """aria2c on the same list through the same link (16 downloads, each
    file's digest checked), then the installer stand-in on its result."""
    shutil.rmtree(run, ignore_errors=True)
    lines = []
    for url, rel, sha1_hex, sha256_hex, _, _ in rows:
        lines += [url, f"  dir={os.path.join(run, os.path.dirname(rel))}", f"  out={os.path.basename(rel)}"]
        if sha1_hex:
            lines.append(f"  checksum=sha-1={sha1_hex}")
        elif sha256_hex:
            lines.append(f"  checksum=sha-256={sha256_hex}")
    os.makedirs(run)
    listing = os.path.join(run, "aria.list")
    with open(listing, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    t0 = time.monotonic()
    subprocess.run(["aria2c", "-i", listing, "-j16", "-x1", "-s1", "--file-allocation=none", "--allow-overwrite=true",
                    "--auto-file-renaming=false", "--console-log-level=error", "--summary-interval=0",
                    "--download-result=hide", "-q"], env=env, check=True, preexec_fn=as_usual)
    fetched = time.monotonic() - t0
    return fetched


def installer_standin(data, game):
    t0 = time.monotonic()
    r = subprocess.run([os.path.join(data, "stand-in-java"), "-jar", os.path.join(data, "installer.jar"),
                        "--install-client", game], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       preexec_fn=as_usual)
    if r.returncode != 0:
        sys.exit("the installer stand-in failed:\n" + r.stdout)
    return time.monotonic() - t0


def run(a):
    with open(os.path.join(a.data, "world.json")) as f:
        world = json.load(f)
    label = f"{a.mbit:g}mbit-{a.rtt_ms:g}ms"
    link = Link(a.data, a.nginx, a.mbit, a.rtt_ms)
    try:
        check_link(link, world, label)
        rows, manifest_url, env_world = write_documents(world, a.serve, link.base)
        total = sum(r[4] for r in rows)
        inputs = sum(r[4] for r in rows if r[5] in ("java", "neoforge", "manifest")) + world["client"]["size"]
        limit = max(total / link.rate, inputs / link.rate + INSTALLER_SECONDS)

        run_dir = os.path.join(a.data, "run")
        stages, end = play(run_dir, a.launcher, a.patch, manifest_url, env_world)
        ours = end - stages[0][0]
        series = link.series()
        over_link = bytes_at(series, end) - bytes_at(series, stages[0][0])
        trows, steps = timeline(stages, end, series, link.rate)
        print(f"# first-play {label} timeline (seconds from the POST; MB received over the link; its use)")
        for start, secs, n, stage, step in trows:
            use = n / (link.rate * secs) if secs > 0 else 0
            print(f"#   {start:7.2f} {secs:7.2f} s {n / MB:8.1f} MB {use * 100:4.0f} %  {step:9s} {stage}")
            if secs >= 6:
                # Where in a long stage the link idles: its use by 2-second slices.
                t = stages[0][0] + start
                cuts = [t + 2 * k for k in range(int(secs // 2) + 1)] + [t + secs]
                slices = [(bytes_at(series, b) - bytes_at(series, a)) / (link.rate * (b - a))
                          for a, b in zip(cuts, cuts[1:]) if b - a > 0.5]
                print("#                                 use by 2 s: " + " ".join(f"{u * 100:.0f}" for u in slices))
        print(f"# first-play {label} steps")
        for step, (start, stop, n) in steps.items():
            secs = stop - start
            use = n / (link.rate * secs) if secs > 0 else 0
            print(f"#   {step:9s} {start:7.2f} -> {stop:7.2f}  {secs:7.2f} s {n / MB:8.1f} MB {use * 100:4.0f} %")
        print(f"# first-play {label}: {total / MB:.1f} MB listed, {over_link / MB:.1f} MB over the link; "
              f"limit = max({total / MB:.1f} MB / bandwidth = {total / link.rate:.1f} s, installer's inputs "
              f"{inputs / MB:.1f} MB / bandwidth + {INSTALLER_SECONDS} s = {inputs / link.rate + INSTALLER_SECONDS:.1f} s)")
        print(f"# first-play {label}: the link was in use {over_link / (link.rate * ours) * 100:.0f} % of the play")
        shutil.rmtree(run_dir, ignore_errors=True)

        aria_dir = os.path.join(a.data, "aria")
        fetched = aria(aria_dir, rows, link)
        installed = installer_standin(a.data, os.path.join(aria_dir, "game"))
        ref = fetched + installed
        print(f"# first-play {label} aria2c: fetched in {fetched:.2f} s, installer stand-in {installed:.2f} s")
        shutil.rmtree(aria_dir, ignore_errors=True)
    finally:
        link.stop()
    target = "1.15" if (a.mbit, a.rtt_ms) == (100, 40) else "-"
    print(f"first-play-{label} ours={ours:.3f} ref={limit:.3f} ratio={ours / limit:.2f} target={target}")
    print(f"first-play-{label}-vs-aria2c ours={ours:.3f} ref={ref:.3f} ratio={ours / ref:.2f} target=1.0")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["world", "run"])
    p.add_argument("data")
    p.add_argument("serve")
    p.add_argument("--nginx", type=int)
    p.add_argument("--launcher")
    p.add_argument("--patch")
    p.add_argument("--mbit", type=float)
    p.add_argument("--rtt-ms", type=float)
    a = p.parse_args()
    if a.mode == "world":
        make_world(a.data, a.serve)
    else:
        # The driver times the stages by polling the page: it runs ahead of
        # other work on the machine, as the link does (it needs little).
        try:
            os.setpriority(os.PRIO_PROCESS, 0, -5)
        except OSError:
            pass
        run(a)


if __name__ == "__main__":
    main()
