#!/usr/bin/python3
"""The page's speed: the benchmark data converted by tarvelon.html in headless Chromium, against
the Linux program on the same file. Each way of saving is timed: streamed (into a sink in place of
the save picker that only counts the bytes, so the figure is the page's own) and the in-memory
download. Times are the page's, from the click on Convert to the end of the run, medians of RUNS
runs after a warm-up; the program's are wall times of as many runs. Each way also has the
browser's floor, in the same runs: the worker reads the file by the same slices and hands as many
bytes as the program's CSV to the same sink, converting nothing (worker.js, runFloor).

Usage: bench/page.py PAGE.html PROGRAM DATA LAYOUT [RUNS]   (bench/run --page does this)
"""
import pathlib
import statistics
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "browser"))
sys.path.insert(0, str(root / "tests"))
import browser  # noqa: E402
from statuses import STATUS, message  # noqa: E402


def main():
    page_file, program, data, layout = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    browser.require_browser()
    size = pathlib.Path(data).stat().st_size
    work = pathlib.Path(data).parent

    native = []
    for i in range(runs + 1):
        start = time.monotonic()
        subprocess.run([program, data, layout, str(work / "out-page-native.csv"), "1"], check=True,
                       stdout=subprocess.DEVNULL)
        if i:
            native.append(time.monotonic() - start)
    output_size = (work / "out-page-native.csv").stat().st_size
    (work / "out-page-native.csv").unlink()

    from selenium.webdriver.common.by import By
    chrome = browser.Browser(work / "page-downloads")
    figures = {}
    try:
        for way in ("saveStream", "saveDownload"):
            # The page and its floor in turns, run by run, so that both see the same state of the
            # machine (shared, its load moves).
            figures[(way, False)], figures[(way, True)] = [], []
            for i in range(runs + 1):
                for floor in (False, True):
                    chrome.open(page_file)
                    chrome.driver.find_element(By.ID, "source").send_keys(str(pathlib.Path(data).resolve()))
                    chrome.driver.find_element(By.ID, "layout").send_keys(str(pathlib.Path(layout).resolve()))
                    skip = chrome.driver.find_element(By.ID, "skip")
                    skip.clear()
                    skip.send_keys("1")
                    chrome.wait_for(lambda: pathlib.Path(layout).name in chrome.driver.find_element(By.ID, "layoutOrigin").text)
                    chrome.install_sink(checksum=False)
                    chrome.driver.find_element(By.ID, way).click()
                    if floor:
                        chrome.run_script("convert({floor: arguments[0]})", output_size)
                    else:
                        chrome.driver.find_element(By.ID, "convert").click()
                    chrome.wait_for(lambda: chrome.run_script(
                        "return !document.getElementById('download').hidden && !document.getElementById('convert').disabled"),
                        timeout=120)
                    status = chrome.run_script("return document.getElementById('status').textContent")
                    if status != ("" if floor else message(STATUS["statusSuccess"])):
                        sys.exit(f"bench/page.py: the page ended with {status!r}")
                    if i:
                        figures[(way, floor)].append(float(chrome.run_script("return document.getElementById('rate').dataset.seconds")))
    finally:
        chrome.quit()

    base = statistics.median(native)
    print(f"data: {data} ({size} bytes), {runs} runs each after a warm-up")
    print("| conversion | median s | MB/s of input | speed / the program's | speed / the browser's floor |")
    print("|---|---:|---:|---:|---:|")
    print(f"| tarvelon (Linux program) | {base:.3f} | {size / base / 1e6:.0f} | 1.00 | |")
    for way, label in (("saveStream", "streamed to a file"), ("saveDownload", "as a download (in memory)")):
        median = statistics.median(figures[(way, False)])
        floor = statistics.median(figures[(way, True)])
        print(f"| page, {label} | {median:.3f} | {size / median / 1e6:.0f} | {base / median:.2f} | {floor / median:.2f} |")
        print(f"| the browser's floor, {label} | {floor:.3f} | {size / floor / 1e6:.0f} | {base / floor:.2f} | 1.00 |")


if __name__ == "__main__":
    main()
