"""Headless Chromium under Selenium, for the page's browser test and its benchmark: starting the
browser with a download folder, a save-file sink put in place of the save picker, the renderer's
resident memory, the requests the page made."""
import json
import os
import pathlib
import sys
import time

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def require_browser():
    """Exits with the skip code when Chromium, its driver or Selenium is missing."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.path.exists(path):
            print(f"skipped: {path} is not installed (Debian: {package})")
            sys.exit(SKIP)
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: Selenium is not installed for this Python (Debian: python3-selenium, run with /usr/bin/python3)")
        sys.exit(SKIP)


# A stand-in for the save picker: a file handle whose writable keeps a count of the bytes written
# and their CRC-32 (and the bytes themselves when asked), optionally slow.
SINK_SCRIPT = r"""
const keep = arguments[0], delay = arguments[1], checksum = arguments[2], pickSource = arguments[3];
const table = new Int32Array(256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  table[n] = c;
}
const sink = window.testSink = { bytes: 0, writes: 0, crc: -1, closed: false, chunks: keep ? [] : null, picked: 0 };
// The page forgets the input's selection once read: the chosen source is caught before it does.
if (pickSource)
  document.addEventListener("change", (e) => { if (e.target.id === "source") sink.source = e.target.files[0]; }, true);
window.showSaveFilePicker = async (options) => {
  sink.picked++;
  return {
    name: options.suggestedName,
    async getFile() { return pickSource ? sink.source : new Blob(sink.chunks || []); },
    async createWritable() {
      return {
        async write(data) {
          const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
          if (checksum) {
            let c = sink.crc;
            for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
            sink.crc = c;
          }
          sink.bytes += bytes.length;
          sink.writes++;
          if (sink.chunks) sink.chunks.push(bytes.slice());
          if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
        },
        async close() { sink.closed = true; },
        async abort() { sink.closed = true; },
      };
    },
  };
};
"""


class Browser:
    def __init__(self, downloads):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.downloads = pathlib.Path(downloads)
        self.downloads.mkdir(parents=True, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,1000", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--disable-default-apps"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {
            "download.default_directory": str(self.downloads),
            "download.prompt_for_download": False,
            "download.directory_upgrade": True,
            "safebrowsing.enabled": False,
        })
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.requests = []

    def quit(self):
        self.driver.quit()

    def open(self, page):
        self.driver.get(pathlib.Path(page).resolve().as_uri())

    def run_script(self, script, *args):
        return self.driver.execute_script(script, *args)

    def install_sink(self, keep=False, delay_ms=0, checksum=True, pick_source=False):
        """pick_source: the picked file is the source chosen after this call (as the picker would give it)."""
        self.driver.execute_script(SINK_SCRIPT, keep, delay_ms, checksum, pick_source)

    def sink(self):
        return self.driver.execute_script("return window.testSink && {bytes: testSink.bytes, writes: testSink.writes, "
                                          "crc: testSink.crc, closed: testSink.closed, picked: testSink.picked}")

    def collect_requests(self):
        """The URLs of every request the browser reported since the last call."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
        return self.requests

    def renderer_processes(self):
        """The process ids of the renderers of the browser this driver started."""
        driver_pid = self.driver.service.process.pid
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                continue
        found, todo = [], [driver_pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                todo.append(child)
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                        if b"--type=renderer" in cmdline.read():
                            found.append(child)
                except OSError:
                    pass
        return found

    def renderer_rss(self):
        """The largest resident set of the renderers, in bytes."""
        largest = 0
        for pid in self.renderer_processes():
            try:
                with open(f"/proc/{pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            largest = max(largest, int(line.split()[1]) * 1024)
            except OSError:
                pass
        return largest

    def wait_for(self, condition, timeout=30, interval=0.05, what="the page"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(interval)
        raise AssertionError(f"timed out waiting for {what}")
