#!/usr/bin/env python3
"""The import report in a real browser.

Imports a copy of the demo phone, with a few files added to it (a picture with
a hostile name, one named with a right-to-left override, one that cannot be
decoded, one whose name the PC refuses, and one that collides with a different
file already in DEST) and an override in the phone's name, opens the report in
headless Chromium and checks, through the DOM the browser built, that every
copied file has a tile that links to its copy, every thumbnail loaded, each
failure is listed with its reason, the hostile names are shown as text, and
the names are isolated so that no override reorders the page.
Keeps a 1280x800 screenshot. Also checks `fxhost report`, `--report FILE` and
`--no-report`, which need no browser.

Then imports a phone of 150 pictures, most of them portraits, and drives the
browser over its DevTools pipe: every thumbnail is fitted whole into its tile,
those of the first screen load, those far below are not fetched until they
come into view, and the page's screenshot is kept as well.

Exit 77 (skipped) with one line when no browser is installed, after the
checks that need none; with CI set, a missing browser fails instead.
"""
import argparse
import base64
import html.parser
import json
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

PHONE = "ZVD-N8-358721040012"
HOSTILE = "<img src=x onerror=\"document.body.setAttribute('data-pwned','1')\">.jpg"
HOSTILE_REFUSED = "<b onmouseover=alert(1)>:x.jpg"  # the colon makes the PC refuse it
RTL = "IMG_\u202egpj.exe.jpg"  # shown as it is, "IMG_gpj.exe.jpg" reversed: "IMG_exe.jpg..."
RTL_PHONE = "Zuvud \u202e8N"
FAILURES = 0


def check(ok, what):
    global FAILURES
    if not ok:
        FAILURES += 1
        print("FAIL:", what)
    return ok


class Dom(html.parser.HTMLParser):
    """The parts of the page the checks look at."""

    def __init__(self):
        super().__init__()
        self.body = {}
        self.tiles = []        # dicts: href, phone, name, thumb (attrs of img.thumb or None), glyph, isolated
        self.phone_isolated = False  # the heading's phone name is in a <bdi>
        self.imgs = []         # every <img>, with its attributes
        self.rows = {}         # section id -> list of [path, size, reason]
        self.section = None
        self.stack = []
        self.text_target = None
        self.in_phone = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "").split()
        if tag == "body":
            self.body = a
        if tag == "section" and a.get("id"):
            self.section = a["id"]
        if tag == "a" and "tile" in cls:
            self.tiles.append({"href": a.get("href"), "phone": a.get("data-phone-path"), "name": "",
                               "thumb": None, "glyph": False, "isolated": False, "play": False})
        if tag == "img":
            self.imgs.append(a)
            if self.tiles and "thumb" in cls:
                self.tiles[-1]["thumb"] = a
        if tag == "div" and "glyph" in cls and self.tiles:
            self.tiles[-1]["glyph"] = True
        if tag == "div" and "name" in cls and self.tiles:
            self.text_target = ("name", self.tiles[-1])
        if tag == "bdi" and self.text_target and self.text_target[0] == "name":
            self.text_target[1]["isolated"] = True
        if tag == "bdi" and self.stack[-1:] == ["span"] and self.in_phone:
            self.phone_isolated = True
        if tag == "span":
            self.in_phone = "phone" in cls
            if "play" in cls and self.tiles:
                self.tiles[-1]["play"] = True
        if tag == "tr" and self.section in ("failed", "skipped"):
            self.rows.setdefault(self.section, []).append([])
        if tag == "td" and self.section in self.rows:
            self.rows[self.section][-1].append("")
            self.text_target = ("td", self.rows[self.section][-1])
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in ("div", "td"):
            self.text_target = None

    def handle_data(self, data):
        if not self.text_target:
            return
        kind, target = self.text_target
        if kind == "name":
            target["name"] += data
        else:
            target[-1] += data


def parse(text):
    d = Dom()
    d.feed(text)
    d.rows = {k: [r for r in v if r] for k, v in d.rows.items()}  # header rows have no cells
    return d


