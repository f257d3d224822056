#!/usr/bin/python3
"""Makes docs/preview.png, docs/page.md's picture of the page's cut preview: the bundled example
and one more line (a UTF-8 letter, a tab) with the example's layout, the heading line skipped.
Usage: docs/screenshot.py build/tarvelon.html"""
import pathlib
import sys
import time

root = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "browser"))
import browser  # noqa: E402

browser.require_browser()
chrome = browser.Browser(root / "build" / "screenshot-downloads")
try:
    from selenium.webdriver.common.by import By
    chrome.driver.set_window_size(1500, 1600)
    chrome.open(sys.argv[1])
    source = root / "build" / "screenshot-downloads" / "accounts.txt"
    source.write_bytes((root / "examples" / "accounts.txt").read_bytes() +
                       "Ren\u00e9 Descartes      00001596 31/03/1596\t  -0.01\r\n".encode())
    chrome.driver.find_element(By.ID, "source").send_keys(str(source))
    chrome.driver.find_element(By.ID, "layout").send_keys(str(root / "examples" / "accounts.layout"))
    skip = chrome.driver.find_element(By.ID, "skip")
    skip.clear()
    skip.send_keys("1")
    time.sleep(0.5)
    chrome.driver.find_element(By.ID, "preview").screenshot(str(root / "docs" / "preview.png"))
finally:
    chrome.quit()