def run(cmd, env, expect=None):
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    if expect is not None and p.returncode not in expect:
        print("FAIL:", " ".join(map(str, cmd)), "exited", p.returncode, "\n", p.stdout, p.stderr)
        sys.exit(1)
    return p


def report_of(out):
    m = re.search(r"; report: (.+\.html)$", out, re.M)
    return Path(m.group(1)) if m else None


def href_target(page, href):
    return (page.parent / urllib.parse.unquote(href)).resolve()


def png_size(path):
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def complete_pages(dest):
    """Every page and thumbnail under its final name is whole."""
    for f in (dest / ".fxhost" / "reports").glob("*.html"):
        check(f.read_text().endswith("</html>\n"), "a half-written page: " + str(f))
        check(f.with_suffix(".json").is_file(), "a page without its JSON: " + str(f))
    for f in (dest / ".fxhost" / "reports").glob("*.json"):
        try:
            json.loads(f.read_text())
        except ValueError:
            check(False, "a half-written JSON: " + str(f))
    for f in (dest / ".fxhost" / "thumbs").glob("*.jpg"):
        data = f.read_bytes()
        check(data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", "a half-written thumbnail: " + str(f))


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def browser(binary, profile, page, extra):
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + str(profile),
             "--allow-file-access-from-files", "--hide-scrollbars"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return subprocess.run([binary] + flags + extra + [page.as_uri()], capture_output=True, text=True, timeout=180)


def check_page(page, dest, outcomes, dom):
    """The page's tiles and sections against the run's outcomes."""
    copied = [f for f in outcomes if f["status"] == "copied"]
    by_phone = {t["phone"]: t for t in dom.tiles}
    check(len(dom.tiles) == len(copied), f"{len(dom.tiles)} tiles for {len(copied)} copied files")
    for f in copied:
        t = by_phone.get(f["phonePath"])
        if not check(t is not None, "no tile for " + f["phonePath"]):
            continue
        check(href_target(page, t["href"]) == Path(f["path"]).resolve(),
              f"tile of {f['phonePath']} links to {t['href']}, not to {f['path']}")
        check(Path(f["path"]).is_file(), "the copy " + f["path"] + " is not there")
        check(t["name"] == Path(f["path"]).name, f"tile shows {t['name']!r} for {f['path']}")
        check(t["isolated"], "the name of " + f["phonePath"] + " is not isolated")
        if f.get("thumbnail"):
            check(t["thumb"] is not None, "no thumbnail on the tile of " + f["phonePath"])
            check(t["play"] == (f.get("type") == "video"), "a poster frame not marked as a video, or a photo marked: " +
                  f["phonePath"])
        else:
            check(t["thumb"] is None and t["glyph"], "no typed tile for " + f["phonePath"])
    failed = {r[0]: r for r in dom.rows.get("failed", [])}
    for f in outcomes:
        if f["status"] in ("failed", "kept"):
            r = failed.get(f["phonePath"])
            if check(r is not None, "failed file not listed: " + f["phonePath"]):
                check(r[2] == f.get("reason", ""), f"reason of {f['phonePath']}: {r[2]!r}")
    skipped = {r[0] for r in dom.rows.get("skipped", [])}
    for f in outcomes:
        if f["status"] == "skipped":
            check(f["phonePath"] in skipped, "skipped file not listed: " + f["phonePath"])


class Cdp:
    """Chromium driven over its DevTools pipe (fd 3 in, fd 4 out), one page."""

    def __init__(self, binary, profile, size):
        to_browser, self.out = os.pipe()
        self.inp, from_browser = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + str(profile),
                 "--allow-file-access-from-files", "--hide-scrollbars", "--remote-debugging-pipe",
                 "--window-size=%d,%d" % size]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        shell = 'exec "$0" "$@" 3<&%d 4>&%d' % (to_browser, from_browser)
        self.proc = subprocess.Popen(["bash", "-c", shell, binary] + flags + ["about:blank"],
                                     pass_fds=(to_browser, from_browser),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer, self.events, self.next_id, self.session = b"", [], 0, None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False})
        self.call("Page.enable")

    def message(self):
        # The guard only keeps a broken browser from hanging the suite.
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.inp], [], [], 120)
            chunk = os.read(self.inp, 1 << 20) if ready else b""
            if not chunk:
                raise RuntimeError("the browser stopped answering")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session:
            msg["sessionId"] = self.session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        while True:
            m = self.message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + str(m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self.message())

    def open(self, url):
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def value(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True, "returnByValue": True})
        if "exceptionDetails" in r:
            raise RuntimeError(expression[:60] + ": " + str(r["exceptionDetails"]))
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.inp)
        os.close(self.out)


def with_orientation(jpeg, orientation):
    """The picture with an EXIF segment first that says how to turn it."""
    tiff = b"MM\0*\0\0\0\x08" + struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0" * 4
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


# Per thumbnail: its natural size, how it is fitted, and whether its box
# stays within its tile's picture box.
GEOMETRY = """Array.from(document.querySelectorAll('img.thumb')).map(function (img) {
  var box = img.parentNode.getBoundingClientRect(), r = img.getBoundingClientRect();
  return {fit: getComputedStyle(img).objectFit, w: img.naturalWidth, h: img.naturalHeight,
          inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 &&
                  r.bottom <= box.bottom + 0.5, loaded: img.getAttribute('data-loaded'),
          top: r.top, complete: img.complete};
})"""

# Resolves once every thumbnail that lies on the first screen has loaded.
FIRST_SCREEN = """Promise.all(Array.from(document.querySelectorAll('img.thumb')).filter(function (img) {
  return img.getBoundingClientRect().top < innerHeight;
}).map(function (img) {
  return img.getAttribute('data-loaded') ? 0 : new Promise(function (done) {
    img.addEventListener('load', done); img.addEventListener('error', done);
  });
})).then(function (all) { return all.length; })"""

# Scrolls the last thumbnail into view and resolves with its state once it has loaded.
LAST_ONE = """new Promise(function (done) {
  var all = document.querySelectorAll('img.thumb'), img = all[all.length - 1];
  var end = function () { done(img.getAttribute('data-loaded')); };
  img.addEventListener('load', end);  // after the page's own watch, which listens on the way down
  img.addEventListener('error', end);
  img.scrollIntoView();
})"""


PORTRAITS = "PORTRAITS-1"


def portrait_phone(farm, count):
    """A phone of `count` pictures, most of them portraits: two taken upright
    and landscapes whose EXIF says to turn them, made from the demo phones'
    pictures. Each has bytes of its own after its end, so that each gets a
    thumbnail of its own."""
    n8 = farm / "zuvud-n8" / "C" / "Data" / "Images"
    upright = [(n8 / "Received" / "anna.jpg").read_bytes(),
               (farm / "zuvud-c3" / "C" / "Images" / "Image002.jpg").read_bytes()]
    turned = [with_orientation((n8 / name).read_bytes(), o) for name in ("IMG_0001.jpg", "IMG_0002.jpg")
              for o in (6, 8)]
    kinds = upright + turned + [(n8 / "IMG_0003.jpg").read_bytes()]  # and one landscape in seven
    phone = farm / "portraits"
    folder = phone / "C" / "DCIM"
    folder.mkdir(parents=True)
    (phone / "phone.ini").write_text("identifier=%s\nname=Portraits\n" % PORTRAITS)
    for i in range(count):
        (folder / ("P%04d.jpg" % i)).write_bytes(kinds[i % len(kinds)] + b"%06d" % i)


def check_portraits(fxhost, chromium, root, farm_source, env, artefacts):
    """A portrait-rich import in the browser: every thumbnail shown whole
    (fitted, not cropped, into its tile), those of the first screen loaded,
    those far below not fetched until they come near; a screenshot kept."""
    farm = root / "farm-portraits"
    shutil.copytree(farm_source, farm)
    portrait_phone(farm, 150)
    dest = root / "portraits"
    penv = dict(env, CONNSIM_FARM=str(farm), XDG_DATA_HOME=str(root / "portraits-history"))
    p = run([fxhost, "import", "--device", PORTRAITS, str(dest)], penv, expect=[0])
    page = report_of(p.stdout)
    if not check(page is not None, "the portraits' import names no page:\n" + p.stdout):
        return
    cdp = Cdp(chromium, root / "profile-portraits", (1280, 800))
    try:
        cdp.open(page.as_uri())
        first = cdp.value(FIRST_SCREEN)
        shots = cdp.value(GEOMETRY)
        check(len(shots) == 150, f"{len(shots)} thumbnails on the portraits' page")
        check(all(t["fit"] == "contain" for t in shots), "a thumbnail not fitted whole: " +
              str(sorted({t["fit"] for t in shots})))
        check(all(t["inside"] for t in shots), "a thumbnail spills out of its tile")
        on_screen = [t for t in shots if t["top"] < 800]
        check(first > 0 and all(t["loaded"] == "yes" for t in on_screen), "the first screen's thumbnails did not load")
        portraits = [t for t in on_screen if t["h"] > t["w"]]
        check(len(portraits) * 2 > len(on_screen), f"{len(portraits)} of {len(on_screen)} on the first screen are portraits")
        far = [t for t in shots if t["top"] > 800 * 6]
        check(far and not any(t["complete"] for t in far), "thumbnails far below the first screen were fetched at once")
        shot = Path(artefacts) / "import-report-portraits-1280x800.png"
        shot.parent.mkdir(parents=True, exist_ok=True)
        data = cdp.call("Page.captureScreenshot", {"format": "png"})["data"]
        shot.write_bytes(base64.b64decode(data))
        check(png_size(shot) == (1280, 800), f"the portraits' screenshot is {png_size(shot)}")
        print("screenshot:", shot)
        check(cdp.value(LAST_ONE) == "yes", "the last thumbnail did not load once it came into view")
        check(cdp.value("document.body.getAttribute('data-thumbs-missing')") == "0", "a thumbnail failed to load")
    finally:
        cdp.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fxhost", required=True)
    ap.add_argument("--farm", required=True, help="the demo phones")
    ap.add_argument("--artefacts", required=True, help="where the screenshot is kept")
    ap.add_argument("--video-posters", type=int, default=1, help="0: this build gives videos typed tiles")
    args = ap.parse_args()

    root = Path(tempfile.mkdtemp(prefix="fxhost-report-browser-"))
    try:
        farm = root / "farm"
        shutil.copytree(args.farm, farm)
        images = farm / "zuvud-n8" / "C" / "Data" / "Images"
        shutil.copyfile(images / "IMG_0002.jpg", images / HOSTILE)
        shutil.copyfile(images / "IMG_0002.jpg", images / RTL)
        ini = farm / "zuvud-n8" / "phone.ini"
        ini.write_text(ini.read_text().replace("name = Zuvud N8", "name = " + RTL_PHONE))
        (images / "broken.jpg").write_bytes(b"\xff\xd8 not really a picture")
        (images / HOSTILE_REFUSED).write_bytes(b"refused")
        dest = root / "dest"
        (dest / "C" / "Data" / "Images").mkdir(parents=True)
        (dest / "C" / "Data" / "Images" / "IMG_0003.jpg").write_bytes(b"mine")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CONNSIM_", "FX_TEST", "FXHOST_TEST"))}
        env["CONNSIM_FARM"] = str(farm)
        # An import history of the test's own, never the user's.
        env["XDG_DATA_HOME"] = str(root / "data")
        env["XDG_CONFIG_HOME"] = str(root / "config")  # no user's defaults in the runs

        # --- the import and its report ---------------------------------------------
        p = run([args.fxhost, "import", "--device", PHONE, str(dest)], env, expect=[3])
        page = report_of(p.stdout)
        if not check(page is not None, "the summary names no report:\n" + p.stdout):
            return 1
        check(page.parent == dest / ".fxhost" / "reports", f"report at {page}")
        data = json.loads(page.with_suffix(".json").read_text())
        outcomes = data["files"]
        status = {f["phonePath"]: f["status"] for f in outcomes}
        hostile_phone = "C:\\Data\\Images\\" + HOSTILE
        check(status.get(hostile_phone) == "copied", "hostile name not copied: " + str(status.get(hostile_phone)))
        check(status.get("C:\\Data\\Images\\IMG_0003.jpg") == "failed", "the collision is not a failure")
        check(status.get("C:\\Data\\Images\\" + HOSTILE_REFUSED) == "failed", "the refused name is not a failure")
        check(not any(f.get("thumbnail") for f in outcomes if f["phonePath"].endswith("broken.jpg")),
              "broken.jpg has a thumbnail")
        # The outcomes are what happened: each copied file is in DEST, and DEST holds no other new file.
        in_dest = {str(f) for f in dest.rglob("*") if f.is_file() and ".fxhost" not in f.relative_to(dest).parts}
        copied_paths = {f["path"] for f in outcomes if f["status"] == "copied"}
        check(copied_paths == in_dest - {str(dest / "C" / "Data" / "Images" / "IMG_0003.jpg")},
              f"copied per the report {sorted(copied_paths)}, in DEST {sorted(in_dest)}")
        thumbs = [f for f in outcomes if f.get("thumbnail")]
        check(len(thumbs) >= 6, f"only {len(thumbs)} thumbnails")
        videos = [f for f in outcomes if f.get("type") == "video" and f["status"] == "copied"]
        check(len(videos) == 2 and all(bool(f.get("thumbnail")) == bool(args.video_posters) for f in videos),
              "the demo phone's videos and their posters: " + str([(f["phonePath"], f.get("thumbnail")) for f in videos]))
        text = page.read_text()
        check(HOSTILE not in text and "<b onmouseover" not in text, "a hostile name is in the page as markup")
        check(status.get("C:\\Data\\Images\\" + RTL) == "copied", "the name with an override not copied")
        check("<title>Import from \u2068" + RTL_PHONE + "\u2069" in text, "the title's phone name is not isolated")
        check(parse(text).phone_isolated, "the heading's phone name is not isolated")
        check("\\u202E8N" in p.stdout and "\u202e" not in p.stdout, "the summary shows the override: " + p.stdout)
        check_page(page, dest, outcomes, parse(text))

        # --- fxhost report makes it again, thumbnails too ----------------------------
        page.unlink()
        shutil.rmtree(dest / ".fxhost" / "thumbs")
        p = run([args.fxhost, "report", "--dest", str(dest)], env, expect=[0])
        check(p.stdout.strip() == "Report: " + str(page), "report says " + p.stdout)
        check(page.is_file(), "report did not make the page again")
        again = json.loads(page.with_suffix(".json").read_text())
        check(all(Path(f["thumbnail"]).is_file() for f in thumbs), "thumbnails not made again")
        check_page(page, dest, again["files"], parse(page.read_text()))
        p = run([args.fxhost, "report", "--dest", str(dest), "nosuchrun"], env, expect=[1])
        check("nosuchrun" in p.stderr and len(p.stderr.strip().splitlines()) == 1, "unknown run: " + p.stderr)

        # --- a DEST moved elsewhere: its page made again links to where the files are now ----
        moved_dest = root / "moved-dest"
        shutil.copytree(dest, moved_dest)
        p = run([args.fxhost, "report", "--dest", str(moved_dest)], env, expect=[0])
        moved_page = moved_dest / ".fxhost" / "reports" / page.name
        rebased = json.loads(moved_page.with_suffix(".json").read_text())["files"]
        for f in rebased:
            f["path"] = str(moved_dest / Path(f["path"]).relative_to(dest)) if f.get("path") else f.get("path")
        check_page(moved_page, moved_dest, rebased, parse(moved_page.read_text()))
        check(str(dest) + "/" not in moved_page.read_text().replace(str(moved_dest), ""),
              "the moved page still points into the old DEST")

        # --- --report FILE elsewhere, --no-report --------------------------------
        other = root / "other"
        other.mkdir()
        elsewhere = root / "pages" / "phone import.html"
        p = run([args.fxhost, "import", "--device", PHONE, "--report", str(elsewhere), str(other)], env, expect=[3])
        check(report_of(p.stdout) == elsewhere, "--report: " + p.stdout)
        moved = json.loads(next((other / ".fxhost" / "reports").glob("*.json")).read_text())
        check_page(elsewhere, other, moved["files"], parse(elsewhere.read_text()))
        none = root / "none"
        none.mkdir()
        p = run([args.fxhost, "import", "--device", PHONE, "--no-report", str(none)], env, expect=[3])
        check(not (none / ".fxhost" / "reports").exists() and "; report: " not in p.stdout, "--no-report wrote a report:\n" + p.stdout)

        # --- the report's own failures never fail the import --------------------------
        # Where the thumbnails go is a file: pictures get typed tiles, the import succeeds.
        nothumbs = root / "nothumbs"
        (nothumbs / ".fxhost").mkdir(parents=True)
        (nothumbs / ".fxhost" / "thumbs").write_text("in the way")
        def clean_env(name):
            # A phone of its own for each import: two transfer logs of one second would meet on one phone.
            # And a history of its own, so that each import copies the phone anew.
            shutil.copytree(args.farm, root / name)
            return dict(env, CONNSIM_FARM=str(root / name), XDG_DATA_HOME=str(root / name / ".history"))

        p = run([args.fxhost, "import", "--device", PHONE, str(nothumbs)], clean_env("farm-nothumbs"), expect=[0])
        page2 = report_of(p.stdout)
        if check(page2 is not None, "no report without thumbnails:\n" + p.stdout):
            d = parse(page2.read_text())
            check(len(d.tiles) == 9 and all(t["glyph"] and t["thumb"] is None for t in d.tiles),
                  "pictures without thumbnails lack typed tiles")
        # Where the pages go is a file: one warning line, the import's outcome stands.
        noreport = root / "noreport"
        (noreport / ".fxhost").mkdir(parents=True)
        (noreport / ".fxhost" / "reports").write_text("in the way")
        p = run([args.fxhost, "import", "--device", PHONE, str(noreport)], clean_env("farm-noreport"), expect=[0])
        lines = [l for l in p.stderr.splitlines() if l.strip()]
        check(len(lines) == 1 and "no import report" in lines[0], "report failure: " + p.stderr)
        check("Imported 9 files" in p.stdout and "; report: " not in p.stdout, "report failure: " + p.stdout)
        check(len([f for f in noreport.rglob("*") if f.is_file() and ".fxhost" not in f.parts]) == 9,
              "the import did not finish when its page could not be written")

        # --- an import that stops early: the page says so, above its tiles ---------------
        full = root / "full"
        full.mkdir()
        p = run([args.fxhost, "import", "--device", PHONE, str(full)],
                dict(clean_env("farm-full"), FX_TEST_FREE_BYTES="1000"), expect=[5])
        page3 = report_of(p.stdout)
        if check(page3 is not None, "no report after the import stopped:\n" + p.stdout + p.stderr):
            stopped = json.loads(page3.with_suffix(".json").read_text())["stopped"]
            check(stopped is not None and "not enough free space" in stopped, "stopped: " + str(stopped))
            check("The import stopped early: not enough free space" in page3.read_text(),
                  "the page does not say the import stopped")

        # --- kill -9 at any point: nothing half-written looks complete --------------------
        killed = root / "killed"
        killed.mkdir()
        kill_env = dict(clean_env("farm-killed"), FXHOST_TEST_DELAY_MS="100")
        proc = subprocess.Popen([args.fxhost, "import", "--device", PHONE, str(killed)], env=kill_env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        thumbs_dir = killed / ".fxhost" / "thumbs"
        while proc.poll() is None and not list(thumbs_dir.glob("*.jpg")):
            time.sleep(0.01)  # until the first thumbnail is there (or the import is over)
        proc.kill()
        proc.wait()
        complete_pages(killed)
        # A picture new on the phone, so that the next run has a page to write whatever the kill left.
        shutil.copyfile(images / "IMG_0001.jpg", root / "farm-killed" / "zuvud-n8" / "C" / "Data" / "Images" / "new.jpg")
        p = run([args.fxhost, "import", "--device", PHONE, str(killed)], kill_env, expect=[0])
        page4 = report_of(p.stdout)
        if check(page4 is not None, "no report after a killed run:\n" + p.stdout):
            after = json.loads(page4.with_suffix(".json").read_text())["files"]
            check(len(after) == 10 and all(f["status"] in ("copied", "skipped") for f in after),
                  "the run after a kill: " + str([f["status"] for f in after]))
            check_page(page4, killed, after, parse(page4.read_text()))
        complete_pages(killed)

        # --- the browser --------------------------------------------------------
        chromium = find_browser()
        if not chromium:
            if os.environ.get("CI"):
                print("FAIL: no Chromium installed, and CI must run the browser check (.ci/deps installs chromium)")
                return 1
            print("SKIP: no Chromium installed (make test installs Debian's chromium); the page was checked without a browser")
            return 1 if FAILURES else 77
        b = browser(chromium, root / "profile-dom", page, ["--virtual-time-budget=10000", "--dump-dom"])
        if not check(b.returncode == 0 and "<body" in b.stdout, "chromium --dump-dom failed: " + b.stderr[-2000:]):
            return 1
        dom = parse(b.stdout)
        check(dom.body.get("data-thumbs-missing") == "0" and
              dom.body.get("data-thumbs-loaded") == str(len(thumbs)),
              f"thumbnails loaded {dom.body.get('data-thumbs-loaded')}, missing {dom.body.get('data-thumbs-missing')}, "
              f"expected {len(thumbs)}")
        for t in dom.tiles:
            if t["thumb"] is not None:
                check(t["thumb"].get("data-loaded") == "yes", "thumbnail did not load: " + str(t["phone"]))
        check("data-pwned" not in dom.body, "the hostile name ran as markup")
        check(all("thumb" in img.get("class", "") for img in dom.imgs), "an image the page did not make: " + str(dom.imgs))
        names = [t["name"] for t in dom.tiles]
        check(HOSTILE in names, "the hostile name is not shown as text: " + repr(names))
        check(RTL in names, "the name with an override is not shown as it is: " + repr(names))
        check(dom.phone_isolated, "the heading's phone name is not isolated in the browser's DOM")
        check(any(r[0].endswith(HOSTILE_REFUSED) for r in dom.rows.get("failed", [])),
              "the refused hostile name is not shown as text")
        check_page(page, dest, outcomes, dom)

        artefacts = Path(args.artefacts)
        artefacts.mkdir(parents=True, exist_ok=True)
        shot = artefacts / "import-report-1280x800.png"
        if shot.exists():
            shot.unlink()
        b = browser(chromium, root / "profile-shot", page,
                    ["--virtual-time-budget=10000", "--window-size=1280,800", "--screenshot=" + str(shot)])
        check(b.returncode == 0 and png_size(shot) == (1280, 800),
              f"no 1280x800 screenshot ({png_size(shot) if shot.exists() else 'none'}): {b.stderr[-2000:]}")
        print("screenshot:", shot)
        # The whole page, down to the videos' tiles.
        whole = artefacts / "import-report-1280x1600.png"
        b = browser(chromium, root / "profile-shot-whole", page,
                    ["--virtual-time-budget=10000", "--window-size=1280,1600", "--screenshot=" + str(whole)])
        check(b.returncode == 0 and png_size(whole) == (1280, 1600), f"no 1280x1600 screenshot: {b.stderr[-2000:]}")
        print("screenshot:", whole)
        check_portraits(args.fxhost, chromium, root, args.farm, env, args.artefacts)
        return 1 if FAILURES else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
